// How one command call leaves the page: a POST to the command channel carrying the callback
// numbers and the per-process key; after one failed request, the message channel for good, whose
// replies come back naming their call. The key and the calls waiting for a reply live only in this
// closure.
(function () {
  'use strict';
  // The message channel's poster and its replies, claimed from the shim first, before any page
  // script runs and can try to: whoever claims first is the only one that gets replies.
  var claim = window.__TOLVARA_TAKE_CHANNEL__;
  var sendMessage = typeof claim === 'function' ? claim(receive) : null;
  var key = __TOLVARA_IPC_KEY__;
  var channelUrl = __TOLVARA_IPC_URL__;
  var internals = window.__TOLVARA_INTERNALS__;
  var nativeFetch = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var useMessages = false;

  function isBytes(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
  }

  function byteList(payload) {
    var view = payload instanceof ArrayBuffer
      ? new Uint8Array(payload)
      : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return Array.prototype.slice.call(view);
  }

  function settle(callback, error, ok, value) {
    internals.runCallback(ok ? callback : error, value);
  }

  // Replies through the message channel name their call: its two callback numbers and this
  // document's tag. An engine may hand a reply to whichever document of the view is loaded when it
  // comes, so the tag keeps a late reply to the document before this one from settling a call here
  // that happens to have the same numbers. The tag is no secret; the key is.
  var documentTag = makeTag();
  // Calls sent as messages and not answered yet: callback number to error number. No prototype, so
  // nothing a page script puts on Object.prototype can make a number look as if it were waiting.
  var waiting = Object.create(null);
  var isArray = Array.isArray;
  var ownDescriptor = Object.getOwnPropertyDescriptor;

  function makeTag() {
    var words = new Uint32Array(4);
    if (window.crypto && typeof window.crypto.getRandomValues === 'function') {
      window.crypto.getRandomValues(words);
    } else {
      for (var i = 0; i < words.length; i++) words[i] = Math.floor(Math.random() * 4294967296);
    }
    var tag = '';
    for (var j = 0; j < words.length; j++) tag += ('0000000' + words[j].toString(16)).slice(-8);
    return tag;
  }

  // Settles the call a reply names, once; anything else (another document's reply, a call already
  // answered or never made, text that is no reply) is dropped without a word.
  function receive(text) {
    if (typeof text !== 'string') return;
    var reply;
    try {
      reply = parse(text);
    } catch (e) {
      return;
    }
    if (reply === null || typeof reply !== 'object') return;
    if (own(reply, 'document') !== documentTag) return;
    var callback = own(reply, 'callback');
    var error = own(reply, 'error');
    if (typeof callback !== 'number' || typeof error !== 'number' || waiting[callback] !== error) return;
    var ok = own(reply, 'ok');
    var bytes = own(reply, 'bytes') === true;
    var value = own(reply, 'value');
    if (typeof ok !== 'boolean' || (bytes && !isArray(value))) return;
    delete waiting[callback];
    settle(callback, error, ok, bytes ? new Uint8Array(value).buffer : value);
  }

  // A field the reply itself carries; one inherited from a prototype a page script filled is none.
  function own(record, name) {
    var field = ownDescriptor(record, name);
    return field ? field.value : undefined;
  }

  function viaMessage(cmd, payload, callback, error) {
    var message;
    try {
      var bytes = isBytes(payload);
      // The address first: the host reads it even from a message it cannot read as a call.
      message = stringify({
        callback: callback,
        error: error,
        document: documentTag,
        cmd: cmd,
        key: key,
        bytes: bytes,
        payload: bytes ? byteList(payload) : payload
      });
    } catch (e) {
      settle(callback, error, false, String(e && e.message));
      return;
    }
    waiting[callback] = error;
    try {
      if (!sendMessage) throw new Error('no message channel');
      sendMessage(message);
    } catch (e) {
      delete waiting[callback];
      settle(callback, error, false, String(e && e.message));
    }
  }

  function viaChannel(cmd, payload, callback, error) {
    var bytes = isBytes(payload);
    nativeFetch(channelUrl + encodeURIComponent(cmd), {
      method: 'POST',
      body: bytes ? payload : stringify(payload),
      headers: {
        'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
        'X-Tolvara-Callback': String(callback),
        'X-Tolvara-Error': String(error),
        'X-Tolvara-Key': key
      }
    }).then(function (response) {
      var type = response.headers.get('Content-Type') || '';
      var body = type.indexOf('application/json') === 0 ? response.json() : response.arrayBuffer();
      return body.then(function (value) { settle(callback, error, response.ok, value); });
    }, function () {
      useMessages = true;
      viaMessage(cmd, payload, callback, error);
    });
  }

  Object.defineProperty(internals, 'postIpc', {
    value: function (cmd, payload, callback, error) {
      if (useMessages) {
        viaMessage(cmd, payload, callback, error);
      } else {
        viaChannel(cmd, payload, callback, error);
      }
    },
    writable: false,
    configurable: false
  });
})();
