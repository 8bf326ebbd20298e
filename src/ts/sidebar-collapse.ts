// The sidebar's collapse button: the rail's width is a presentation choice
// kept in local storage, restored before first paint by shell-init.
import { whenParsed } from "./when-parsed.js";

export const SIDEBAR_KEY = "zemo-sidebar";

function collapsed(): boolean {
  return document.documentElement.getAttribute("data-sidebar") === "collapsed";
}

function mark(button: HTMLElement): void {
  const isCollapsed = collapsed();
  const name = isCollapsed ? "Expand the sidebar" : "Collapse the sidebar";
  button.setAttribute("aria-expanded", String(!isCollapsed));
  button.setAttribute("aria-label", name);
  button.title = name;
}

let initialised = false;

export function initSidebarCollapse(): void {
  if (initialised) return;
  initialised = true;
  const button = document.getElementById("sidebar-collapse");
  if (!button) return;
  mark(button);
  button.addEventListener("click", () => {
    const next = !collapsed();
    if (next) document.documentElement.setAttribute("data-sidebar", "collapsed");
    else document.documentElement.removeAttribute("data-sidebar");
    mark(button);
    try {
      localStorage.setItem(SIDEBAR_KEY, next ? "collapsed" : "expanded");
    } catch {
      // The choice still holds for this page's life.
    }
  });
}

whenParsed(initSidebarCollapse);
