// Links meant to open elsewhere (target "_blank", or Ctrl/Shift held) with a web, mail or
// telephone address go to the desktop's default handler instead of the web view.
(function () {
  'use strict';
  var accepted = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        anchor = node;
        break;
      }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (accepted.indexOf(url.protocol) === -1) return;
    event.preventDefault();
    window.__TOLVARA_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
