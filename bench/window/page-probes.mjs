#!/usr/bin/env node
// Prints, as JSON, the page bench's in-page measuring code (bench/page/page-bench.mjs) and the
// page's search compiled for it, so the window bench measures WebKitGTK the same way.
import { compiledSearch, pageProbe, searchProbe } from '../page/page-bench.mjs';

process.stdout.write(JSON.stringify({
  pageProbe: `(${pageProbe.toString()})();`,
  searchProbe: searchProbe.toString(),
  searchSource: await compiledSearch(),
}));
