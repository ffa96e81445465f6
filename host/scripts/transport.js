// How one command call leaves the page: a POST to the command channel carrying the callback
// numbers and the per-process key; after one failed request, the message channel for good.
// The key lives only in this closure.
(function () {
  'use strict';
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

  function viaMessage(cmd, payload, callback, error) {
    var bytes = isBytes(payload);
    var message = stringify({
      cmd: cmd,
      callback: callback,
      error: error,
      key: key,
      bytes: bytes,
      payload: bytes ? byteList(payload) : payload
    });
    var sent;
    try {
      sent = window.ipc.postMessage(message);
    } catch (e) {
      settle(callback, error, false, String(e && e.message));
      return;
    }
    Promise.resolve(sent).then(function (text) {
      if (typeof text !== 'string') return;
      var reply = parse(text);
      var value = reply.bytes ? new Uint8Array(reply.value).buffer : reply.value;
      settle(callback, error, reply.ok, value);
    });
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
