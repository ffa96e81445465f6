// The transport's call over the command channel in a real Chromium, the engine of WebView2, with
// the page and the channel on two origins as on Windows ("http://tolvara.localhost" and
// "http://ipc.localhost"). A proxy on loopback stands in for the web view's request handler: it
// serves the page and hands every channel request to the application's own channel
// (host_channel_peer). Chromium asks a CORS preflight before such a call; the call must then go
// through the channel, not fail over to a message channel (which this page does not have).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { once } from 'node:events';
import readline from 'node:readline';
import { launchBrowser } from '../../web/tests/browser/harness.mjs';

const pageOrigin = 'http://tolvara.localhost';
let peer;
let peerLines;
let scripts;
let proxy;
let browser;
const seen = [];  // "METHOD path" of each channel request, in order

// One request at a time to the peer, which answers a line for a line.
let queue = Promise.resolve();
function askPeer(request) {
  const answer = queue.then(async () => {
    peer.stdin.write(JSON.stringify(request) + '\n');
    const [line] = await once(peerLines, 'line');
    return JSON.parse(line);
  });
  queue = answer.catch(() => {});
  return answer;
}

before(async () => {
  peer = spawn(process.env.TOLVARA_CHANNEL_PEER, [pageOrigin], { stdio: ['pipe', 'pipe', 'inherit'] });
  peerLines = readline.createInterface({ input: peer.stdout });
  scripts = JSON.parse((await once(peerLines, 'line'))[0]);

  proxy = http.createServer(async (req, res) => {
    const url = new URL(req.url);  // a proxy is asked with the whole address
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    if (url.host === 'tolvara.localhost') {
      res.writeHead(url.pathname === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>channel</title>');
      return;
    }
    if (url.host !== 'ipc.localhost') {
      res.writeHead(502);
      res.end();
      return;
    }
    seen.push(`${req.method} ${url.pathname}`);
    const answer = await askPeer({
      method: req.method,
      url: url.href,
      headers: Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), String(v)])),
      body: Buffer.concat(chunks).toString('utf8'),
    });
    res.writeHead(answer.status, answer.headers.flat());
    res.end(answer.body);
  });
  proxy.listen(0, '127.0.0.1');
  await once(proxy, 'listening');

  // Every address through the proxy, the .localhost names too.
  browser = await launchBrowser([`--proxy-server=http://127.0.0.1:${proxy.address().port}`, '--proxy-bypass-list=<-loopback>']);
});

after(async () => {
  await browser?.close();
  proxy?.close();
  peer?.stdin.end();
  if (peer && peer.exitCode === null) await once(peer, 'exit');
});

test('a call crosses to the channel after the preflight and gets its reply', async () => {
  const context = await browser.newContext();
  for (const source of scripts) await context.addInitScript(source);
  const page = await context.newPage();
  await page.goto(`${pageOrigin}/`);

  assert.equal(await page.evaluate(() => window.__TOLVARA_INTERNALS__.invoke('plugin:app|name')), 'Tolvara Dictionary');
  // An error reply comes back through the channel too, to the call's own promise.
  const refused = await page.evaluate(() =>
    window.__TOLVARA_INTERNALS__.invoke('plugin:opener|open_path', { path: '/' }).then(() => 'resolved', (e) => String(e)));
  assert.equal(refused, 'Command plugin:opener|open_path not allowed by ACL');

  assert.deepEqual(seen.filter((line) => line.startsWith('POST')), [
    'POST /plugin%3Aapp%7Cname',
    'POST /plugin%3Aopener%7Copen_path',
  ]);
  // The engine asked first, and the answer let it send the call (it may keep the answer a while).
  assert.equal(seen[0], 'OPTIONS /plugin%3Aapp%7Cname');
  await context.close();
});
