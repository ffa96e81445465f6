// The message channel as the page sees it, on WebView2: a frozen global `ipc` whose postMessage
// hands a text to window.chrome.webview.postMessage. The host's replies arrive as message events
// on that object; the shim listens and hands each one's text to the transport's receiver, set once
// through a claim left on window until the transport takes it.
(function () {
  'use strict';
  // Taken now, before any page script runs: messages carry the key, so a page script that
  // replaces window.chrome later must not receive them, nor stand in for the replies.
  var webview = window.chrome && window.chrome.webview;
  var webviewPost = webview && typeof webview.postMessage === 'function' ? webview.postMessage.bind(webview) : null;
  var claimName = '__TOLVARA_TAKE_CHANNEL__';
  var receiver = null;

  function post(text) {
    if (!webviewPost) throw new Error('no message channel');
    webviewPost(String(text));
  }

  if (webview && typeof webview.addEventListener === 'function') {
    webview.addEventListener('message', function (event) {
      if (receiver) receiver(event && event.data);
    });
  }

  // Hands the transport the poster and routes every message event to `receive`; the first caller
  // gets it, nobody after. The transport claims it before any page script runs, so a page never does.
  function claim(receive) {
    if (receiver || typeof receive !== 'function') return null;
    receiver = receive;
    delete window[claimName];
    return post;
  }

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: post }),
    writable: false,
    configurable: false,
    enumerable: false
  });
  Object.defineProperty(window, claimName, {
    value: claim,
    writable: false,
    configurable: true,
    enumerable: false
  });
})();
