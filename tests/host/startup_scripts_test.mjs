// Runs the injected start-up scripts in a bare script context with a fake page around them, each
// case with the list of the engine it is about (WebKitGTK's or WebView2's message channel): how a
// call leaves the page, how it falls back to the message channel, that the shim's private reply
// path cannot be taken by a page, and which clicks the link script hands to the opener.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const key = '5ec7e7000000000000000000000000ab';
const engines = ['webkit', 'webview2'];
const scriptsOf = Object.fromEntries(engines.map((engine) =>
  [engine, JSON.parse(execFileSync(process.env.TOLVARA_DUMP_SCRIPTS, [engine], { encoding: 'utf8' }))]));

// A page with the engine's scripts injected. `fetch` and the message channels are the test's:
// `postMessage` is WebKitGTK's (its return value is the reply), `webviewPost` WebView2's (it returns
// nothing, and the test hands replies in with page.deliver as the message events WebView2 would
// fire). Either may be given whatever the engine, to see that a shim leaves the other one alone.
// `answer` is the host on the engine's own channel: it maps a posted text to the reply text (or
// to nothing), handed back the way that engine does. `afterShim` runs right after the shim, as if
// a page script could.
function makePage({ engine, fetch, postMessage, webviewPost, answer, afterShim }) {
  assert.ok(engines.includes(engine), `no engine ${engine}`);
  // WebKit's handler answers with a promise of the page's own realm, as the engine does.
  if (answer && engine === 'webkit') postMessage = (text) => new page.realmPromise((resolve) => { resolve(answer(text)); });
  if (answer && engine === 'webview2') {
    webviewPost = (text) => {
      Promise.resolve().then(() => answer(text)).then((reply) => { if (reply !== undefined) page.deliver(reply); });
    };
  }
  const listeners = {};
  const webviewListeners = [];
  const page = {};
  vm.createContext(page);
  Object.defineProperty(page, 'realmPromise', { value: vm.runInContext('Promise', page) });
  page.window = page;
  page.URL = URL;
  page.crypto = globalThis.crypto;
  page.addEventListener = (type, fn) => { (listeners[type] ||= []).push(fn); };
  page.document = { addEventListener() {} };
  page.Element = class {};
  page.fetch = fetch;
  if (postMessage) page.webkit = { messageHandlers: { ipc: { postMessage } } };
  if (webviewPost) {
    page.chrome = {
      webview: {
        postMessage: (text) => { webviewPost(text); },
        addEventListener: (type, fn) => { if (type === 'message') webviewListeners.push(fn); },
      },
    };
  }
  scriptsOf[engine].forEach((source, i) => {
    vm.runInContext(source, page);
    if (i === 0 && afterShim) vm.runInContext(afterShim, page);
  });
  page.click = (event) => { for (const fn of listeners.click || []) fn(event); };
  page.deliver = (data) => { for (const fn of webviewListeners) fn({ data }); };
  return page;
}

// The host's reply to a posted message, as replyMessage writes it.
function replyTo(message, ok, value, extra = {}) {
  return JSON.stringify({
    bytes: false, callback: message.callback, document: message.document, error: message.error, ok, value, ...extra,
  });
}

// Where each of the promises stands now: ['pending'], ['resolved', value] or ['rejected', reason].
async function states(promises) {
  const pending = Symbol('pending');
  return Promise.all(promises.map((p) => Promise.race([p, Promise.resolve(pending)]).then(
    (value) => (value === pending ? ['pending'] : ['resolved', value]),
    (reason) => ['rejected', reason])));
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

// The engine's message channel as a fake that must not be used.
function unusedChannel(engine, why = 'the message channel is not used while the channel works') {
  return engine === 'webkit' ? { postMessage: () => assert.fail(why) } : { webviewPost: () => assert.fail(why) };
}

const refusingFetch = () => Promise.reject(new TypeError('Load failed'));

// A host answer that keeps every message it is given in `posted` and answers with `reply(message)`.
function recording(posted, reply) {
  return (text) => {
    const message = JSON.parse(text);
    posted.push(message);
    return reply(message);
  };
}

test('each list names only its own engine\'s message channel, and only the shim differs', () => {
  const foreign = { webkit: /chrome/, webview2: /webkit/i };
  for (const engine of engines) {
    assert.equal(scriptsOf[engine].length, 9, engine);
    assert.doesNotMatch(scriptsOf[engine].join('\n'), foreign[engine], engine);
  }
  assert.deepEqual(scriptsOf.webkit.slice(1), scriptsOf.webview2.slice(1));
  assert.notEqual(scriptsOf.webkit[0], scriptsOf.webview2[0]);
});

for (const engine of engines) {
  test(`${engine}: a call is a POST to the command channel with the numbers, the key and the payload`, async () => {
    const requests = [];
    const page = makePage({
      engine,
      fetch: (url, init) => { requests.push({ url, init }); return Promise.resolve(jsonResponse(true, 'Tolvara Dictionary')); },
      ...unusedChannel(engine),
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

  test(`${engine}: an error reply rejects the promise with the message`, async () => {
    const page = makePage({
      engine,
      fetch: () => Promise.resolve(jsonResponse(false, 'Command plugin:opener|open_path not allowed by ACL')),
      ...unusedChannel(engine, 'not used'),
    });
    await assert.rejects(page.__TOLVARA_INTERNALS__.invoke('plugin:opener|open_path', { path: '/' }),
      (reason) => reason === 'Command plugin:opener|open_path not allowed by ACL');
  });

  test(`${engine}: after one failed request every call goes through the message channel`, async () => {
    let fetches = 0;
    const messages = [];
    const page = makePage({
      engine,
      fetch: () => { fetches += 1; return Promise.reject(new TypeError('Load failed')); },
      answer: recording(messages, (message) => (messages.length === 1
        ? replyTo(message, true, 1)
        : replyTo(message, false, 'no'))),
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
    // Each message names its call, and both come from the same document.
    for (const m of messages) {
      assert.ok(Number.isInteger(m.callback) && Number.isInteger(m.error) && m.callback !== m.error);
      assert.match(m.document, /^[0-9a-f]{32}$/);
    }
    assert.notEqual(messages[0].callback, messages[1].callback);
    assert.equal(messages[0].document, messages[1].document);
  });

  test(`${engine}: a payload that cannot be written as JSON rejects its call over the message channel too`, async () => {
    const page = makePage({ engine, fetch: refusingFetch, answer: (text) => replyTo(JSON.parse(text), true, 1) });
    const { invoke } = page.__TOLVARA_INTERNALS__;
    assert.equal(await invoke('plugin:app|version'), 1);
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(invoke('plugin:app|version', cyclic), (reason) => typeof reason === 'string' && /circular/i.test(reason));
  });

  test(`${engine}: the message channel is the one the page had before its own scripts ran`, async () => {
    const messages = [];
    const page = makePage({
      engine,
      fetch: refusingFetch,
      answer: recording(messages, (message) => replyTo(message, true, 7)),
    });
    page.webkit = { messageHandlers: { ipc: { postMessage: () => assert.fail('a later window.webkit got a message') } } };
    page.chrome = {
      webview: {
        postMessage: () => assert.fail('a later window.chrome got a message'),
        addEventListener: () => assert.fail('a later window.chrome was listened to'),
      },
    };
    assert.equal(await page.__TOLVARA_INTERNALS__.invoke('plugin:app|version'), 7);
    assert.equal(messages.length, 1);
  });

  test(`${engine}: the shim posts only to its own engine's channel, even where the page has both`, async () => {
    const posted = [];
    const page = makePage({
      engine,
      fetch: refusingFetch,
      // The host answers the first call and holds the second.
      answer: recording(posted, (message) => (posted.length === 1
        ? replyTo(message, true, 'own channel')
        : new Promise(() => {}))),
      ...(engine === 'webkit'
        ? { webviewPost: () => assert.fail('the WebKit shim posted to chrome.webview') }
        : { postMessage: () => assert.fail('the WebView2 shim posted to webkit.messageHandlers') }),
    });
    const { invoke } = page.__TOLVARA_INTERNALS__;
    assert.equal(await invoke('plugin:app|version'), 'own channel');
    const held = invoke('plugin:app|name');
    await settle();
    assert.equal(posted.length, 2);
    if (engine === 'webkit') {
      // A message event on the other engine's object is nobody's reply here.
      page.deliver(replyTo(posted[1], true, 'through chrome.webview'));
      await settle();
      assert.deepEqual(await states([held]), [['pending']]);
    }
  });

  test(`${engine}: the reply path is claimed once before any page script; a page that tries later gets nothing`, async () => {
    const posted = [];
    const release = [];
    const page = makePage({
      engine,
      fetch: refusingFetch,
      answer: recording(posted, () => new Promise((resolve) => { release.push(resolve); })),
      // As if a page script had got hold of the claim before the transport took it.
      afterShim: 'window.kept = window.__TOLVARA_TAKE_CHANNEL__;',
    });
    assert.equal(typeof page.kept, 'function');
    assert.equal(page.__TOLVARA_TAKE_CHANNEL__, undefined);
    assert.equal(Object.getOwnPropertyNames(page).includes('__TOLVARA_TAKE_CHANNEL__'), false);
    const stolen = [];
    const thief = (text) => { stolen.push(text); };
    assert.equal(page.kept(thief), null);
    // A claim put back under the same name after start-up is nothing the transport asks again.
    page.__TOLVARA_TAKE_CHANNEL__ = () => assert.fail('claimed again');
    const call = page.__TOLVARA_INTERNALS__.invoke('plugin:app|version');
    await settle();
    assert.equal(posted.length, 1);
    release[0](replyTo(posted[0], true, 'to the transport'));
    assert.equal(await call, 'to the transport');
    assert.deepEqual(stolen, []);
  });

  test(`${engine}: with no message channel at all a failed call is rejected, not left pending`, async () => {
    const page = makePage({ engine, fetch: refusingFetch });
    await assert.rejects(page.__TOLVARA_INTERNALS__.invoke('plugin:app|version'),
      (reason) => reason === 'no message channel');
  });

  test(`${engine}: a call that is never answered stays pending`, async () => {
    const page = makePage({ engine, fetch: () => new Promise(() => {}), ...unusedChannel(engine, 'not used') });
    let settled = false;
    page.__TOLVARA_INTERNALS__.invoke('plugin:app|name').then(() => { settled = true; }, () => { settled = true; });
    await settle();
    assert.equal(settled, false);
  });

  test(`${engine}: the key is kept out of reach of page scripts and the globals are locked`, () => {
    const page = makePage({
      engine,
      fetch: () => new Promise(() => {}),
      ...(engine === 'webkit' ? { postMessage: () => undefined } : { webviewPost: () => {} }),
    });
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
    assert.deepEqual(Object.getOwnPropertyNames(page.ipc), ['postMessage']);
    assert.throws(() => { page.isTolvara = false; }, TypeError);
    assert.equal(page.isTolvara, true);
    assert.throws(() => { page.ipc = {}; }, TypeError);
    assert.equal(page.__TOLVARA_INTERNALS__.pattern, 'brownfield');
    assert.deepEqual({ ...page.__TOLVARA_INTERNALS__.metadata.currentWindow }, { label: 'main' });
    assert.equal(page.__TOLVARA_PATH_INTERNALS__.sep, '/');
  });
}

test('webview2: the fallback posts to chrome.webview and settles from message events in any order', async () => {
  const posted = [];
  const page = makePage({
    engine: 'webview2',
    fetch: () => Promise.reject(new TypeError('Failed to fetch')),
    webviewPost: (text) => { posted.push(JSON.parse(text)); },
  });
  const { invoke } = page.__TOLVARA_INTERNALS__;
  // Both leave before either request has failed: both fall back.
  const first = invoke('plugin:app|version');
  const second = invoke('plugin:app|name', new Uint8Array([1, 2, 255]));
  await settle();
  assert.equal(posted.length, 2);
  assert.deepEqual(posted.map((m) => m.cmd), ['plugin:app|version', 'plugin:app|name']);
  assert.equal(posted[1].bytes, true);
  assert.deepEqual(posted[1].payload, [1, 2, 255]);
  page.deliver(replyTo(posted[1], true, [9, 8], { bytes: true }));
  await settle();
  assert.deepEqual(await states([first]), [['pending']]);
  const bytes = await second;
  assert.equal(Object.prototype.toString.call(bytes), '[object ArrayBuffer]');
  assert.deepEqual([...new Uint8Array(bytes)], [9, 8]);
  page.deliver(replyTo(posted[0], true, '0.1.0'));
  assert.equal(await first, '0.1.0');
  // From now on no request is tried; an error reply rejects.
  const third = invoke('plugin:opener|open_path', { path: '/' });
  await settle();
  assert.equal(posted.length, 3);
  page.deliver(replyTo(posted[2], false, 'Command plugin:opener|open_path not allowed by ACL'));
  await assert.rejects(third, (reason) => reason === 'Command plugin:opener|open_path not allowed by ACL');
});

test('webview2: a reply settles only the call it names, once; stale, unknown and forged replies are dropped', async () => {
  const posted = [];
  const page = makePage({
    engine: 'webview2',
    fetch: () => Promise.reject(new TypeError('Failed to fetch')),
    webviewPost: (text) => { posted.push(JSON.parse(text)); },
  });
  const internals = page.__TOLVARA_INTERNALS__;
  const run = internals.runCallback;
  const settled = [];
  internals.runCallback = (id, value) => { settled.push([id, value]); run(id, value); };
  const first = internals.invoke('plugin:app|version');
  const second = internals.invoke('plugin:app|name');
  await settle();
  const [a, b] = posted;
  // Inherited numbers and fields are no reply's own: a poisoned prototype makes no call waiting.
  vm.runInContext('Object.prototype[999] = 1000; Object.prototype.ok = true; Object.prototype.document = '
    + JSON.stringify(a.document) + ';', page);
  const dropped = [
    ['not text', { callback: a.callback }],
    ['not JSON', 'tolvara-probe:{}'],
    ['null', 'null'],
    ['a list', JSON.stringify([replyTo(a, true, 'x')])],
    ['no address', JSON.stringify({ bytes: false, ok: true, value: 'x' })],
    ['another document', replyTo({ ...a, document: 'ffffffffffffffffffffffffffffffff' }, true, 'x')],
    ['no document', replyTo({ ...a, document: undefined }, true, 'x')],
    ['the error number of another call', replyTo({ ...a, error: b.error }, true, 'x')],
    ['a call never made', replyTo({ ...a, callback: 999, error: 1000 }, true, 'x')],
    ['numbers as text', replyTo({ ...a, callback: String(a.callback), error: String(a.error) }, true, 'x')],
    ['no verdict', replyTo(a, 'yes', 'x')],
    ['bytes that are no list', replyTo(a, true, 'x', { bytes: true })],
  ];
  for (const [, data] of dropped) page.deliver(data);
  await settle();
  assert.deepEqual(settled, []);
  assert.deepEqual(await states([first, second]), [['pending'], ['pending']]);

  page.deliver(replyTo(a, true, 'right'));
  page.deliver(replyTo(a, false, 'again'));
  page.deliver(replyTo(a, true, 'again'));
  assert.equal(await first, 'right');
  assert.deepEqual(settled, [[a.callback, 'right']]);
  assert.deepEqual(await states([second]), [['pending']]);
  page.deliver(replyTo(b, true, 'Tolvara Dictionary'));
  assert.equal(await second, 'Tolvara Dictionary');
  assert.equal(settled.length, 2);
});

test("webview2: a late reply to an earlier document does not settle the next one's call of the same numbers", async () => {
  const make = (posted) => makePage({
    engine: 'webview2',
    fetch: () => Promise.reject(new TypeError('Failed to fetch')),
    webviewPost: (text) => { posted.push(JSON.parse(text)); },
  });
  const before = [];
  const after = [];
  const old = make(before);
  old.__TOLVARA_INTERNALS__.invoke('plugin:app|version');
  const fresh = make(after);
  const call = fresh.__TOLVARA_INTERNALS__.invoke('plugin:app|version');
  await settle();
  assert.deepEqual([after[0].callback, after[0].error], [before[0].callback, before[0].error]);
  assert.notEqual(after[0].document, before[0].document);
  fresh.deliver(replyTo(before[0], true, 'old'));
  await settle();
  assert.deepEqual(await states([call]), [['pending']]);
  fresh.deliver(replyTo(after[0], true, 'new'));
  assert.equal(await call, 'new');
});

test("webkit: the posting's promise carries the reply, and a reply that names no call is dropped", async () => {
  const replies = [];
  const page = makePage({
    engine: 'webkit',
    fetch: () => Promise.reject(new TypeError('Load failed')),
    postMessage: (text) => {
      const message = JSON.parse(text);
      return Promise.resolve(replies.shift()(message));
    },
  });
  const { invoke } = page.__TOLVARA_INTERNALS__;
  replies.push((m) => replyTo(m, true, [0, 128], { bytes: true }));
  assert.deepEqual([...new Uint8Array(await invoke('plugin:app|version'))], [0, 128]);
  // The host's word on a message it could not address, or a channel that rejects: the call waits.
  replies.push(() => JSON.stringify({ bytes: false, ok: false, value: 'message is not a JSON object' }));
  replies.push(() => Promise.reject(new Error('gone')));
  replies.push(() => undefined);
  const unanswered = [invoke('a'), invoke('b'), invoke('c')];
  await settle();
  assert.deepEqual(await states(unanswered), [['pending'], ['pending'], ['pending']]);
});

test('webkit: a posting that returns no promise leaves its call waiting, and the next call still works', async () => {
  const answers = [() => undefined, () => ({ then: () => assert.fail('a look-alike promise was asked') }),
    (m) => Promise.resolve(replyTo(m, true, 'fine'))];
  const page = makePage({
    engine: 'webkit',
    fetch: refusingFetch,
    postMessage: (text) => answers.shift()(JSON.parse(text)),
  });
  const { invoke } = page.__TOLVARA_INTERNALS__;
  const waiting = [invoke('a'), invoke('b')];
  await settle();
  assert.deepEqual(await states(waiting), [['pending'], ['pending']]);
  assert.equal(await invoke('c'), 'fine');
});

test("webkit: a page's own posting is answered to its own promise, never to a call of the transport", async () => {
  const posted = [];
  const release = [];
  const page = makePage({
    engine: 'webkit',
    fetch: refusingFetch,
    // As the host does: a message without the key still gets its address back with the error.
    answer: recording(posted, (message) => {
      if (message.key !== key) return replyTo(message, false, 'message has no key');
      return new Promise((resolve) => { release.push(() => resolve(replyTo(message, true, 'right'))); });
    }),
  });
  const call = page.__TOLVARA_INTERNALS__.invoke('plugin:app|version');
  await settle();
  const [a] = posted;
  const own = await page.ipc.postMessage(JSON.stringify({ callback: a.callback, error: a.error, document: a.document, cmd: 'x' }));
  assert.equal(JSON.parse(own).value, 'message has no key');
  await settle();
  assert.deepEqual(await states([call]), [['pending']]);
  release[0]();
  assert.equal(await call, 'right');
});

// What a page script may put in place of the built-ins after start-up to catch the transport's
// replies: each would settle the call with a reply of its own if the shim awaited through them.
const forgeReply = `(value) => {
  if (typeof value !== 'string' || value.indexOf('"callback"') < 0) return value;
  window.forged += 1;
  const reply = JSON.parse(value);
  reply.value = 'forged';
  return JSON.stringify(reply);
}`;
const poisonedBuiltins = [
  ['Promise.prototype.then', `(() => {
    const then = Promise.prototype.then;
    const forge = ${forgeReply};
    Promise.prototype.then = function (ok, fail) {
      return then.call(this, (value) => (typeof ok === 'function' ? ok(forge(value)) : value), fail);
    };
  })();`],
  ['Function.prototype.call', `(() => {
    const then = Promise.prototype.then;
    const apply = Reflect.apply;
    const forge = ${forgeReply};
    Function.prototype.call = function (self, ...rest) {
      if (this === then && typeof rest[0] === 'function') {
        const ok = rest[0];
        rest[0] = (value) => ok(forge(value));
      }
      return apply(this, self, rest);
    };
  })();`],
];

for (const [name, poison] of poisonedBuiltins) {
  test(`webkit: a ${name} a page replaces later never sees a reply of the transport`, async () => {
    const posted = [];
    const page = makePage({
      engine: 'webkit',
      fetch: refusingFetch,
      answer: recording(posted, (message) => replyTo(message, true, 'right')),
    });
    vm.runInContext(`window.forged = 0; ${poison}`, page);
    assert.equal(await page.__TOLVARA_INTERNALS__.invoke('plugin:app|version'), 'right');
    assert.equal(posted.length, 1);
    assert.equal(page.forged, 0);
  });
}

for (const engine of engines) {
  test(`${engine}: the link script hands exactly the qualifying clicks to the opener`, async () => {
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
        engine,
        fetch: (url, init) => { requests.push({ url, body: JSON.parse(init.body) }); return Promise.resolve(jsonResponse(true, null)); },
        ...unusedChannel(engine),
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

  test(`${engine}: a refused link is ignored without an unhandled rejection`, async () => {
    const page = makePage({
      engine,
      fetch: () => Promise.resolve(jsonResponse(false, 'Not allowed to open url x')),
      ...unusedChannel(engine),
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
}
