#!/usr/bin/env node
// Builds the page into a static folder: the pre-rendered documents, the stylesheet, the page
// script carrying the dictionary, the font, the images and the dictionary file.
//   node build.mjs --dictionary FILE --font FILE --out DIR
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';
import { MAX_DICTIONARY_BYTES, formatDictionaryFile, validateDictionary } from './build/dictionary-file.mjs';
import { singleQuotedLiteral } from './build/js-literal.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Where the page's own files live in the output; documents refer to them by these paths.
const filesDir = 'assets';
const scriptName = 'page.js';
const styleName = 'page.css';
const fontsDir = 'fonts';
const dictionaryPlaceholder = 'TOLVARA_DICTIONARY_TEXT';

const description = 'Tolvara Dictionary — Search words across Karen, English, and Burmese.';

class BuildError extends Error {}

function parseArguments(argv) {
  const wanted = { '--dictionary': 'dictionary', '--font': 'font', '--out': 'out' };
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = wanted[argv[i]];
    if (!name || i + 1 >= argv.length) {
      throw new BuildError(`usage: node build.mjs --dictionary FILE --font FILE --out DIR (bad argument "${argv[i]}")`);
    }
    options[name] = path.resolve(argv[i + 1]);
  }
  for (const name of Object.values(wanted)) {
    if (!options[name]) throw new BuildError(`missing --${name}`);
  }
  return options;
}

function readInput(file, what) {
  try {
    return fs.readFileSync(file);
  } catch (error) {
    throw new BuildError(`cannot read the ${what} ${file}: ${error.message}`);
  }
}

// The dictionary's bytes; a folder, a device or a file too large to be one is refused before
// anything is read.
function readDictionary(file) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch (error) {
    throw new BuildError(`cannot read the dictionary ${file}: ${error.message}`);
  }
  if (!stat.isFile()) throw new BuildError(`the dictionary ${file} is not a regular file`);
  if (stat.size > MAX_DICTIONARY_BYTES) {
    throw new BuildError(`the dictionary ${file} has ${stat.size} bytes, more than the ${MAX_DICTIONARY_BYTES} a dictionary may have`);
  }
  return readInput(file, 'dictionary');
}

function escapeAttribute(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function checkFont(bytes, file) {
  const tag = bytes.subarray(0, 4).toString('latin1');
  if (bytes.length < 12 || !(tag === '\0\x01\0\0' || tag === 'true')) {
    throw new BuildError(`the font ${file} is not a TrueType file`);
  }
}

async function bundle(options) {
  const result = await esbuild.build({
    bundle: true,
    write: false,
    absWorkingDir: here,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    logLevel: 'silent',
    legalComments: 'none',
    ...options,
  });
  return result.outputFiles;
}

// The page script with the records placed, as one single-quoted literal, where the source
// names the placeholder. The placeholder must occur exactly once.
export async function buildPageScript(records) {
  const [output] = await bundle({
    entryPoints: ['src/main.tsx'],
    outfile: 'page.js',
    format: 'iife',
    target: ['es2020'],
    minify: true,
  });
  const parts = output.text.split(dictionaryPlaceholder);
  if (parts.length !== 2) {
    throw new BuildError(`the page script names ${dictionaryPlaceholder} ${parts.length - 1} times, expected once`);
  }
  return parts[0] + singleQuotedLiteral(JSON.stringify(records)) + parts[1];
}

async function loadPrerenderer(workDir) {
  const file = path.join(workDir, 'prerender.mjs');
  const [output] = await bundle({
    entryPoints: ['src/prerender.tsx'],
    outfile: file,
    format: 'esm',
    platform: 'node',
    target: ['node20'],
  });
  fs.writeFileSync(file, output.contents);
  return import(pathToFileURL(file).href);
}

const charsetAndViewport =
  '<meta charset="utf-8"/><meta name="viewport" content="width=device-width, initial-scale=1"/>';

function document(head, body) {
  return `<!DOCTYPE html><html lang="en"><head>${head}</head><body>${body}</body></html>`;
}

export async function buildPage({ dictionary, font, out }) {
  const dictionaryBytes = readDictionary(dictionary);
  let records;
  try {
    records = validateDictionary(dictionaryBytes, dictionary);
  } catch (error) {
    throw new BuildError(error.message);
  }
  const fontBytes = readInput(font, 'font');
  checkFont(fontBytes, font);
  const fontName = path.basename(font);
  const logo = readInput(path.join(here, 'public/logo.png'), 'logo');
  const favicon = readInput(path.join(here, 'public/favicon.ico'), 'page icon');

  const fontHref = `/${filesDir}/${fontsDir}/${encodeURIComponent(fontName)}`;
  const styleHref = `/${filesDir}/${styleName}`;
  const scriptHref = `/${filesDir}/${scriptName}`;
  const iconHref = `/favicon.ico?v=${createHash('sha256').update(favicon).digest('hex').slice(0, 12)}`;
  const iconLink = `<link rel="icon" href="${escapeAttribute(iconHref)}" sizes="256x256" type="image/x-icon"/>`;
  const descriptionMeta = `<meta name="description" content="${escapeAttribute(description)}"/>`;

  const stylesheet = fs
    .readFileSync(path.join(here, 'src/styles.css'), 'utf8')
    .replaceAll('@FONT_FILE@', encodeURIComponent(fontName));
  const script = await buildPageScript(records);

  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvara-page-'));
  const staging = `${out}.partial`;
  try {
    const prerender = await loadPrerenderer(workDir);
    const indexHtml = document(
      charsetAndViewport +
        `<link rel="preload" href="${escapeAttribute(fontHref)}" as="font" crossorigin="anonymous" type="font/ttf"/>` +
        '<link rel="preload" href="/logo.png" as="image"/>' +
        `<link rel="stylesheet" href="${styleHref}"/>` +
        `<script src="${scriptHref}" async></script>` +
        '<title>TVR Dictionary</title>' +
        descriptionMeta +
        iconLink,
      prerender.renderStartState(records),
    );
    const notFoundHtml = document(
      charsetAndViewport +
        `<link rel="stylesheet" href="${styleHref}"/>` +
        '<meta name="robots" content="noindex"/>' +
        '<title>404: This page could not be found.</title>' +
        '<title>TVR Dictionary</title>' +
        descriptionMeta +
        iconLink,
      prerender.renderNotFound(),
    );

    const files = new Map([
      ['index.html', indexHtml],
      ['404.html', notFoundHtml],
      ['_not-found.html', notFoundHtml],
      [`${filesDir}/${styleName}`, stylesheet],
      [`${filesDir}/${scriptName}`, script],
      [`${filesDir}/${fontsDir}/${fontName}`, fontBytes],
      ['logo.png', logo],
      ['favicon.ico', favicon],
      ['dictionary.json', formatDictionaryFile(records)],
    ]);
    if (files.has(fontName)) throw new BuildError(`the font's file name ${fontName} is taken by another page file`);
    files.set(fontName, fontBytes);

    fs.rmSync(staging, { recursive: true, force: true });
    for (const [name, content] of files) {
      const target = path.join(staging, name);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, content);
    }
    fs.rmSync(out, { recursive: true, force: true });
    fs.renameSync(staging, out);
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
    fs.rmSync(staging, { recursive: true, force: true });
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    await buildPage(parseArguments(process.argv.slice(2)));
  } catch (error) {
    const message = error instanceof BuildError ? error.message : error.stack || String(error);
    process.stderr.write(`page build failed: ${message}\n`);
    process.exit(1);
  }
}
