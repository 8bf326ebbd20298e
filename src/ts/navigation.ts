// The main window's page switching: sidebar links, in-window links between
// pages, and routes the core queues for the page to collect.
import { CMD_TAKE_PENDING_ROUTE, EV_NAVIGATE, commands, listen } from "./ipc.js";
import { focusLeavesWithPage } from "./text-focus.js";
import { whenParsed } from "./when-parsed.js";

export const CARD_FLASH_MS = 2400;
export const TAB_CLEANUP = "transforms";

type Switch = (page: string) => void;

let switchTo: Switch | null = null;
let pageIds = new Set<string>();
const shownListeners: Array<(page: string) => void> = [];
const flashTimers = new Map<string, ReturnType<typeof setTimeout>>();

export function navigateTo(page: string): boolean {
  if (!switchTo || !pageIds.has(page)) return false;
  switchTo(page);
  return true;
}

export function onPageShown(listener: (page: string) => void): void {
  shownListeners.push(listener);
}

export function pageShown(page: string): void {
  for (const listener of shownListeners) {
    try {
      listener(page);
    } catch {
      console.error("[navigation] a page-shown listener failed");
    }
  }
}

export function parseRoute(route: string): { tab: string; card: string | null } {
  const at = route.indexOf("#");
  if (at < 0) return { tab: route, card: null };
  const card = route.slice(at + 1);
  return { tab: route.slice(0, at), card: card === "" ? null : card };
}

export function revealCard(page: Element, cardId: string): boolean {
  const card = page.ownerDocument.getElementById(cardId);
  if (!card || !page.contains(card)) return false;
  card.classList.remove("card-flash");
  void (card as HTMLElement).offsetWidth; // restarts the highlight's animation
  card.classList.add("card-flash");
  card.scrollIntoView?.({ block: "start" });
  if (!card.hasAttribute("tabindex")) card.setAttribute("tabindex", "-1");
  (card as HTMLElement).focus({ preventScroll: true });
  const earlier = flashTimers.get(cardId);
  if (earlier !== undefined) clearTimeout(earlier);
  flashTimers.set(
    cardId,
    setTimeout(() => {
      card.classList.remove("card-flash");
      flashTimers.delete(cardId);
    }, CARD_FLASH_MS),
  );
  return true;
}

export function wireGotoLinks(root: ParentNode, navigate: (page: string) => boolean, scrollTop: () => void): number {
  const links = root.querySelectorAll<HTMLElement>("[data-goto-tab]");
  links.forEach((link) => {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      if (navigate(link.dataset.gotoTab ?? "")) scrollTop();
      else console.error("[navigation] a link named a page that does not exist");
    });
  });
  return links.length;
}

export function fadeEdges(scrollTop: number, clientHeight: number, scrollHeight: number): { top: boolean; bottom: boolean } {
  return { top: scrollTop > 1, bottom: scrollTop + clientHeight < scrollHeight - 1 };
}

export async function followPendingRoute(): Promise<void> {
  const invoke = commands();
  if (!invoke) return;
  let route: unknown;
  try {
    route = await invoke(CMD_TAKE_PENDING_ROUTE);
  } catch {
    console.error("[navigation] take_pending_route failed");
    return;
  }
  if (typeof route !== "string" || route === "") return;
  const { tab, card } = parseRoute(route);
  const page = document.getElementById(`${tab}-page`);
  if (!page || !pageIds.has(tab)) {
    console.error(`[navigation] route named an unknown page: ${tab}`);
    return;
  }
  navigateTo(tab);
  if (card !== null && !revealCard(page, card)) {
    console.error(`[navigation] route named a card not on its page: ${card}`);
  }
}

function updateFades(list: HTMLElement): void {
  const { top, bottom } = fadeEdges(list.scrollTop, list.clientHeight, list.scrollHeight);
  list.classList.toggle("fade-top", top);
  list.classList.toggle("fade-bottom", bottom);
}

let initialised = false;

export function initNavigation(): void {
  if (initialised) return;
  initialised = true;
  const links = Array.from(document.querySelectorAll<HTMLElement>(".sidebar-link[data-target-tab]"));
  const pages = Array.from(document.querySelectorAll<HTMLElement>(".tab-page"));
  if (links.length === 0 || pages.length === 0) return;

  document.querySelector<HTMLElement>(".sidebar-link.active")?.scrollIntoView?.({ block: "nearest" });

  const list = document.querySelector<HTMLElement>(".sidebar-nav");
  if (list) {
    updateFades(list);
    list.addEventListener("scroll", () => updateFades(list), { passive: true });
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => updateFades(list)).observe(list);
    document.fonts?.ready.then(() => updateFades(list)).catch(() => {});
  }

  const show: Switch = (page) => {
    for (const link of links) {
      const active = link.dataset.targetTab === page;
      link.classList.toggle("active", active);
      if (active) {
        link.setAttribute("aria-current", "page");
        link.scrollIntoView?.({ block: "nearest" });
      } else {
        link.removeAttribute("aria-current");
      }
    }
    const incoming = document.getElementById(`${page}-page`);
    const focused = document.activeElement as HTMLElement | null;
    // Its focus-out tells the core that no text field of this window has the keys.
    if (focused && focusLeavesWithPage(focused, pages, incoming)) focused.blur();
    for (const container of pages) container.classList.toggle("active", container === incoming);
    pageShown(page);
  };

  for (const link of links) {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      navigateTo(link.dataset.targetTab ?? "");
    });
  }

  pageIds = new Set(pages.map((page) => page.id.replace(/-page$/, "")));
  switchTo = show;

  const pane = document.querySelector<HTMLElement>(".content-pane");
  wireGotoLinks(document, navigateTo, () => pane?.scrollTo?.({ top: 0 }));

  void followPendingRoute();
  listen(EV_NAVIGATE, () => void followPendingRoute());
}

whenParsed(initNavigation);
