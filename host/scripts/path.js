// The platform's path separator and path-list delimiter for page scripts.
(function () {
  'use strict';
  Object.defineProperty(window, '__TOLVARA_PATH_INTERNALS__', {
    value: Object.freeze({ sep: __TOLVARA_PATH_SEP__, delimiter: __TOLVARA_PATH_DELIMITER__ }),
    writable: false,
    configurable: false
  });
})();
