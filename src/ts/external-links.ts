// Web and mail links open in the user's own browser or mail client; the web
// view itself never leaves the program's pages. One listener serves links
// added or re-pointed later.
import { commands } from "./ipc.js";

const OUTSIDE = /^(https?|mailto):/i;

function handle(event: MouseEvent): void {
  if (event.defaultPrevented) return;
  if (event.type === "auxclick" && event.button !== 1) return;
  const target = event.target instanceof Element ? event.target : null;
  const anchor = target?.closest<HTMLAnchorElement>("a[href]");
  const href = anchor?.getAttribute("href") ?? "";
  if (!anchor || !OUTSIDE.test(href)) return;
  event.preventDefault();
  const invoke = commands();
  if (!invoke) {
    console.warn("[links] not opened: no command interface");
    return;
  }
  invoke("plugin:opener|open_url", { url: href }).catch(() => console.warn(`[links] could not open ${href}`));
}

if (typeof document !== "undefined") {
  document.addEventListener("click", handle);
  document.addEventListener("auxclick", handle);
}
