// The driver against a fake DLL speaking the wire protocol, with Debian's Chromium behind it:
// what the program would see through the stand-in, checked without Wine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Peer, startDriver, until } from './client.mjs';

const origin = 'http://tolvara.localhost';
const channel = 'http://ipc.localhost/';
let driver;
let control;
const profiles = [];

before(async () => {
  driver = await startDriver(process.env.STANDIN_DRIVER_LOG ? ['--log', process.env.STANDIN_DRIVER_LOG] : []);
  control = await Peer.connect(driver.controlPort);
});

after(async () => {
  control?.close();
  const code = await driver?.stop();
  assert.equal(code, 0, 'the driver ends cleanly');
  for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true });
});

function newProfile() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-driver-test-'));
  profiles.push(dir);
  return dir;
}

const preflightAnswer = [
  ['Access-Control-Allow-Origin', origin],
  ['Access-Control-Allow-Methods', 'POST'],
  ['Access-Control-Allow-Headers', 'Content-Type, Tolvara-Invoke-Key'],
];

// A DLL session up to a controller, answering requests from `pages` (url -> html or a function
// of the request giving {status, headers, body}).
async function session({ scripts = [], pages = {}, profile = newProfile() } = {}) {
  const dll = await Peer.connect(driver.port);
  const requests = [];
  dll.on('webResourceRequested', (message) => {
    requests.push(message);
    const page = pages[message.url];
    if (page === undefined) {
      dll.send({ op: 'respond', requestId: message.requestId, status: 404, reason: 'Not Found', headers: [], bodyBase64: '' });
      return;
    }
    const answer = typeof page === 'function' ? page(message) : { status: 200, headers: [['Content-Type', 'text/html']], body: page };
    if (answer === null) return; // the test answers this one itself
    dll.send({
      op: 'respond', requestId: message.requestId, status: answer.status, reason: answer.reason || 'OK',
      headers: answer.headers, bodyBase64: Buffer.from(answer.body).toString('base64'),
    });
  });
  dll.on('newWindowRequested', (message) => {
    dll.send({ op: 'newWindowResult', requestId: message.requestId, handled: true, hasNewWindow: false });
  });
  const hello = await dll.request('hello', { pid: 1, userDataFolder: profile, browserArguments: '', language: 'en-US' });
  assert.match(hello.browserVersion, /\d+\.\d+/);
  await dll.request('createController', { bounds: [0, 0, 800, 600], scale: 1, visible: true });
  for (const script of scripts) await dll.request('addScript', { script });
  dll.send({ op: 'addFilter', uri: `${origin}/*`, context: 0 });
  dll.send({ op: 'addFilter', uri: `${channel}*`, context: 0 });
  return { dll, requests, profile };
}

async function end(dll) {
  const { next } = await control.request('events');
  dll.send({ op: 'close' });
  await until('Chromium to close', async () => {
    const { events } = await control.request('events', { since: next });
    return events.some((e) => e.kind === 'browserClosed');
  });
  dll.close();
}

test('the command channel gets the preflight and then the call, both answered by the program', async () => {
  const page = `<!doctype html><script>
    fetch('${channel}plugin%3Aopener%7Copen_url', { method: 'POST', headers: { 'Content-Type': 'application/json',
      'Tolvara-Invoke-Key': 'k' }, body: '{"url":"x"}' })
      .then((r) => r.text()).then((t) => chrome.webview.postMessage('reply:' + t), (e) => chrome.webview.postMessage('failed:' + e));
  </script>`;
  const { dll, requests } = await session({
    pages: {
      [`${origin}/index.html`]: page,
      [`${channel}plugin%3Aopener%7Copen_url`]: (m) => m.method === 'OPTIONS'
        ? { status: 204, reason: 'No Content', headers: preflightAnswer, body: '' }
        : { status: 200, headers: [['Content-Type', 'application/json'], ['Access-Control-Allow-Origin', origin]], body: '"done"' },
    },
  });
  dll.send({ op: 'navigate', url: `${origin}/index.html` });
  const { message } = await dll.waitFor('the reply posted by the page', (m) => m.op === 'webMessageReceived');
  assert.equal(message.string, 'reply:"done"');
  assert.equal(message.source, `${origin}/index.html`);
  const calls = requests.filter((r) => r.url.startsWith(channel)).map((r) => r.method);
  assert.deepEqual(calls, ['OPTIONS', 'POST']);
  const post = requests.find((r) => r.method === 'POST');
  assert.equal(Buffer.from(post.bodyBase64, 'base64').toString(), '{"url":"x"}');
  const headers = new Map(post.headers.map(([n, v]) => [n.toLowerCase(), v]));
  assert.equal(headers.get('origin'), origin);
  assert.equal(headers.get('tolvara-invoke-key'), 'k');
  await end(dll);
});

test('document scripts run after chrome.webview, in the order added, before the page; messages both ways', async () => {
  const scripts = [
    "window.__order = [typeof chrome.webview.postMessage === 'function' ? 'webview' : 'no webview', 'first'];",
    "window.__order.push('second'); chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage({ got: e.data, fromView: e.source === chrome.webview }));",
  ];
  const page = "<!doctype html><script>window.__order.push('page'); chrome.webview.postMessage({ order: window.__order });</script>";
  const { dll } = await session({ scripts, pages: { [`${origin}/index.html`]: page } });
  dll.send({ op: 'navigate', url: `${origin}/index.html` });
  const first = await dll.waitFor('the order', (m) => m.op === 'webMessageReceived');
  assert.deepEqual(JSON.parse(first.message.json), { order: ['webview', 'first', 'second', 'page'] });
  assert.equal(first.message.string, undefined, 'an object is no string message');
  dll.send({ op: 'postWebMessage', string: 'hello "there"' });
  const echo = await dll.waitFor('the echo', (m) => m.op === 'webMessageReceived', { from: first.index + 1 });
  assert.deepEqual(JSON.parse(echo.message.json), { got: 'hello "there"', fromView: true });
  await end(dll);
});

test('contentLoading comes before the new document posts anything, and never for same-document moves', async () => {
  const early = "chrome.webview.postMessage('early:' + location.pathname);";
  const page = `<!doctype html><script>
    chrome.webview.addEventListener('message', (e) => {
      if (e.data === 'hash') { location.hash = 'x'; history.pushState({}, '', '/moved'); chrome.webview.postMessage('moved'); }
      if (e.data === 'next') location.href = '/second.html';
    });
  </script>`;
  const { dll } = await session({
    scripts: [early],
    pages: { [`${origin}/index.html`]: page, [`${origin}/second.html`]: '<!doctype html><p>second</p>' },
  });
  dll.send({ op: 'navigate', url: `${origin}/index.html` });
  const posted = await dll.waitFor('the early message', (m) => m.op === 'webMessageReceived' && m.string === 'early:/index.html');
  const loading = dll.received.findIndex((m) => m.op === 'contentLoading');
  assert.ok(loading >= 0 && loading < posted.index, 'contentLoading before the document\'s first message');
  await dll.waitFor('the load', (m) => m.op === 'navigationCompleted', { from: posted.index });

  const mark = dll.received.length;
  dll.send({ op: 'postWebMessage', string: 'hash' });
  const moved = await dll.waitFor('the moves', (m) => m.op === 'webMessageReceived' && m.string === 'moved', { from: mark });
  await dll.waitFor('the pushState source', (m) => m.op === 'sourceChanged' && m.url === `${origin}/moved`, { from: mark });
  const since = dll.received.slice(mark);
  assert.ok(since.some((m) => m.op === 'sourceChanged' && m.url === `${origin}/index.html#x` && m.isNewDocument === false));
  assert.ok(!since.some((m) => m.op === 'contentLoading' || m.op === 'navigationStarting'), 'no new document for fragment or pushState');

  dll.send({ op: 'postWebMessage', string: 'next' });
  const second = await dll.waitFor('the second document\'s message', (m) => m.op === 'webMessageReceived' && m.string === 'early:/second.html', { from: moved.index });
  const between = dll.received.slice(moved.index, second.index).map((m) => m.op);
  assert.ok(between.includes('navigationStarting') && between.includes('contentLoading'), between.join(', '));
  await end(dll);
});

test('local storage outlives the connection in the profile folder, and a crashed renderer is reported', async () => {
  const profile = newProfile();
  const page = "<!doctype html><script>chrome.webview.postMessage('stored:' + localStorage.getItem('darkMode')); localStorage.setItem('darkMode', 'true');</script>";
  const first = await session({ profile, pages: { [`${origin}/index.html`]: page } });
  first.dll.send({ op: 'navigate', url: `${origin}/index.html` });
  await first.dll.waitFor('the first run', (m) => m.op === 'webMessageReceived' && m.string === 'stored:null');
  await end(first.dll);
  assert.ok(fs.readdirSync(profile).length > 0, 'Chromium kept its profile in the given folder');

  const second = await session({ profile, pages: { [`${origin}/index.html`]: page } });
  second.dll.send({ op: 'navigate', url: `${origin}/index.html` });
  await second.dll.waitFor('the second run', (m) => m.op === 'webMessageReceived' && m.string === 'stored:true');
  await control.request('crash', { what: 'renderer' });
  await second.dll.waitFor('the crash report', (m) => m.op === 'processFailed' && m.kind === 'renderProcessExited');
  // The program's answer to a crash is a reload, which must bring the page back.
  const mark = second.dll.received.length;
  second.dll.send({ op: 'reload' });
  await second.dll.waitFor('the page after the reload', (m) => m.op === 'webMessageReceived' && m.string === 'stored:true', { from: mark });
  await end(second.dll);
});

test('a failing channel fails the page\'s fetch without reaching the program; input reaches the page', async () => {
  const page = `<!doctype html><input id="q" autofocus><script>
    document.addEventListener('keydown', (e) => chrome.webview.postMessage('down:' + e.key + ':' + e.code));
    document.addEventListener('click', (e) => chrome.webview.postMessage('click:' + e.clientX + ',' + e.clientY));
    chrome.webview.addEventListener('message', (e) => fetch('${channel}x', { method: 'POST', body: '1' })
      .then(() => chrome.webview.postMessage('fetched'), () => chrome.webview.postMessage('fetch failed')));
  </script>`;
  const { dll, requests } = await session({ pages: { [`${origin}/index.html`]: page } });
  dll.send({ op: 'navigate', url: `${origin}/index.html` });
  await dll.waitFor('the load', (m) => m.op === 'navigationCompleted' && m.isSuccess);
  await control.request('failChannel', { on: true, prefix: channel });
  try {
    dll.send({ op: 'postWebMessage', string: 'go' });
    await dll.waitFor('the failed fetch', (m) => m.op === 'webMessageReceived' && m.string === 'fetch failed');
    assert.ok(!requests.some((r) => r.url.startsWith(channel)), 'the program never saw the failed call');
  } finally {
    await control.request('failChannel', { on: false });
  }
  dll.send({ op: 'key', type: 'rawKeyDown', vk: 0xbf, modifiers: 0 });
  dll.send({ op: 'key', type: 'rawKeyDown', vk: 0x1b, modifiers: 0 });
  await dll.waitFor('slash', (m) => m.op === 'webMessageReceived' && m.string === 'down:/:Slash');
  await dll.waitFor('escape', (m) => m.op === 'webMessageReceived' && m.string === 'down:Escape:Escape');
  // Physical pixels at scale 2 land at half the CSS coordinates.
  dll.send({ op: 'bounds', bounds: [0, 0, 1600, 1200], scale: 2 });
  dll.send({ op: 'mouse', type: 'mousePressed', x: 200, y: 100, button: 'left', clickCount: 1 });
  dll.send({ op: 'mouse', type: 'mouseReleased', x: 200, y: 100, button: 'left', clickCount: 1 });
  await dll.waitFor('the click', (m) => m.op === 'webMessageReceived' && m.string === 'click:100,50');
  assert.ok(dll.frames > 0, 'screencast frames reached the DLL');
  await end(dll);
});
