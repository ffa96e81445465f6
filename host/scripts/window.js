// Window dragging from elements marked with data-tolvara-drag-region; a double click there
// toggles maximize.
(function () {
  'use strict';
  var attribute = 'data-tolvara-drag-region';
  function inRegion(event) {
    var target = event.target;
    return target instanceof Element && target.hasAttribute(attribute);
  }
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || !inRegion(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    window.__TOLVARA_INTERNALS__.invoke(command).catch(function () {});
  });
})();
