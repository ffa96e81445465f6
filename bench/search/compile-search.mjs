#!/usr/bin/env node
// Prints the page's search compiled as a script that defines `pageSearch`, for timing inside a page:
//   node bench/search/compile-search.mjs [FILE]
// FILE is a version of web/src/search.ts (default: that file); "-" reads it from standard input.
import fs from 'node:fs';
import { compiledSearch } from '../page/page-bench.mjs';

const file = process.argv[2];
try {
  const contents = file === undefined ? undefined : fs.readFileSync(file === '-' ? 0 : file, 'utf8');
  process.stdout.write(await compiledSearch(contents));
} catch (error) {
  console.error(`compile-search: ${file ?? 'web/src/search.ts'}: ${error.message}`);
  process.exit(1);
}
