// The call function `invoke`, the callback table behind it and the start of the event system.
(function () {
  'use strict';
  var internals = window.__TOLVARA_INTERNALS__;
  var callbacks = new Map();
  var nextId = 1;
  var eventHandlers = new Map();

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(value);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    var callback = callbacks.get(id);
    if (callback) callback(value);
  }

  function invoke(cmd, payload, options) {
    return new Promise(function (resolve, reject) {
      var error = 0;
      var callback = transformCallback(function (value) {
        unregisterCallback(error);
        resolve(value);
      }, true);
      error = transformCallback(function (reason) {
        unregisterCallback(callback);
        reject(reason);
      }, true);
      internals.postIpc(cmd, payload === undefined ? {} : payload, callback, error, options);
    });
  }

  // Listeners live natively by event id; the handler is a callback number the host calls with
  // { event, id, payload }.
  function listen(event, handler, target) {
    var handlerId = transformCallback(handler, false);
    return invoke('plugin:event|listen', {
      event: event,
      target: target || { kind: 'Any' },
      handler: handlerId
    }).then(function (eventId) {
      eventHandlers.set(eventId, handlerId);
      return function () { return unlisten(event, eventId); };
    });
  }

  function unlisten(event, eventId) {
    var handlerId = eventHandlers.get(eventId);
    if (handlerId !== undefined) {
      unregisterCallback(handlerId);
      eventHandlers.delete(eventId);
    }
    return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  internals.pattern = __TOLVARA_TRUST_PATTERN__;
  internals.transformCallback = transformCallback;
  internals.unregisterCallback = unregisterCallback;
  internals.runCallback = runCallback;
  internals.invoke = invoke;
  internals.event = { listen: listen, unlisten: unlisten, emit: emit, handlers: eventHandlers };
})();
