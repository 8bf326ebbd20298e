// The dialog plugin's interface: file and message dialogs shown by the shell.
(() => {
  'use strict';
  const shell = window.__ZIDIVAR__;
  if (!shell || shell.dialog) return;
  const call = (op, args) => shell.core.invoke('plugin:dialog|' + op, args);
  shell.dialog = Object.freeze({
    save: (options) => call('save', { options: options || {} }),
    open: (options) => call('open', { options: options || {} }),
    message: (text, options) => call('message', { message: String(text), options: options || {} }),
  });
})();
