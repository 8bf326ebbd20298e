// Before first paint: put the stored theme on the root element, so no window
// flashes the wrong one. Reads only local storage; "system" follows the OS.
(function () {
  'use strict';
  var choice = 'system';
  try {
    var stored = window.localStorage.getItem('zemo-theme');
    if (stored === 'light' || stored === 'dark' || stored === 'system') choice = stored;
  } catch (e) {
    choice = 'system';
  }
  var dark = choice === 'dark';
  if (choice === 'system') {
    try {
      dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch (e) {
      dark = false;
    }
  }
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
})();
