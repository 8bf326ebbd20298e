// Before first paint: restore the collapsed sidebar, so the window never
// flashes a wide rail. Only the exact word "collapsed" collapses it.
(function () {
  'use strict';
  try {
    if (window.localStorage.getItem('zemo-sidebar') === 'collapsed') {
      document.documentElement.setAttribute('data-sidebar', 'collapsed');
    }
  } catch (e) {
    // Unreadable storage leaves the rail expanded.
  }
})();
