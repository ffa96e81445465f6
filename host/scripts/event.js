// Removes a page-side event listener once the host has forgotten it.
(function () {
  'use strict';
  var internals = window.__TOLVARA_INTERNALS__;
  Object.defineProperty(window, '__TOLVARA_EVENT_PLUGIN_INTERNALS__', {
    value: Object.freeze({
      unregisterListener: function (event, eventId) {
        var handlers = internals.event.handlers;
        var handlerId = handlers.get(eventId);
        if (handlerId !== undefined) {
          internals.unregisterCallback(handlerId);
          handlers.delete(eventId);
        }
      }
    }),
    writable: false,
    configurable: false
  });
})();
