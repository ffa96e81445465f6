// Tells page scripts they run inside the application and creates the bridge object.
(function () {
  'use strict';
  Object.defineProperty(window, 'isTolvara', {
    value: true,
    writable: false,
    configurable: false,
    enumerable: true
  });
  if (!window.__TOLVARA_INTERNALS__) {
    Object.defineProperty(window, '__TOLVARA_INTERNALS__', {
      value: {},
      writable: false,
      configurable: false,
      enumerable: false
    });
  }
})();
