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
  probe.frames = [];
  const tick = () => {
    probe.frames.push(performance.now());
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const setTimer = window.setTimeout;
  window.setTimeout = function (fn, delay, ...rest) {
    if (delay !== 150 || typeof fn !== 'function') return setTimer.call(this, fn, delay, ...rest);
    return setTimer.call(
      this,
      () => {
        const firedAt = performance.now();
        fn();
        // Queued after the render the timer's state change scheduled, so it runs once that is done.
        queueMicrotask(() => probe.debounce.push({ firedAt, renderedAt: performance.now() }));
      },
      delay,
    );
  };
}

// Runs the page's search code over the served dictionary file; returns the median time in ms.
export async function searchProbe({ searchSource, query, filter, rounds }) {
  const dictionary = await (await fetch('/dictionary.json')).json();
  const { search } = new Function(`${searchSource}; return pageSearch;`)();
  const times = [];
  let total = 0;
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    total = search(dictionary, query, filter).total;
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], best: times[0], total };
}

async function compiledSearch() {
  const result = await esbuild.build({
    entryPoints: [path.join(webDir, 'src/search.ts')],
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
      await page.locator('.search-field').click();
      await page.keyboard.type('a');
      await page.waitForFunction(() => {
        const p = window.__probe;
        return p.debounce.length === 1 && p.frames[p.frames.length - 1] > p.debounce[0].renderedAt;
      });
      keys.push(
        await page.evaluate(() => {
          const { firedAt, renderedAt } = window.__probe.debounce[0];
          const frames = window.__probe.frames.filter((t) => t > firedAt);
          const shown = frames.find((t) => t > renderedAt);
          return { render: renderedAt - firedAt, frame: shown - firedAt, frames: frames.indexOf(shown) + 1 };
        }),
      );
      if (run === 0) search = await page.evaluate(searchProbe, { searchSource, query: 'a', filter: 'all', rounds: 30 });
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
  if (search) {
    console.log(`  worst search ("a" under All, ${search.total} matches)  median ${f(search.median)}, best ${f(search.best)}  (target < 10)`);
  }
  console.log(`  debounce fired -> results in the DOM    ${f(m(keys, 'render'))}  (search and render)`);
  console.log(`  debounce fired -> frame with results    ${f(m(keys, 'frame'))}  (target < 16)`);
  console.log(`  frames from debounce to results frame   worst ${Math.max(...keys.map((k) => k.frames))} (1 = the next frame)`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`page bench failed: ${error.message}`);
    process.exit(1);
  });
}
