// The message channel as the page sees it, on WebKitGTK: a frozen global `ipc` whose postMessage
// hands a text to the engine's script message handler and returns the handler's promise of the
// reply. The transport gets its own way to post, once, through a claim left on window until the
// transport takes it: replies to its postings reach only the transport's receiver, and replies to
// anyone else's postings only that caller's promise.
(function () {
  'use strict';
  var handlerName = __TOLVARA_MESSAGE_HANDLER__;
  // Taken now, before any page script runs: messages carry the key, so a page script that
  // replaces window.webkit later must not receive them.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[handlerName];
  var handlerPost = handler ? handler.postMessage.bind(handler) : null;
  // Called as thenOf(promise, ok, fail): neither `then` nor `call` is looked up when a reply is
  // awaited, so neither can be replaced by a page script to catch or forge one.
  var thenOf = Function.prototype.call.bind(Promise.prototype.then);
  var claimName = '__TOLVARA_TAKE_CHANNEL__';
  var claimed = false;

  function post(text) {
    if (!handlerPost) throw new Error('no message channel');
    return handlerPost(String(text));
  }

  function ignore() {}

  // Hands the transport a poster whose replies go to `receive`; the first caller gets it, nobody
  // after. The transport claims it before any page script runs, so a page never does.
  function claim(receive) {
    if (claimed || typeof receive !== 'function') return null;
    claimed = true;
    delete window[claimName];
    return function (text) {
      var sent = post(text);
      // The handler's own promise; then throws for anything else, which carries no reply.
      try {
        thenOf(sent, function (reply) { receive(reply); }, ignore);
      } catch (e) {
        // nothing to wait for
      }
    };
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
