// Starts the development server and a headless Chromium for the page's browser tests and
// benchmarks. The server is the program's own loopback server, so every file comes through
// the real asset protocol; its path comes from TOLVARA_SERVE.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

import { chromiumArgs as sharedArgs, chromiumPath } from './chromium.mjs';

export { chromiumPath };

const chromiumArgs = ['--headless', ...sharedArgs];

// Starts `serve --port 0` and waits for the address it prints as its first line.
export async function startServer(serve = process.env.TOLVARA_SERVE) {
  if (!serve) throw new Error('TOLVARA_SERVE must name the development server executable');
  const child = spawn(serve, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${serve} exited with ${code} before printing its address`)));
  });
  const url = (await firstLine).trim();
  if (!/^http:\/\/127\.0\.0\.1:\d+\/$/.test(url)) {
    child.kill();
    throw new Error(`${serve} printed "${url}" instead of its address`);
  }
  return {
    url,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
    },
  };
}

// A fresh headless Chromium with its own throw-away profile; never downloads a browser.
// `extraArgs` are further command-line switches (a proxy, say).
export function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: [...chromiumArgs, ...extraArgs] });
}

// For a test file: the server, a browser and the served dictionary, set up before its tests and
// torn down after them. Read the fields inside tests, once `before` has run.
export function servedPage() {
  const setup = { server: undefined, browser: undefined, dictionary: undefined };
  before(async () => {
    setup.server = await startServer();
    setup.browser = await launchBrowser();
    const response = await fetch(new URL('dictionary.json', setup.server.url));
    setup.dictionary = JSON.parse(await response.text());
  });
  after(async () => {
    await setup.browser?.close();
    await setup.server?.stop();
  });
  return setup;
}

const filterLabels = { all: 'All', karen: 'Karen', english: 'English', burmese: 'Burmese' };
let pageModules;

// Picks the language filter, types `query` and waits until the list (with all its cards) or the
// no-results screen is up, as the page's own search over `dictionary` says it will be; returns
// that search's result.
export async function searchFor(page, dictionary, query, filter = 'all') {
  pageModules ||= import('../load-ts.mjs').then(async ({ importPageModule }) => ({
    ...(await importPageModule('src/search.ts')),
    ...(await importPageModule('src/format.ts')),
  }));
  const { search, countsLineText } = await pageModules;
  const button = page.getByRole('button', { name: filterLabels[filter], exact: true });
  if ((await button.getAttribute('aria-pressed')) !== 'true') await button.click();
  await page.locator('.search-field').fill(query);
  const result = search(dictionary, query, filter);
  const expected = result.entries.length > 0 ? countsLineText(result, 'en-US') : null;
  await page.waitForFunction(
    (line) =>
      !document.querySelector('.spinner, [aria-busy]') &&
      (line === null ? document.body.innerText.includes('No results found') : document.querySelector('.counts-line')?.textContent === line),
    expected,
  );
  return result;
}
