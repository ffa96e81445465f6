// Runs the injected start-up scripts in a bare script context with a fake page around them:
// how a call leaves the page, how it falls back to the message channel, and which clicks the
// link script hands to the opener.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const key = '5ec7e7000000000000000000000000ab';
const scripts = JSON.parse(execFileSync(process.env.TOLVARA_DUMP_SCRIPTS, { encoding: 'utf8' }));

// A page with the scripts injected. `fetch` and `postMessage` are the test's.
function makePage({ fetch, postMessage }) {
  const listeners = {};
  const page = {};
  vm.createContext(page);
  page.window = page;
  page.URL = URL;
  page.addEventListener = (type, fn) => { (listeners[type] ||= []).push(fn); };
  page.document = { addEventListener() {} };
  page.Element = class {};
  page.fetch = fetch;
  if (postMessage) page.webkit = { messageHandlers: { ipc: { postMessage } } };
  for (const source of scripts) vm.runInContext(source, page);
  page.click = (event) => { for (const fn of listeners.click || []) fn(event); };
  return page;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function jsonResponse(ok, value) {
  return {
    ok,
    headers: { get: (name) => (name.toLowerCase() === 'content-type' ? 'application/json' : null) },
    json: () => Promise.resolve(value),
    arrayBuffer: () => Promise.reject(new Error('not bytes')),
  };
}

test('a call is a POST to the command channel with the numbers, the key and the payload', async () => {
  const requests = [];
  const page = makePage({
    fetch: (url, init) => { requests.push({ url, init }); return Promise.resolve(jsonResponse(true, 'Tolvara Dictionary')); },
    postMessage: () => assert.fail('the message channel is not used while the channel works'),
  });
  const value = await page.__TOLVARA_INTERNALS__.invoke('plugin:app|name', { a: [1, 'x'] });
  assert.equal(value, 'Tolvara Dictionary');
  assert.equal(requests.length, 1);
  const { url, init } = requests[0];
  assert.equal(url, 'ipc://localhost/plugin%3Aapp%7Cname');
  assert.equal(init.method, 'POST');
  assert.equal(init.body, '{"a":[1,"x"]}');
  assert.equal(init.headers['Content-Type'], 'application/json');
  assert.equal(init.headers['X-Tolvara-Key'], key);
  const callback = Number(init.headers['X-Tolvara-Callback']);
  const error = Number(init.headers['X-Tolvara-Error']);
  assert.ok(Number.isInteger(callback) && Number.isInteger(error) && callback !== error);
});

test('an error reply rejects the promise with the message', async () => {
  const page = makePage({
    fetch: () => Promise.resolve(jsonResponse(false, 'Command plugin:opener|open_path not allowed by ACL')),
    postMessage: () => assert.fail('not used'),
  });
  await assert.rejects(page.__TOLVARA_INTERNALS__.invoke('plugin:opener|open_path', { path: '/' }),
    (reason) => reason === 'Command plugin:opener|open_path not allowed by ACL');
});

test('after one failed request every call goes through the message channel', async () => {
  let fetches = 0;
  const messages = [];
  const page = makePage({
    fetch: () => { fetches += 1; return Promise.reject(new TypeError('Load failed')); },
    postMessage: (text) => {
      messages.push(JSON.parse(text));
      return Promise.resolve(messages.length === 1 ? '{"ok":true,"value":1}' : '{"ok":false,"value":"no"}');
    },
  });
  assert.equal(await page.__TOLVARA_INTERNALS__.invoke('plugin:app|version', { x: 1 }), 1);
  await assert.rejects(page.__TOLVARA_INTERNALS__.invoke('greet'), (reason) => reason === 'no');
  assert.equal(fetches, 1);
  assert.equal(messages.length, 2);
  assert.equal(messages[0].cmd, 'plugin:app|version');
  assert.equal(messages[0].key, key);
  assert.deepEqual(messages[0].payload, { x: 1 });
  assert.equal(messages[0].bytes, false);
  assert.equal(messages[1].cmd, 'greet');
  assert.deepEqual(messages[1].payload, {});
});

test('the message channel is the one the page had before its own scripts ran', async () => {
  const messages = [];
  const page = makePage({
    fetch: () => Promise.reject(new TypeError('Load failed')),
    postMessage: (text) => { messages.push(JSON.parse(text)); return Promise.resolve('{"ok":true,"value":7}'); },
  });
  page.webkit = { messageHandlers: { ipc: { postMessage: () => assert.fail('a later window.webkit got a message') } } };
  page.chrome = { webview: { postMessage: () => assert.fail('a later window.chrome got a message') } };
  assert.equal(await page.__TOLVARA_INTERNALS__.invoke('plugin:app|version'), 7);
  assert.equal(messages.length, 1);
});

test('with no message channel at all a failed call is rejected, not left pending', async () => {
  const page = makePage({ fetch: () => Promise.reject(new TypeError('Load failed')), postMessage: null });
  await assert.rejects(page.__TOLVARA_INTERNALS__.invoke('plugin:app|version'),
    (reason) => reason === 'no message channel');
});

test('a call that is never answered stays pending', async () => {
  const page = makePage({ fetch: () => new Promise(() => {}), postMessage: () => assert.fail('not used') });
  let settled = false;
  page.__TOLVARA_INTERNALS__.invoke('plugin:app|name').then(() => { settled = true; }, () => { settled = true; });
  await settle();
  assert.equal(settled, false);
});

test('the key is kept out of reach of page scripts and the globals are locked', () => {
  const page = makePage({ fetch: () => new Promise(() => {}), postMessage: () => undefined });
  const seen = new Set();
  const search = (value, depth) => {
    if (value === key) return true;
    if (depth > 3 || value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) return false;
    seen.add(value);
    return Object.getOwnPropertyNames(value).some((name) => {
      const d = Object.getOwnPropertyDescriptor(value, name);
      return d && 'value' in d && search(d.value, depth + 1);
    });
  };
  assert.equal(search(page, 0), false);
  assert.ok(Object.isFrozen(page.ipc));
  assert.throws(() => { page.isTolvara = false; }, TypeError);
  assert.equal(page.isTolvara, true);
  assert.throws(() => { page.ipc = {}; }, TypeError);
  assert.equal(page.__TOLVARA_INTERNALS__.pattern, 'brownfield');
  assert.deepEqual({ ...page.__TOLVARA_INTERNALS__.metadata.currentWindow }, { label: 'main' });
  assert.equal(page.__TOLVARA_PATH_INTERNALS__.sep, '/');
});

test('the link script hands exactly the qualifying clicks to the opener', async () => {
  const anchor = (href, target = '') => ({ nodeName: 'a', href, target });
  const span = { nodeName: 'SPAN' };
  const click = (path, extra = {}) => ({
    defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false,
    composedPath: () => path, prevented: false,
    preventDefault() { this.prevented = true; }, ...extra,
  });
  const cases = [
    ['target _blank https', click([anchor('https://example.org/a', '_blank')]), 'https://example.org/a'],
    ['inner element of the link', click([span, anchor('https://example.org/b', '_blank'), { nodeName: 'BODY' }]), 'https://example.org/b'],
    ['first anchor on the path', click([anchor('mailto:a@example.org', '_blank'), anchor('https://outer.example', '_blank')]), 'mailto:a@example.org'],
    ['no target, plain click', click([anchor('https://example.org')]), null],
    ['no target, Ctrl held', click([anchor('https://example.org/c')], { ctrlKey: true }), 'https://example.org/c'],
    ['no target, Shift held', click([anchor('tel:+951234')], { shiftKey: true }), 'tel:+951234'],
    ['target other than _blank', click([anchor('https://example.org', '_self')]), null],
    ['Alt held', click([anchor('https://example.org', '_blank')], { altKey: true }), null],
    ['Meta held', click([anchor('https://example.org', '_blank')], { metaKey: true }), null],
    ['middle button', click([anchor('https://example.org', '_blank')], { button: 1 }), null],
    ['already prevented', click([anchor('https://example.org', '_blank')], { defaultPrevented: true }), null],
    ['no anchor', click([span]), null],
    ['empty href', click([anchor('', '_blank')]), null],
    ['javascript link', click([anchor('javascript:void(0)', '_blank')]), null],
    ['file link', click([anchor('file:///etc/passwd', '_blank')]), null],
    ['capital scheme', click([anchor('HTTPS://Example.org/X', '_blank')]), 'https://example.org/X'],
    ['http link', click([anchor('http://example.org', '_blank')]), 'http://example.org/'],
  ];
  for (const [name, event, expected] of cases) {
    const requests = [];
    const page = makePage({
      fetch: (url, init) => { requests.push({ url, body: JSON.parse(init.body) }); return Promise.resolve(jsonResponse(true, null)); },
      postMessage: () => undefined,
    });
    page.click(event);
    await settle();
    if (expected === null) {
      assert.equal(requests.length, 0, name);
      assert.equal(event.prevented, false, name);
    } else {
      assert.deepEqual(requests, [{ url: 'ipc://localhost/plugin%3Aopener%7Copen_url', body: { url: expected } }], name);
      assert.equal(event.prevented, true, name);
    }
  }
});

test('a refused link is ignored without an unhandled rejection', async () => {
  const page = makePage({
    fetch: () => Promise.resolve(jsonResponse(false, 'Not allowed to open url x')),
    postMessage: () => undefined,
  });
  let unhandled = 0;
  const onUnhandled = () => { unhandled += 1; };
  process.on('unhandledRejection', onUnhandled);
  page.click({
    defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false,
    composedPath: () => [{ nodeName: 'A', href: 'https://example.org', target: '_blank' }], preventDefault() {},
  });
  await settle();
  await settle();
  process.off('unhandledRejection', onUnhandled);
  assert.equal(unhandled, 0);
});
