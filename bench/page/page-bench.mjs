#!/usr/bin/env node
// Page timings in headless Chromium:
//   node bench/page/page-bench.mjs [--serve PATH | --url URL] [--runs N]
// --serve starts that development server (default $TOLVARA_SERVE); --url measures a page that is
// already served. The measurements themselves run inside the page (see pageProbe and
// searchProbe), so another engine that can load a URL and evaluate a script can reuse them.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { launchBrowser, startServer } from '../../web/tests/browser/harness.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
// The page's own packages live in web/node_modules.
const esbuild = createRequire(path.join(webDir, 'package.json'))('esbuild');

// Installed before the page's own scripts: notes when the script's render puts the locale's
// grouping into the word count, and times the debounce timer's callback, the render it causes
// and the next frame after it.
export function pageProbe() {
  const probe = (window.__probe = { wordCountAt: null, startedAt: null, debounce: [] });
  // The keyboard listener is attached right after the script's first render; with a word count
  // too small to be grouped, that is when the count was rendered.
  const listen = window.addEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type === 'keydown' && probe.startedAt === null) probe.startedAt = performance.now();
    return listen.call(this, type, ...rest);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const count = document.querySelector('.word-count');
    const before = count.textContent;
    new MutationObserver(() => {
      if (probe.wordCountAt === null && count.textContent !== before) probe.wordCountAt = performance.now();
    }).observe(count, { childList: true, characterData: true, subtree: true });
  });
  // A running frame loop keeps the engine producing frames, so the frame after the debounce is
  // not delayed by the frame source waking up from idle.
  const tick = () => requestAnimationFrame(tick);
  requestAnimationFrame(tick);
  const setTimer = window.setTimeout;
  window.setTimeout = function (fn, delay, ...rest) {
    if (delay !== 150 || typeof fn !== 'function') return setTimer.call(this, fn, delay, ...rest);
    return setTimer.call(
      this,
      () => {
        const entry = { firedAt: performance.now(), renderedAt: null, frameAt: null, paintedAt: null, cardsPainted: null };
        // Asked for before the render, so that in the frame showing the results this callback
        // runs first and its message is the first task after that frame is painted, ahead of
        // anything the page itself schedules for after the paint.
        requestAnimationFrame(() => {
          entry.frameAt = performance.now();
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            entry.paintedAt = performance.now();
            entry.cardsPainted = document.querySelectorAll('.result-card').length;
            probe.debounce.push(entry);
          };
          channel.port2.postMessage(null);
        });
        fn();
        // Queued after the render that the timer's state change scheduled, so it runs once that is done.
        queueMicrotask(() => {
          entry.renderedAt = performance.now();
        });
      },
      delay,
    );
  };
}

// Runs the page's search code over the served dictionary file for each query: the first call
// (cold code) and the median of the later ones, in ms.
export async function searchProbe({ searchSource, queries, rounds }) {
  const dictionary = await (await fetch('/dictionary.json')).json();
  const { search } = new Function(`${searchSource}; return pageSearch;`)();
  return queries.map(([query, filter]) => {
    const times = [];
    let total = 0;
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now();
      total = search(dictionary, query, filter).total;
      times.push(performance.now() - t0);
    }
    const first = times[0];
    times.sort((a, b) => a - b);
    return { query, filter, total, first, median: times[times.length >> 1] };
  });
}

// The page's search as a script that defines `pageSearch`, for measuring it inside a page. Given
// the text of another search.ts, that one is compiled as if it stood in web/src.
export async function compiledSearch(contents) {
  const source = contents === undefined
    ? { entryPoints: [path.join(webDir, 'src/search.ts')] }
    : { stdin: { contents, loader: 'ts', resolveDir: path.join(webDir, 'src'), sourcefile: 'search.ts' } };
  const result = await esbuild.build({
    ...source,
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'pageSearch',
    target: ['es2020'],
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

function median(values) {
  const v = values.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return v.length ? v[v.length >> 1] : NaN;
}

function parseArgs(argv) {
  const options = { runs: 5, serve: process.env.TOLVARA_SERVE, url: null };
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (argv[i] === '--serve') options.serve = value;
    else if (argv[i] === '--url') options.url = value;
    else if (argv[i] === '--runs') options.runs = Number(value);
    else throw new Error(`usage: page-bench.mjs [--serve PATH | --url URL] [--runs N] (bad "${argv[i]}")`);
  }
  return options;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const server = options.url ? null : await startServer(options.serve);
  const url = options.url ?? server.url;
  const browser = await launchBrowser();
  const searchSource = await compiledSearch();
  const loads = [];
  const keys = [];
  const held = [];
  let search = null;
  try {
    for (let run = 0; run < options.runs; run++) {
      // A locale whose grouping differs from the delivered "13,700" shows when the script rendered.
      const context = await browser.newContext({ locale: 'de-DE', viewport: { width: 1100, height: 720 } });
      const page = await context.newPage();
      await page.addInitScript(pageProbe);
      await page.goto(url);
      await page.waitForFunction(() => window.__probe.startedAt !== null);
      loads.push(
        await page.evaluate(() => {
          const paint = performance.getEntriesByName('first-contentful-paint')[0];
          const script = performance.getEntriesByType('resource').find((r) => r.name.endsWith('.js'));
          return { firstPaint: paint?.startTime, scriptArrived: script?.responseEnd, wordCount: window.__probe.wordCountAt ?? window.__probe.startedAt };
        }),
      );
      // The first search of a fresh page (cold code and font caches), then the same search again
      // once the page has been used.
      for (const kind of ['cold', 'warm']) {
        if (kind === 'warm') {
          await page.locator('.search-field').fill('');
          await page.waitForSelector('.screen-tile--large');
        }
        const n = await page.evaluate(() => window.__probe.debounce.length);
        await page.locator('.search-field').fill('a');
        await page.waitForFunction((n) => window.__probe.debounce.length > n, n);
        const d = await page.evaluate(() => {
          const { firedAt, renderedAt, frameAt, paintedAt, cardsPainted } = window.__probe.debounce.at(-1);
          return { render: renderedAt - firedAt, frame: frameAt - firedAt, paint: paintedAt - firedAt, cardsPainted };
        });
        keys.push({ kind, ...d });
      }
      if (run === 0) search = await page.evaluate(searchProbe, {
          searchSource,
          queries: [
            ['a', 'all'],
            ['no such text', 'all'],
          ],
          rounds: 30,
        });
      await context.close();
    }
    // The same document with its script held back for a second: the start state must still
    // paint long before the script arrives.
    for (let run = 0; run < options.runs; run++) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
      const page = await context.newPage();
      await page.route(/\.js$/, async (route) => {
        const response = await route.fetch();
        await new Promise((resolve) => setTimeout(resolve, 1000));
        await route.fulfill({ response });
      });
      await page.goto(url);
      await page.waitForFunction(() => performance.getEntriesByType('resource').some((r) => r.name.endsWith('.js') && r.responseEnd > 0));
      held.push(
        await page.evaluate(() => ({
          firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
          scriptArrived: performance.getEntriesByType('resource').find((r) => r.name.endsWith('.js'))?.responseEnd,
        })),
      );
      await context.close();
    }
  } finally {
    await browser.close();
    await server?.stop();
  }
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a');
  const m = (list, key) => median(list.map((x) => x[key]));
  console.log(`page in Chromium, ${options.runs} runs, medians in ms`);
  console.log(`  first paint of the start state        ${f(m(loads, 'firstPaint'))}`);
  console.log(`  page script fully arrived              ${f(m(loads, 'scriptArrived'))}`);
  console.log(`  word count rendered by the script      ${f(m(loads, 'wordCount'))}`);
  console.log(`  with the script held back by 1 s: first paint ${f(m(held, 'firstPaint'))}, script arrived ${f(m(held, 'scriptArrived'))}`);
  for (const r of search ?? []) {
    const name = `"${r.query}" under ${r.filter}, ${r.total} matches`;
    console.log(`  search ${name.padEnd(38)} median ${f(r.median)}, first call ${f(r.first)}  (target < 10)`);
  }
  for (const kind of ['cold', 'warm']) {
    const k = keys.filter((x) => x.kind === kind);
    console.log(`  "a" typed, ${kind} page:`);
    console.log(`    debounce fired -> results in the DOM   ${f(m(k, 'render'))}  (search and render)`);
    console.log(`    debounce fired -> next frame begins     ${f(m(k, 'frame'))}`);
    console.log(`    debounce fired -> that frame painted    ${f(m(k, 'paint'))}  (target < 16), with ${m(k, 'cardsPainted')} cards`);
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`page bench failed: ${error.message}`);
    process.exit(1);
  });
}
