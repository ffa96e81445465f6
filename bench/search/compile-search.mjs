#!/usr/bin/env node
// Prints the page's search compiled as a script that defines `pageSearch`, for timing inside a page:
//   node bench/search/compile-search.mjs [FILE]
// FILE is a version of web/src/search.ts (default: that file); "-" reads it from standard input.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
// The page's own packages live in web/node_modules.
const esbuild = createRequire(path.join(webDir, 'package.json'))('esbuild');

const file = process.argv[2] ?? path.join(webDir, 'src/search.ts');
try {
  const contents = fs.readFileSync(file === '-' ? 0 : file, 'utf8');
  const result = await esbuild.build({
    // Compiled as if it stood in web/src, so that its imports resolve as the page's do.
    stdin: { contents, loader: 'ts', resolveDir: path.join(webDir, 'src'), sourcefile: 'search.ts' },
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'pageSearch',
    target: ['es2020'],
    logLevel: 'silent',
  });
  process.stdout.write(result.outputFiles[0].text);
} catch (error) {
  console.error(`compile-search: ${file}: ${error.message}`);
  process.exit(1);
}
