// Test-only: WebView2's message channel as a page sees it, laid over WebKitGTK's, so that the
// program's own scripts take the path they take on Windows. window.chrome.webview.postMessage
// returns nothing; each reply comes later as a 'message' event whose data is the text, in the
// order the host sent the replies. WebKit's window.webkit cannot be taken away, but with this on
// the probe's engine names WebView2's channel, so the program injects WebView2's shim, which never
// looks at window.webkit. Runs before the program's start-up scripts;
// window.__tolvaraWebView2Counts says how often the page posted and was answered here.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const events = new EventTarget();
  const counts = { posts: 0, events: 0 };
  const webview = Object.freeze({
    postMessage(text) {
      counts.posts += 1;
      post(String(text)).then((reply) => {
        if (typeof reply !== 'string') return;
        counts.events += 1;
        events.dispatchEvent(new MessageEvent('message', { data: reply }));
      }, () => {});
    },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  });
  Object.defineProperty(window, 'chrome', { value: Object.freeze({ webview }) });
  Object.defineProperty(window, '__tolvaraWebView2Counts', { value: counts });
})();
