#!/usr/bin/env node
// Prints, as JSON, the page bench's in-page measuring code (bench/page/page-bench.mjs) and the
// page's search compiled for it, so the window bench measures WebKitGTK the same way.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { pageProbe, searchProbe } from '../page/page-bench.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const esbuild = createRequire(path.join(webDir, 'package.json'))('esbuild');
const search = await esbuild.build({
  entryPoints: [path.join(webDir, 'src/search.ts')],
  bundle: true,
  write: false,
  format: 'iife',
  globalName: 'pageSearch',
  target: ['es2020'],
  logLevel: 'silent',
});
process.stdout.write(JSON.stringify({
  pageProbe: `(${pageProbe.toString()})();`,
  searchProbe: searchProbe.toString(),
  searchSource: search.outputFiles[0].text,
}));
