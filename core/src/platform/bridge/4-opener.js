// The opener plugin's interface, and its own click listener: a primary click
// on a link meant for a new window (target "_blank", or Ctrl or Shift held)
// goes to the user's browser or mail client instead, unless the page has
// already handled the click. It listens on the window, after the page's own
// document listeners, so a link is handed over once.
(() => {
  'use strict';
  const shell = window.__ZIDIVAR__;
  if (!shell || shell.opener) return;
  const openUrl = (url) => shell.core.invoke('plugin:opener|open_url', { url: String(url) });
  shell.opener = Object.freeze({ openUrl });
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!anchor) return;
    if (anchor.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    // The address as written: the opener's lists match it exactly.
    const href = anchor.getAttribute('href');
    if (!schemes.some((scheme) => href.toLowerCase().startsWith(scheme))) return;
    event.preventDefault();
    openUrl(href).catch(() => {});
  });
})();
