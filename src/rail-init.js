// Before first paint: fold the notes rail when it was left folded, so it does
// not flash open. Only a stored "collapsed" folds it.
(function () {
  'use strict';
  var surface = document.documentElement.getAttribute('data-rail-surface');
  if (!surface) return;
  try {
    if (window.localStorage.getItem('zemo-note-rail-' + surface) === 'collapsed') {
      document.documentElement.classList.add('rail-collapsed');
    }
  } catch (e) {
    // An unreadable store leaves the rail open.
  }
})();
