// The words of a History row that a dictionary rule or a snippet wrote, each
// painted as a link to that rule or snippet, together with the search's hits.
// Marks are [start, end) in UTF-16 units of the row's text; the plan keeps
// only those that still read what their rule wrote (history-marks).
import { planAllMarks, type MarkPlan } from "./history-marks.js";
import type { HistoryEntryView } from "./history-row.js";
import { EXCERPT_LEAD, EXCERPT_LENGTH, excerptAround, type Range } from "./search.js";

export type { MarkPlan };

export function planMarks(row: Pick<HistoryEntryView, "type" | "text" | "fixes">): MarkPlan[] {
  return row.type === "transcription" ? planAllMarks(row.text, row.fixes) : [];
}

export function markTooltip(mark: MarkPlan): string {
  return mark.kind === "dictionary"
    ? `Your dictionary changed “${mark.from}” to “${mark.to}”. Click to see the rule.`
    : `Your snippet “${mark.from}” wrote this. Click to see the snippet.`;
}

export function markName(mark: MarkPlan, words: string): string {
  return mark.kind === "dictionary"
    ? `${words} — changed by your dictionary from “${mark.from}”. Show the rule`
    : `${words} — from your snippet “${mark.from}”. Show the snippet`;
}

export interface Run {
  text: string;
  hit: boolean;
  // The index of the mark (in the row's plan) the run lies in, or null.
  mark: number | null;
}

interface Placed {
  start: number;
  end: number;
  index: number;
}

// The text cut at every mark and hit boundary.
export function markRuns(text: string, marks: readonly Placed[], hits: readonly Range[]): Run[] {
  const cuts = new Set<number>([0, text.length]);
  for (const m of marks) cuts.add(m.start).add(m.end);
  for (const [s, e] of hits) cuts.add(Math.max(0, Math.min(s, text.length))).add(Math.max(0, Math.min(e, text.length)));
  const points = [...cuts].sort((a, b) => a - b);
  const runs: Run[] = [];
  for (let k = 0; k + 1 < points.length; k += 1) {
    const [a, b] = [points[k], points[k + 1]];
    if (b <= a) continue;
    const mark = marks.find((m) => m.start <= a && b <= m.end);
    runs.push({ text: text.slice(a, b), hit: hits.some(([s, e]) => s <= a && b <= e), mark: mark ? mark.index : null });
  }
  return runs;
}

export interface Excerpted {
  text: string;
  marks: Placed[];
  hits: Range[];
  cutStart: boolean;
  cutEnd: boolean;
}

// The shown text: whole, or an excerpt around a late search hit with the
// marks moved into it (cut to it, dropped when nothing is left).
export function shownText(text: string, plan: readonly MarkPlan[], hits: readonly Range[]): Excerpted {
  const marks = plan.map((m, index) => ({ start: m.start, end: m.end, index }));
  if (hits.length === 0 || hits[0][1] <= EXCERPT_LENGTH) return { text, marks, hits: [...hits], cutStart: false, cutEnd: false };
  const ex = excerptAround(text, hits, EXCERPT_LEAD, EXCERPT_LENGTH);
  // The first hit is always inside the excerpt, which gives its offset.
  const start = hits[0][0] - (ex.ranges[0]?.[0] ?? 0);
  const end = start + ex.text.length;
  const moved = marks
    .map((m) => ({ start: Math.max(m.start, start) - start, end: Math.min(m.end, end) - start, index: m.index }))
    .filter((m) => m.end > m.start);
  return { text: ex.text, marks: moved, hits: ex.ranges, cutStart: ex.cutStart, cutEnd: ex.cutEnd };
}

export type MarkPress = (mark: MarkPlan, index: number, element: HTMLElement) => void;

// Writes the row's text with its marks and hits into `element`; text nodes
// only, never markup.
export function paintMarkedText(element: HTMLElement, row: Pick<HistoryEntryView, "type" | "text" | "fixes">, hits: readonly Range[], press: MarkPress | null): void {
  const doc = element.ownerDocument;
  const plan = press ? planMarks(row) : [];
  const shown = shownText(row.text, plan, hits);
  element.replaceChildren();
  if (shown.cutStart) element.append(doc.createTextNode("… "));
  let link: HTMLElement | null = null;
  let linkOf: number | null = null;
  const piece = (run: Run): Node => {
    if (!run.hit) return doc.createTextNode(run.text);
    const mark = doc.createElement("mark");
    mark.className = "search-hit";
    mark.textContent = run.text;
    return mark;
  };
  for (const run of markRuns(shown.text, shown.marks, shown.hits)) {
    if (run.mark === null) {
      link = null;
      linkOf = null;
      element.append(piece(run));
      continue;
    }
    if (link === null || linkOf !== run.mark) {
      const m = plan[run.mark];
      const index = run.mark;
      const words = row.text.slice(m.start, m.end);
      const made = doc.createElement("span");
      made.className = `history-mark mark-${m.kind}`;
      made.setAttribute("role", "link");
      made.tabIndex = 0;
      made.dataset.markIndex = String(index);
      made.title = markTooltip(m);
      made.setAttribute("aria-label", markName(m, words));
      const go = (event: Event) => {
        event.preventDefault();
        event.stopPropagation();
        press?.(m, index, made);
      };
      made.addEventListener("click", go);
      made.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") go(event);
      });
      element.append(made);
      link = made;
      linkOf = run.mark;
    }
    link.append(piece(run));
  }
  if (shown.cutEnd) element.append(doc.createTextNode(" …"));
}
