// The fix strip on a History row's second line: the dictionary rules that
// fired and how often, whether a snippet fired (and which), and how much
// Cleanup tidied. It reads the row's recorded fixes and guesses nothing.
// Every string is set as text.
import type { FixSummaryView, HistoryEntryView } from "./history-row.js";

export const SHOWN_CORRECTIONS = 2;

export interface FixPlan {
  corrections: { from: string; to: string; count: number }[];
  hidden: number;
  total: number;
  snippets: number;
  named: { trigger: string; count: number }[];
  tidied: number;
}

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export function fixPlan(fixes: FixSummaryView | null | undefined, expanded: boolean): FixPlan | null {
  if (!fixes) return null;
  const all = (Array.isArray(fixes.corrections) ? fixes.corrections : []).filter(
    (c) => c && typeof c.from === "string" && typeof c.to === "string",
  );
  const named = (Array.isArray(fixes.snippets_fired) ? fixes.snippets_fired : [])
    .filter((s) => s && typeof s.trigger === "string" && s.trigger !== "")
    .map((s) => ({ trigger: s.trigger, count: count(s.count) }));
  const snippets = Math.max(count(fixes.snippets), named.reduce((a, s) => a + s.count, 0));
  const tidied = count(fixes.tidied);
  if (all.length === 0 && snippets === 0 && tidied === 0) return null;
  const shown = expanded ? all : all.slice(0, SHOWN_CORRECTIONS);
  return { corrections: shown, hidden: all.length - shown.length, total: all.length, snippets, named, tidied };
}

const times = (n: number) => (n === 1 ? "once" : `${n} times`);

export const correctionName = (c: { from: string; to: string; count: number }) =>
  `Dictionary replaced “${c.from}” with “${c.to}”, ${times(Math.max(1, count(c.count)))}`;

export const snippetChipText = (n: number) => (n > 1 ? `Snippet ×${n}` : "Snippet");
export const snippetChipName = (n: number) => (n > 1 ? `${n} snippets expanded` : "A snippet expanded");

export function namedSnippetText(named: readonly { trigger: string; count: number }[]): string {
  const names = named.map((s) => (s.count > 1 ? `${s.trigger} ×${s.count}` : s.trigger)).join(", ");
  return `${named.length === 1 ? "Snippet" : "Snippets"}: ${names}`;
}

export function namedSnippetName(named: readonly { trigger: string; count: number }[]): string {
  const said = named.map((s) => `“${s.trigger}”` + (s.count > 1 ? `, ${s.count} times` : "")).join("; ");
  return named.length === 1 ? `Snippet ${said} expanded` : `Snippets expanded: ${said}`;
}

export const tidiedName = (n: number) => `Cleanup removed ${n} ${n === 1 ? "filler word or backtrack" : "filler words or backtracks"}`;

// Rows whose strip shows every correction, and rows whose snippet chip names
// its triggers; kept outside the page's elements so a repaint keeps them.
export const expandedRows = new Set<string>();
export const namingRows = new Set<string>();

export function pruneFixSets(ids: Iterable<string>): void {
  const keep = new Set(ids);
  for (const set of [expandedRows, namingRows]) for (const id of [...set]) if (!keep.has(id)) set.delete(id);
}

export interface StripOptions {
  // Opens a named snippet's card; without it the names are not links.
  openSnippet?: (trigger: string, link: HTMLElement) => void;
}

function make<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function renderFixStrip(doc: Document, row: HistoryEntryView, options: StripOptions = {}): HTMLElement | null {
  const plan = fixPlan(row.fixes, expandedRows.has(row.id));
  if (!plan) return null;
  const strip = make(doc, "span", "fix-strip");
  strip.dataset.entryId = row.id;
  strip.setAttribute("role", "list");
  strip.setAttribute("aria-label", "What your rules changed");
  const item = (el: HTMLElement) => {
    const wrap = make(doc, "span", "fix-item");
    wrap.setAttribute("role", "listitem");
    wrap.append(el);
    strip.append(wrap);
    return el;
  };
  const repaint = (focus: string) => {
    const fresh = renderFixStrip(doc, row, options);
    if (!fresh) return;
    strip.replaceWith(fresh);
    fresh.querySelector<HTMLElement>(focus)?.focus();
  };

  for (const c of plan.corrections) {
    const chip = make(doc, "span", "fix-chip fix-correction");
    chip.setAttribute("role", "img");
    chip.setAttribute("aria-label", correctionName(c));
    chip.title = correctionName(c);
    chip.append(make(doc, "span", "fix-from", c.from), make(doc, "span", "fix-arrow", " → "), make(doc, "span", "fix-to", c.to));
    if (count(c.count) > 1) chip.append(make(doc, "span", "fix-count", ` ×${count(c.count)}`));
    item(chip);
  }
  if (plan.total > SHOWN_CORRECTIONS) {
    const expanded = expandedRows.has(row.id);
    const more = make(doc, "button", "fix-chip fix-more", expanded ? "Show fewer" : `+${plan.hidden} more`);
    more.type = "button";
    more.setAttribute(
      "aria-label",
      expanded ? "Show fewer dictionary corrections" : `Show ${plan.hidden} more dictionary ${plan.hidden === 1 ? "correction" : "corrections"}`,
    );
    more.setAttribute("aria-expanded", String(expanded));
    more.addEventListener("click", (event) => {
      event.stopPropagation();
      if (expandedRows.has(row.id)) expandedRows.delete(row.id);
      else expandedRows.add(row.id);
      repaint(".fix-more");
    });
    item(more);
  }
  if (plan.snippets > 0) {
    if (plan.named.length === 0) {
      const chip = make(doc, "span", "fix-chip fix-snippet", snippetChipText(plan.snippets));
      chip.setAttribute("role", "img");
      chip.setAttribute("aria-label", snippetChipName(plan.snippets));
      item(chip);
    } else {
      const naming = namingRows.has(row.id);
      const chip = make(doc, "button", "fix-chip fix-snippet");
      chip.type = "button";
      chip.textContent = naming ? `${namedSnippetText(plan.named)} ▴` : `${snippetChipText(plan.snippets)} ▾`;
      chip.setAttribute("aria-label", naming ? namedSnippetName(plan.named) : `${snippetChipName(plan.snippets)}. Show which`);
      chip.setAttribute("aria-expanded", String(naming));
      chip.addEventListener("click", (event) => {
        event.stopPropagation();
        if (namingRows.has(row.id)) namingRows.delete(row.id);
        else namingRows.add(row.id);
        repaint(".fix-snippet");
      });
      item(chip);
      if (naming && options.openSnippet) {
        for (const s of plan.named) {
          const link = make(doc, "button", "fix-snippet-link", plan.named.length === 1 ? "→" : `→ ${s.trigger}`);
          link.type = "button";
          link.dataset.trigger = s.trigger;
          link.title = `Show the snippet “${s.trigger}”`;
          link.setAttribute("aria-label", `Show the snippet “${s.trigger}”`);
          const open = options.openSnippet;
          link.addEventListener("click", (event) => {
            event.stopPropagation();
            open(s.trigger, link);
          });
          item(link);
        }
      }
    }
  }
  if (plan.tidied > 0) {
    const chip = make(doc, "span", "fix-chip fix-tidied", `${plan.tidied} tidied`);
    chip.setAttribute("role", "img");
    chip.setAttribute("aria-label", tidiedName(plan.tidied));
    item(chip);
  }
  return strip;
}
