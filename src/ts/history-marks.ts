// Where a row's dictionary replacements and snippet expansions sit in its
// typed text, in text order, never overlapping. Marks that no longer hold
// what their rule wrote are dropped.
import type { FixSummaryView } from "./history-row.js";

export interface MarkPlan {
  start: number;
  end: number;
  kind: "dictionary" | "snippet";
  pair: number;
  from: string;
  to: string;
}

export function planAllMarks(text: string, fixes: FixSummaryView | null | undefined): MarkPlan[] {
  if (!fixes) return [];
  const candidates: MarkPlan[] = [];
  const inBounds = (s: unknown, e: unknown): s is number =>
    Number.isInteger(s) && Number.isInteger(e) && (s as number) >= 0 && (s as number) < (e as number) && (e as number) <= text.length;
  let lastEnd = 0;
  const isIndex = (p: unknown): p is number => Number.isInteger(p) && (p as number) >= 0;
  for (const m of Array.isArray(fixes.marks) ? fixes.marks : []) {
    if (!m || !isIndex(m.pair)) continue;
    const rule = fixes.corrections?.[m.pair];
    if (!rule || typeof rule.to !== "string" || !inBounds(m.start, m.end) || m.start < lastEnd) continue;
    if (text.slice(m.start, m.end) !== rule.to) continue;
    candidates.push({ start: m.start, end: m.end, kind: "dictionary", pair: m.pair, from: rule.from, to: rule.to });
    lastEnd = m.end;
  }
  lastEnd = 0;
  for (const m of Array.isArray(fixes.snippet_marks) ? fixes.snippet_marks : []) {
    if (!m || !isIndex(m.pair)) continue;
    const fired = fixes.snippets_fired?.[m.pair];
    if (!fired || typeof fired.trigger !== "string" || fired.trigger === "") continue;
    if (!inBounds(m.start, m.end) || m.start < lastEnd) continue;
    candidates.push({ start: m.start, end: m.end, kind: "snippet", pair: m.pair, from: fired.trigger, to: "" });
    lastEnd = m.end;
  }
  candidates.sort((x, y) => x.start - y.start);
  const out: MarkPlan[] = [];
  for (const c of candidates) {
    const prev = out[out.length - 1];
    if (prev && c.start < prev.end) continue;
    out.push(c);
  }
  return out;
}
