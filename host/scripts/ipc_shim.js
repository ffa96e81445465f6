// The message channel as the page sees it: a frozen global `ipc` whose postMessage hands a text to
// the engine. WebKitGTK answers through the promise it returns; WebView2 returns nothing and answers
// with a message event, which the transport script listens for.
(function () {
  'use strict';
  var handlerName = __TOLVARA_MESSAGE_HANDLER__;
  // Taken now, before any page script runs: messages carry the key, so a page script that
  // replaces window.webkit or window.chrome later must not receive them.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[handlerName];
  var webkitPost = handler ? handler.postMessage.bind(handler) : null;
  var webview = window.chrome && window.chrome.webview;
  var webviewPost = webview ? webview.postMessage.bind(webview) : null;
  // Each engine has only its own; WebView2's goes first so that a WebKit test can stand in for it.
  function post(text) {
    if (webviewPost) {
      webviewPost(String(text));
      return undefined;
    }
    if (webkitPost) return webkitPost(String(text));
    throw new Error('no message channel');
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: post }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
