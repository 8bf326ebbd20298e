// What both note surfaces share around a note: the rail that folds, and the
// two-step Delete control, whose decision is one rule for both.

// ---- the rail ----

export const RAIL_KEY_PREFIX = "zemo-note-rail-";
export type RailSurface = "note" | "main";

// Only a stored "collapsed" folds the rail; anything else leaves it open.
export function storedRailCollapsed(storage: Pick<Storage, "getItem"> | null, surface: RailSurface): boolean {
  try {
    return storage?.getItem(RAIL_KEY_PREFIX + surface) === "collapsed";
  } catch {
    return false;
  }
}

export function storeRailCollapsed(storage: Pick<Storage, "setItem"> | null, surface: RailSurface, collapsed: boolean): void {
  try {
    storage?.setItem(RAIL_KEY_PREFIX + surface, collapsed ? "collapsed" : "expanded");
  } catch {
    // Presentation only: a store that refuses leaves the rail as it is now.
  }
}

export function railToggleWords(collapsed: boolean): string {
  return collapsed ? "Show the notes list" : "Hide the notes list";
}

// Paints the toggle and the layout class; the toggle stores on every press.
export function wireRail(doc: Document, surface: RailSurface, toggle: HTMLElement | null, storage: Storage | null): {
  collapsed(): boolean;
  set(collapsed: boolean, store: boolean): void;
} {
  const root = doc.documentElement;
  const paint = (collapsed: boolean) => {
    root.classList.toggle("rail-collapsed", collapsed);
    if (toggle) {
      const words = railToggleWords(collapsed);
      toggle.setAttribute("aria-label", words);
      toggle.title = words;
      toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
    }
  };
  paint(root.classList.contains("rail-collapsed") || storedRailCollapsed(storage, surface));
  const api = {
    collapsed: () => root.classList.contains("rail-collapsed"),
    set(collapsed: boolean, store: boolean) {
      paint(collapsed);
      if (store) storeRailCollapsed(storage, surface, collapsed);
    },
  };
  toggle?.addEventListener("click", () => api.set(!api.collapsed(), true));
  return api;
}

// ---- the Delete control ----

export type DeleteDecision = "ignore" | "arm" | "disarm" | "confirm";

export interface DeleteSituation {
  onScreen: string | null; // the note the control belongs to
  armedFor: string | null;
  deleting: boolean; // a deletion of the note on screen runs
  clicks: number | undefined; // 0 for a keyboard press; none counts as 1
}

export function deleteDecision(s: DeleteSituation): DeleteDecision {
  if (s.onScreen === null) return "ignore";
  if (s.deleting) return "ignore";
  if (s.armedFor === null) return "arm";
  if (s.armedFor !== s.onScreen) return "disarm";
  // One double click must not arm and confirm.
  if ((s.clicks ?? 1) > 1) return "ignore";
  return "confirm";
}

export interface DeleteWords {
  label: string;
  tooltip: string;
}

export function deleteControlWords(state: { deleting: boolean; armed: boolean; failed: boolean }): DeleteWords {
  if (state.deleting) return { label: "Deleting…", tooltip: "Deleting this note…" };
  if (state.armed) return { label: "Delete? Click again", tooltip: "Click again to delete this note" };
  if (state.failed) {
    return {
      label: "Retry delete",
      tooltip: "This note's text is still in your notes folder — try deleting it again",
    };
  }
  return { label: "Delete note", tooltip: "Delete this note" };
}

export function pinControlWords(pinned: boolean): DeleteWords {
  return pinned
    ? { label: "Unpin note", tooltip: "Stop keeping this note at the top of the list" }
    : { label: "Pin note", tooltip: "Keep this note at the top of the list" };
}

// ---- bulk deletion words ----

const grouped = (n: number) => n.toLocaleString("en-US");
export const countPhrase = (n: number) => `${grouped(n)} ${n === 1 ? "note" : "notes"}`;

export function tickSummary(ticked: number): string {
  return ticked === 0 ? "Tick the notes to delete" : `${countPhrase(ticked)} selected`;
}

export function bulkQuestion(count: number, hidden: number): string {
  return `Delete ${countPhrase(count)}${hidden > 0 ? `, including ${grouped(hidden)} hidden by your search` : ""}?`;
}

export function bulkDetail(titles: readonly string[]): string {
  const q = (t: string) => `“${t}”`;
  let named: string;
  if (titles.length === 1) named = q(titles[0]);
  else if (titles.length <= 3) named = titles.slice(0, -1).map(q).join(", ") + " and " + q(titles[titles.length - 1]);
  else named = titles.slice(0, 3).map(q).join(", ") + " and " + grouped(titles.length - 3) + " more";
  return `${named} will be removed from the notes folder. This can’t be undone.`;
}

export const bulkAction = (count: number) => `Delete ${grouped(count)}`;

export interface BulkFailure {
  title: string;
  reason: string;
}

export function bulkResult(deleted: number, failures: readonly BulkFailure[]): { done: string | null; heading: string | null; lines: string[] } {
  const done = deleted > 0 || failures.length === 0 ? `Deleted ${countPhrase(deleted)}.` : null;
  if (failures.length === 0) return { done, heading: null, lines: [] };
  return {
    done,
    heading: `${countPhrase(failures.length)} couldn't be deleted:`,
    lines: failures.map((f) => `“${f.title}”: ${f.reason}`),
  };
}
