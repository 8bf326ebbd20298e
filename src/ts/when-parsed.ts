// Runs a page script's set-up once the document is parsed: at once if it
// already is, else on the document-loaded event.
export function whenParsed(init: () => void): void {
  if (typeof document === "undefined") return;
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init, { once: true });
  else init();
}
