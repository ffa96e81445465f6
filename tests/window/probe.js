// Test-only: lets the window tests ask the page questions. Runs after the program's own start-up
// scripts. Answers go out through the message channel with a prefix the test build intercepts.
(() => {
  'use strict';
  // WebKit's own channel even beside the WebView2 stand-in, which counts only the program's traffic.
  const handler = window.webkit.messageHandlers.ipc;
  const send = (message) => handler.postMessage('tolvara-probe:' + JSON.stringify(message));
  Object.defineProperty(window, '__tolvaraProbe', {
    value: Object.freeze({
      // Evaluates fn (sync or async) and sends {id, value} or {id, error}.
      ask(id, fn) {
        Promise.resolve()
          .then(fn)
          .then((value) => send({ id, value: value === undefined ? null : value }),
                (error) => send({ id, error: String(error) + (error && error.stack ? ' at ' + error.stack : '') }));
      },
    }),
  });
  addEventListener('load', () => send({ event: 'load', url: location.href }));
})();
