// The message channel as the page sees it: a frozen global `ipc` whose postMessage hands a text to
// the engine. WebKitGTK answers through a promise; WebView2 answers with no value.
(function () {
  'use strict';
  var handlerName = __TOLVARA_MESSAGE_HANDLER__;
  function post(text) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[handlerName]) {
      return handlers[handlerName].postMessage(String(text));
    }
    if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(String(text));
      return undefined;
    }
    throw new Error('no message channel');
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: post }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
