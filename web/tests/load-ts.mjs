// Compiles one of the page's TypeScript modules (with its imports) for node and imports it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export async function importPageModule(relativePath) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvara-page-test-'));
  const outfile = path.join(dir, `${path.basename(relativePath).replace(/\.tsx?$/, '')}.mjs`);
  try {
    await esbuild.build({
      entryPoints: [path.join(webDir, relativePath)],
      outfile,
      bundle: true,
      format: 'esm',
      platform: 'node',
      target: ['node20'],
      jsx: 'automatic',
      jsxImportSource: 'preact',
      logLevel: 'silent',
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export function readFixtureDictionary() {
  return JSON.parse(fs.readFileSync(path.join(webDir, 'tests/fixtures/small-dictionary.json'), 'utf8'));
}

export { webDir };
