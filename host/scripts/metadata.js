// The labels of the window and web view this document lives in.
(function () {
  'use strict';
  window.__TOLVARA_INTERNALS__.metadata = {
    currentWindow: { label: __TOLVARA_WINDOW_LABEL__ },
    currentWebview: { windowLabel: __TOLVARA_WINDOW_LABEL__, label: __TOLVARA_WEBVIEW_LABEL__ }
  };
})();
