import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import { singleQuotedLiteral } from '../build/js-literal.mjs';
import { embeddedDictionary, listFiles } from './page-files.mjs';
import { webDir } from './load-ts.mjs';

const fontPath = process.env.TOLVARA_FONT || '/usr/share/fonts/truetype/padauk/Padauk-Regular.ttf';
const fixturePath = path.join(webDir, 'tests/fixtures/small-dictionary.json');
const fixtureRecords = JSON.parse(fs.readFileSync(fixturePath, 'utf8'));

function build(args) {
  return spawnSync(process.execPath, [path.join(webDir, 'build.mjs'), ...args], { encoding: 'utf8' });
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tolvara-build-test-'));
}

// Builds the fixture dictionary once for the tests below.
const fixtureOut = path.join(tempDir(), 'page');
const fixtureBuild = build(['--dictionary', fixturePath, '--font', fontPath, '--out', fixtureOut]);

test('the page folder holds exactly the page files', () => {
  assert.equal(fixtureBuild.status, 0, fixtureBuild.stderr);
  const font = path.basename(fontPath);
  assert.deepEqual(
    listFiles(fixtureOut),
    [
      '404.html',
      '_not-found.html',
      'assets/fonts/' + font,
      'assets/page.css',
      'assets/page.js',
      'dictionary.json',
      'favicon.ico',
      'index.html',
      'logo.png',
      font,
    ].sort(),
  );
  const fontBytes = fs.readFileSync(fontPath);
  assert.ok(fs.readFileSync(path.join(fixtureOut, font)).equals(fontBytes));
  assert.ok(fs.readFileSync(path.join(fixtureOut, 'assets/fonts', font)).equals(fontBytes));
  const css = fs.readFileSync(path.join(fixtureOut, 'assets/page.css'), 'utf8');
  assert.match(css, new RegExp(`url\\("fonts/${font.replace(/\./g, '\\.')}"\\)`));
});

test('the embedded literal and dictionary.json hold the records of the input, keys in order', () => {
  const script = fs.readFileSync(path.join(fixtureOut, 'assets/page.js'), 'utf8');
  const { literal, text, records } = embeddedDictionary(script);
  assert.equal(text, JSON.stringify(fixtureRecords));
  assert.ok(literal.startsWith("'[{") && literal.endsWith("}]'"));
  const file = fs.readFileSync(path.join(fixtureOut, 'dictionary.json'), 'utf8');
  assert.equal(JSON.stringify(JSON.parse(file)), JSON.stringify(records));
  assert.equal(file, fs.readFileSync(fixturePath, 'utf8'));
});

test('a text survives as a single-quoted literal', () => {
  const texts = ["it's", 'back\\slash \\"quoted\\"', 'line\nbreak\r\n', 'sep\u2028para\u2029', "'\\'", 'ကျောင်း\u200cသား', ''];
  for (const t of texts) {
    const literal = singleQuotedLiteral(t);
    assert.ok(literal.startsWith("'") && literal.endsWith("'"));
    assert.doesNotMatch(literal, /[\n\r\u2028\u2029]/);
    assert.equal(vm.runInNewContext(literal), t, JSON.stringify(t));
  }
});

// Tags of the head in order, with the attributes that identify them.
function headEntries(html) {
  const head = html.match(/<head>(.*)<\/head>/s)[1];
  return [...head.matchAll(/<(meta|link|script|title)\b([^>]*)>(?:([^<]*)<\/title>)?/g)].map(([, tag, attrs, title]) =>
    title !== undefined ? `title:${title}` : `${tag}:${attrs.trim().replace(/\/$/, '').trim()}`,
  );
}

test('the page document delivers the start state under the head entries in order', () => {
  const html = fs.readFileSync(path.join(fixtureOut, 'index.html'), 'utf8');
  const font = encodeURIComponent(path.basename(fontPath));
  const head = headEntries(html);
  assert.deepEqual(head.slice(0, 8), [
    'meta:charset="utf-8"',
    'meta:name="viewport" content="width=device-width, initial-scale=1"',
    `link:rel="preload" href="/assets/fonts/${font}" as="font" crossorigin="anonymous" type="font/ttf"`,
    'link:rel="preload" href="/logo.png" as="image"',
    'link:rel="stylesheet" href="/assets/page.css"',
    'script:src="/assets/page.js" async',
    'title:TVR Dictionary',
    'meta:name="description" content="Tolvara Dictionary — Search words across Karen, English, and Burmese."',
  ]);
  assert.match(head[8], /^link:rel="icon" href="\/favicon\.ico\?[^"]+" sizes="256x256" type="image\/x-icon"$/);
  assert.equal(head.length, 9);
  assert.match(html, /^<!DOCTYPE html><html lang="en"><head>/);
  const body = html.match(/<body>(.*)<\/body>/s)[1];
  for (const text of [`>${fixtureRecords.length} words<`, '>Dark Mode<', 'data-icon="moon"', '>Start typing to search<']) {
    assert.ok(body.includes(text), text);
  }
  assert.match(body, /class="side-button side-button--marked" aria-pressed="true"><svg[^>]*data-icon="lines"/);
  for (const absent of ['Clear search', 'detail-panel', 'data-icon="sun"', 'dark']) {
    assert.ok(!body.includes(absent), absent);
  }
});

test('the not-found document is static, twice the same, with its own title first', () => {
  const html = fs.readFileSync(path.join(fixtureOut, '404.html'), 'utf8');
  assert.equal(fs.readFileSync(path.join(fixtureOut, '_not-found.html'), 'utf8'), html);
  assert.doesNotMatch(html, /<script|preload/);
  const head = headEntries(html);
  assert.deepEqual(head.slice(0, 7), [
    'meta:charset="utf-8"',
    'meta:name="viewport" content="width=device-width, initial-scale=1"',
    'link:rel="stylesheet" href="/assets/page.css"',
    'meta:name="robots" content="noindex"',
    'title:404: This page could not be found.',
    'title:TVR Dictionary',
    'meta:name="description" content="Tolvara Dictionary — Search words across Karen, English, and Burmese."',
  ]);
  assert.match(head[7], /^link:rel="icon" href="\/favicon\.ico\?/);
  assert.match(html, />404<\/h1>/);
  assert.match(html, />This page could not be found\.<\/h2>/);
});

test('bad inputs stop the build with a message naming the fault, and leave no page folder', () => {
  const dir = tempDir();
  const write = (name, content) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, content);
    return file;
  };
  const badRecord = JSON.parse(JSON.stringify(fixtureRecords.slice(0, 3)));
  badRecord[1].English = '';
  const swapped = JSON.parse(JSON.stringify(fixtureRecords.slice(0, 3)));
  swapped[2] = { 'Word Class': null, Karen: 'က', English: null, Burmese: null, 'Karen Example': null, 'English Example': null, 'Burmese Example': null };
  const fixtureBytes = fs.readFileSync(fixturePath);
  const fixtureText = fixtureBytes.toString('utf8');
  const wrist = fixtureBytes.indexOf('"wrist"') + 1;
  // Sparse: its size is past the limit, its blocks are not written.
  const huge = write('huge.json', '');
  fs.truncateSync(huge, 64 * 1024 * 1024 + 1);
  const cases = [
    [write('empty-text.json', JSON.stringify(badRecord)), fontPath, [/record 2/, /English/]],
    [write('key-order.json', JSON.stringify(swapped)), fontPath, [/record 3/, /Karen|Word Class/]],
    [write('not-json.json', '[{"Karen": '), fontPath, [/not-json\.json/]],
    [path.join(dir, 'missing.json'), fontPath, [/missing\.json/]],
    [fixturePath, path.join(dir, 'missing.ttf'), [/missing\.ttf/]],
    [fixturePath, write('not-a-font.ttf', 'hello, this is text'), [/not-a-font\.ttf/, /TrueType/]],
    // Record 2 opens on line 11 and holds "wrist" on line 14, 16 bytes after that line's start.
    [write('not-utf8.json', Buffer.concat([fixtureBytes.subarray(0, wrist), Buffer.from([0xed, 0xa0, 0x80]), fixtureBytes.subarray(wrist)])), fontPath,
      [/not-utf8\.json: not valid UTF-8 at line 14, column 17 \(record 2, byte offset \d+\): bytes ED A0: an encoded surrogate/]],
    [write('stray-byte.json', Buffer.concat([fixtureBytes.subarray(0, wrist), Buffer.from([0x80]), fixtureBytes.subarray(wrist)])), fontPath,
      [new RegExp(`stray-byte\\.json: not valid UTF-8 at line 14, column 17 \\(record 2, byte offset ${wrist}\\): a continuation byte 80`)]],
    [write('lone-surrogate.json', fixtureText.replace('"wrist"', '"wr\\ud800ist"')), fontPath,
      [new RegExp(`lone-surrogate\\.json: the escape \\\\ud800 at line 14, column 19 \\(record 2, byte offset ${wrist + 2}\\) is a lone surrogate`)]],
    [write('cr-only.json', fixtureText.replaceAll('\r\n', '\r').replace('"wrist"', '""')), fontPath, [/cr-only\.json: record 2 \(line 11\), key "English": value is an empty text/]],
    [write('bom.json', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), fixtureBytes])), fontPath, [/bom\.json: starts with a byte-order mark/]],
    [write('empty.json', ''), fontPath, [/empty\.json: the file is empty/]],
    [write('cut.json', fixtureBytes.subarray(0, wrist - 3)), fontPath, [/cut\.json: not valid JSON at line 14, column 14 \(record 2, byte offset \d+\): unexpected end of text/]],
    [write('deep.json', '['.repeat(200_000)), fontPath, [/deep\.json: not valid JSON at line 1, column 200001 \(record 1, byte offset 200000\): unexpected end of text/]],
    [huge, fontPath, [/huge\.json has \d+ bytes, more than the \d+ a dictionary may have/]],
    [dir, fontPath, [/is not a regular file/]],
  ];
  for (const [dictionary, font, messages] of cases) {
    const out = path.join(dir, 'out');
    const run = build(['--dictionary', dictionary, '--font', font, '--out', out]);
    assert.notEqual(run.status, 0, `${dictionary} ${font}`);
    for (const m of messages) assert.match(run.stderr, m);
    assert.doesNotMatch(run.stderr, /\n\s+at /, 'a message, not a stack trace');
    assert.equal(fs.existsSync(out), false);
  }
});

test('a rebuild into the same folder leaves no stale file behind', () => {
  const out = path.join(tempDir(), 'page');
  fs.mkdirSync(path.join(out, 'old'), { recursive: true });
  fs.writeFileSync(path.join(out, 'old/stale.js'), 'stale');
  const run = build(['--dictionary', fixturePath, '--font', fontPath, '--out', out]);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(listFiles(out), listFiles(fixtureOut));
});

const pageDir = process.env.TOLVARA_PAGE_DIR;
test('the page built for the program embeds the same records as its dictionary.json', { skip: !pageDir && 'TOLVARA_PAGE_DIR not set' }, () => {
  const { records } = embeddedDictionary(fs.readFileSync(path.join(pageDir, 'assets/page.js'), 'utf8'));
  const file = fs.readFileSync(path.join(pageDir, 'dictionary.json'), 'utf8');
  assert.equal(JSON.stringify(JSON.parse(file)), JSON.stringify(records));
  if (process.env.TOLVARA_DICTIONARY) {
    const input = JSON.parse(fs.readFileSync(process.env.TOLVARA_DICTIONARY, 'utf8'));
    assert.equal(JSON.stringify(records), JSON.stringify(input));
  }
  assert.match(file, /^\[\r\n  \{\r\n/);
  assert.doesNotMatch(file, /[^\r]\n|\r\n$/);
});
