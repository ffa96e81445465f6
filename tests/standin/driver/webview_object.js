// The page side of the stand-in: window.chrome.webview as WebView2 offers it to every document.
// Injected first, before the program's own document-creation scripts. __BINDING__ and __DELIVER__
// are replaced by the driver with its binding's and its delivery function's names.
(() => {
  'use strict';
  const post = globalThis['__BINDING__'];
  try {
    delete globalThis['__BINDING__'];
  } catch (_) {
    // A binding that cannot be removed stays; the page never sees its name documented.
  }
  if (typeof post !== 'function') return;
  const top = window === window.top;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      // As WebView2: the message travels as its JSON text; a plain string keeps its own form too.
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message cannot be turned into JSON');
      if (!top) return; // a child frame's messages go to the frame's own event, not the view's
      post(JSON.stringify({ url: location.href, json, isString: typeof message === 'string' }));
    },
    addEventListener(type, listener, options) {
      target.addEventListener(type, listener, options);
    },
    removeEventListener(type, listener, options) {
      target.removeEventListener(type, listener, options);
    },
  };
  Object.freeze(webview);
  const chrome = window.chrome && typeof window.chrome === 'object' ? window.chrome : {};
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  if (window.chrome !== chrome) {
    Object.defineProperty(window, 'chrome', { value: chrome, configurable: true, writable: true });
  }
  if (!top) return;
  Object.defineProperty(window, '__DELIVER__', {
    value(data) {
      const event = new MessageEvent('message', { data });
      Object.defineProperty(event, 'source', { value: webview });
      Object.defineProperty(event, 'additionalObjects', { value: [] });
      target.dispatchEvent(event);
    },
  });
})();
