// The global-shortcut plugin's interface: system-wide chords.
(() => {
  'use strict';
  const shell = window.__ZIDIVAR__;
  if (!shell || shell.globalShortcut) return;
  const call = (op, args) => shell.core.invoke('plugin:global-shortcut|' + op, args);
  shell.globalShortcut = Object.freeze({
    register: (shortcut) => call('register', { shortcut: String(shortcut) }),
    unregister: (shortcut) => call('unregister', { shortcut: String(shortcut) }),
    isRegistered: (shortcut) => call('is_registered', { shortcut: String(shortcut) }),
  });
})();
