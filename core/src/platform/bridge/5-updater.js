// The updater plugin's interface. No window holds a grant for it: updates run
// only through the program's own commands.
(() => {
  'use strict';
  const shell = window.__ZIDIVAR__;
  if (!shell || shell.updater) return;
  const call = (op, args) => shell.core.invoke('plugin:updater|' + op, args || {});
  shell.updater = Object.freeze({
    check: () => call('check'),
    download: () => call('download'),
    install: () => call('install'),
    downloadAndInstall: () => call('download_and_install'),
  });
})();
