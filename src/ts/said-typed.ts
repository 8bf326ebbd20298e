// What you said next to what was typed: the heard words compared with the
// typed words, token by token, with a reason only where the row recorded
// one. Nothing here logs either text.
import { planAllMarks, type MarkPlan } from "./history-marks.js";
import type { FixSummaryView, HistoryEntryView } from "./history-row.js";

export const CHANGE_LINES_SHOWN = 6;
export const MAX_EDITS = 2000;

export interface Heard {
  heard: string;
  fillers: string[];
  backtracks: string[];
}

export type Why = { kind: "mark"; mark: MarkPlan; index: number } | { kind: "tidied" } | null;

export type Segment =
  | { kind: "same"; text: string }
  | { kind: "gone"; heard: string; why: Why }
  | { kind: "added"; typed: string; why: Why }
  | { kind: "changed"; heard: string; typed: string; why: Why };

export interface ChangeLine {
  heard: string;
  typed: string;
  why: Why;
  count: number;
}

const TOKEN = /\s+|[\p{L}\p{N}\p{M}]+(?:['’-][\p{L}\p{N}\p{M}]+)*|[\s\S]/gu;
const WORDISH = /[\p{L}\p{N}\p{M}]/u;

export function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

const isWhitespace = (t: string) => /^\s+$/.test(t);

function sameToken(x: string, y: string): boolean {
  if (x === y) return true;
  if (isWhitespace(x) || isWhitespace(y)) return false;
  return x.toLocaleLowerCase() === y.toLocaleLowerCase();
}

export type Step = { op: "keep"; a: number; b: number } | { op: "del"; a: number } | { op: "ins"; b: number };

// Myers' shortest edit script, giving up past MAX_EDITS. Each step keeps only
// the diagonals it reached, so memory grows with the edits, not the texts.
export function editScript(a: readonly string[], b: readonly string[], maxEdits: number = MAX_EDITS): Step[] | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(maxEdits, n + m);
  const frontiers: Int32Array[] = [];
  const at = (v: Int32Array, d: number, k: number) => v[k + d];
  for (let d = 0; d <= max; d += 1) {
    const v = new Int32Array(2 * d + 1);
    const prev = d > 0 ? frontiers[d - 1] : null;
    for (let k = -d; k <= d; k += 2) {
      let x: number;
      if (prev === null) x = 0;
      else if (k === -d || (k !== d && at(prev, d - 1, k - 1) < at(prev, d - 1, k + 1))) x = at(prev, d - 1, k + 1);
      else x = at(prev, d - 1, k - 1) + 1;
      let y = x - k;
      while (x < n && y < m && sameToken(a[x], b[y])) {
        x += 1;
        y += 1;
      }
      v[k + d] = x;
      if (x >= n && y >= m) {
        frontiers.push(v);
        return backtrack(frontiers, n, m);
      }
    }
    frontiers.push(v);
  }
  return null;
}

function backtrack(frontiers: Int32Array[], n: number, m: number): Step[] {
  const steps: Step[] = [];
  let x = n;
  let y = m;
  for (let d = frontiers.length - 1; d > 0; d -= 1) {
    const prev = frontiers[d - 1];
    const k = x - y;
    const at = (kk: number) => prev[kk + d - 1];
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const pk = down ? k + 1 : k - 1;
    const px = at(pk);
    const py = px - pk;
    while (x > (down ? px : px + 1) && y > (down ? py + 1 : py)) {
      x -= 1;
      y -= 1;
      steps.push({ op: "keep", a: x, b: y });
    }
    if (down) {
      y -= 1;
      steps.push({ op: "ins", b: y });
    } else {
      x -= 1;
      steps.push({ op: "del", a: x });
    }
  }
  while (x > 0 && y > 0) {
    x -= 1;
    y -= 1;
    steps.push({ op: "keep", a: x, b: y });
  }
  return steps.reverse();
}

export function norm(text: string): string {
  return text.toLocaleLowerCase().replace(/[^\p{L}\p{N}]+/gu, " ").trim();
}

export function wholeWordAt(text: string, phrase: string): number {
  if (phrase === "") return -1;
  const lt = text.toLocaleLowerCase();
  const lp = phrase.toLocaleLowerCase();
  if (lt.length !== text.length || lp.length !== phrase.length) return -1;
  for (let i = lt.indexOf(lp); i >= 0; i = lt.indexOf(lp, i + 1)) {
    const before = i > 0 ? lt[i - 1] : "";
    const after = lt[i + lp.length] ?? "";
    if (!WORDISH.test(before) && !WORDISH.test(after)) return i;
  }
  return -1;
}

export function tidiedWhy(stretch: string, fillers: readonly string[], backtracks: readonly string[]): Why {
  const words = norm(stretch);
  if (words === "") return null;
  if (fillers.length > 0) {
    let left = ` ${words} `;
    const entries = fillers.map(norm).filter((f) => f !== "").sort((p, q) => q.length - p.length);
    for (const entry of entries) {
      let before: string;
      do {
        before = left;
        left = left.replace(` ${entry} `, " ");
      } while (left !== before);
    }
    if (left.trim() === "") return { kind: "tidied" };
  }
  for (const phrase of backtracks.map(norm)) {
    if (phrase !== "" && (words === phrase || words.endsWith(" " + phrase))) return { kind: "tidied" };
  }
  return null;
}

interface Run {
  kind: "eq" | "case" | "chg";
  heard: string;
  typed: string;
}

const isRewrite = (r: Run) => r.kind === "chg" && r.heard !== "" && r.typed !== "";

export function compare(
  heard: string,
  typed: string,
  fixes: FixSummaryView | null | undefined,
  fillers: readonly string[],
  backtracks: readonly string[],
): Segment[] {
  const ta = tokens(heard);
  const tb = tokens(typed);
  // Run on the reversed lists, so of a phrase said twice the later saying is kept.
  const reversed = editScript([...ta].reverse(), [...tb].reverse());
  if (reversed === null) return [{ kind: "changed", heard, typed, why: null }];
  const steps: Step[] = reversed.reverse().map((s) =>
    s.op === "keep"
      ? { op: "keep", a: ta.length - 1 - s.a, b: tb.length - 1 - s.b }
      : s.op === "del"
        ? { op: "del", a: ta.length - 1 - s.a }
        : { op: "ins", b: tb.length - 1 - s.b },
  );

  const runs: Run[] = [];
  const add = (kind: Run["kind"], h: string, t: string) => {
    const last = runs[runs.length - 1];
    if (last && last.kind === kind && kind !== "case") {
      last.heard += h;
      last.typed += t;
    } else runs.push({ kind, heard: h, typed: t });
  };
  for (const s of steps) {
    if (s.op === "keep") {
      const h = ta[s.a];
      const t = tb[s.b];
      if (h === t) add("eq", h, t);
      else add("case", h, t);
    } else if (s.op === "del") add("chg", ta[s.a], "");
    else add("chg", "", tb[s.b]);
  }

  // A lone space between two changes joins them, unless both are rewrites.
  const folded: Run[] = [];
  for (let i = 0; i < runs.length; i += 1) {
    const r = runs[i];
    const prev = folded[folded.length - 1];
    const next = runs[i + 1];
    if (
      r.kind === "eq" &&
      isWhitespace(r.heard) &&
      prev?.kind === "chg" &&
      next?.kind === "chg" &&
      !(isRewrite(prev) && isRewrite(next))
    ) {
      prev.heard += r.heard + next.heard;
      prev.typed += r.typed + next.typed;
      i += 1;
      continue;
    }
    if (r.kind === "chg" && prev?.kind === "chg") {
      prev.heard += r.heard;
      prev.typed += r.typed;
      continue;
    }
    folded.push({ ...r });
  }

  // Whitespace both sides of a rewrite share goes back to the text around it.
  const spaced: Run[] = [];
  for (const r of folded) {
    if (!isRewrite(r)) {
      pushEq(spaced, r);
      continue;
    }
    const lead = sharedEdge(r.heard, r.typed, false);
    const trail = sharedEdge(r.heard.slice(lead.length), r.typed.slice(lead.length), true);
    if (lead) pushEq(spaced, { kind: "eq", heard: lead, typed: lead });
    spaced.push({
      kind: "chg",
      heard: r.heard.slice(lead.length, r.heard.length - trail.length),
      typed: r.typed.slice(lead.length, r.typed.length - trail.length),
    });
    if (trail) spaced.push({ kind: "eq", heard: trail, typed: trail });
  }

  const marks = planAllMarks(typed, fixes);
  // Each change with typed text takes the one mark that holds it whole.
  const items: { run: Run; mark: { mark: MarkPlan; index: number } | null }[] = [];
  let pos = 0;
  for (const r of spaced) {
    let mark: { mark: MarkPlan; index: number } | null = null;
    if (r.kind !== "eq" && r.typed !== "") {
      const start = pos;
      const end = pos + r.typed.length;
      const touching = marks
        .map((m, index) => ({ mark: m, index }))
        .filter(({ mark: m }) => m.start < Math.max(end, start + 1) && m.end > start);
      if (touching.length === 1 && touching[0].mark.start <= start && end <= touching[0].mark.end) mark = touching[0];
    }
    pos += r.typed.length;
    const last = items[items.length - 1];
    const gap = items[items.length - 2];
    // Two rewrites a space apart under one mark: the snippet wrote all of it.
    if (
      mark &&
      last?.run.kind === "eq" &&
      last.run.heard === " " &&
      gap?.mark &&
      gap.mark.index === mark.index &&
      isRewrite(gap.run) &&
      isRewrite(r)
    ) {
      gap.run = { kind: "chg", heard: gap.run.heard + " " + r.heard, typed: gap.run.typed + " " + r.typed };
      items.pop();
      continue;
    }
    items.push({ run: r, mark });
  }

  const segments: Segment[] = [];
  const same = (text: string) => {
    if (text === "") return;
    const last = segments[segments.length - 1];
    if (last?.kind === "same") last.text += text;
    else segments.push({ kind: "same", text });
  };
  const gone = (text: string) => {
    if (text !== "") segments.push({ kind: "gone", heard: text, why: tidiedWhy(text, fillers, backtracks) });
  };
  for (const { run: r, mark } of items) {
    if (r.kind === "eq") same(r.heard);
    else if (r.typed === "") gone(r.heard);
    else if (r.heard === "") segments.push({ kind: "added", typed: r.typed, why: null });
    else if (!mark) segments.push({ kind: "changed", heard: r.heard, typed: r.typed, why: null });
    else {
      const why: Why = { kind: "mark", mark: mark.mark, index: mark.index };
      if (norm(r.heard) === norm(mark.mark.from)) {
        segments.push({ kind: "changed", heard: r.heard, typed: r.typed, why });
        continue;
      }
      const at = wholeWordAt(r.heard, mark.mark.from);
      if (at < 0) {
        segments.push({ kind: "changed", heard: r.heard, typed: r.typed, why: null });
        continue;
      }
      // The words before the rule's own words were left out; the space right
      // before them is heard only, so it goes with them and both texts still
      // rebuild exactly.
      gone(r.heard.slice(0, at));
      let matchEnd = at + mark.mark.from.length;
      const rest = r.heard.slice(matchEnd);
      if (norm(rest) === "") matchEnd = r.heard.length;
      segments.push({ kind: "changed", heard: r.heard.slice(at, matchEnd), typed: r.typed, why });
      gone(r.heard.slice(matchEnd));
    }
  }
  return segments;
}

function pushEq(out: Run[], r: Run): void {
  const last = out[out.length - 1];
  if (r.kind === "eq" && last?.kind === "eq") {
    last.heard += r.heard;
    last.typed += r.typed;
  } else out.push({ ...r });
}

function sharedEdge(h: string, t: string, atEnd: boolean): string {
  let n = 0;
  const len = Math.min(h.length, t.length);
  while (n < len) {
    const ch = atEnd ? h[h.length - 1 - n] : h[n];
    const ct = atEnd ? t[t.length - 1 - n] : t[n];
    if (ch !== ct || !/\s/.test(ch)) break;
    n += 1;
  }
  // Never the whole side: a rewrite keeps at least one character each way.
  n = Math.min(n, h.length - 1, t.length - 1);
  if (n <= 0) return "";
  return atEnd ? h.slice(h.length - n) : h.slice(0, n);
}

// The 53-bit cyrb53 hash (public domain).
export function cyrb53(str: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < str.length; i += 1) {
    const ch = str.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

// Keyed by row id; the key is a hash of every input, so a repaint compares a
// row again only when one of them changed.
const memo = new Map<string, { key: number; segments: Segment[] | null }>();
let computed = 0;

export function comparisonsComputed(): number {
  return computed;
}

export function rowComparison(row: HistoryEntryView, heard: Heard | null | undefined): Segment[] | null {
  if (row.type !== "transcription" || row.unheard === true || !heard || heard.heard.trim() === "") {
    memo.delete(row.id);
    return null;
  }
  const key = cyrb53(JSON.stringify([row.text, heard.heard, heard.fillers, heard.backtracks, row.fixes ?? null]));
  const known = memo.get(row.id);
  if (known && known.key === key) return known.segments;
  computed += 1;
  const segments = compare(heard.heard, row.text, row.fixes, heard.fillers, heard.backtracks);
  const stored = changesIn(segments).length > 0 ? segments : null;
  memo.set(row.id, { key, segments: stored });
  return stored;
}

export function pruneComparisons(ids: Iterable<string>): void {
  const keep = new Set(ids);
  for (const id of memo.keys()) if (!keep.has(id)) memo.delete(id);
}

export function heardById(reply: unknown): Map<string, Heard> {
  const map = new Map<string, Heard>();
  if (!Array.isArray(reply)) return map;
  for (const v of reply) {
    if (!v || typeof v.id !== "string" || typeof v.heard !== "string") continue;
    const strings = (x: unknown) => (Array.isArray(x) ? x.filter((s): s is string => typeof s === "string") : []);
    map.set(v.id, { heard: v.heard, fillers: strings(v.fillers), backtracks: strings(v.backtracks) });
  }
  return map;
}

export function changesIn(segments: readonly Segment[]): Exclude<Segment, { kind: "same" }>[] {
  return segments.filter((s): s is Exclude<Segment, { kind: "same" }> => s.kind !== "same");
}

function whyKey(why: Why): string {
  if (why === null) return "-";
  if (why.kind === "tidied") return "t";
  return `${why.mark.kind}:${why.mark.pair}`;
}

export function changeLines(segments: readonly Segment[]): ChangeLine[] {
  const lines: ChangeLine[] = [];
  const byKey = new Map<string, ChangeLine>();
  for (const s of changesIn(segments)) {
    const heard = s.kind === "added" ? "" : s.heard;
    const typed = s.kind === "gone" ? "" : s.typed;
    // Keyed as the list shows them, so a change that differs only by the space
    // that went with it is still the same change.
    const key = JSON.stringify([shownSide(heard), shownSide(typed), whyKey(s.why)]);
    const known = byKey.get(key);
    if (known) known.count += 1;
    else {
      const line = { heard, typed, why: s.why, count: 1 };
      byKey.set(key, line);
      lines.push(line);
    }
  }
  return lines;
}

export const changesLabel = (n: number) => (n === 1 ? "1 change" : `${n} changes`);
export const typedHeading = (heldBack: boolean) => (heldBack ? "After Cleanup" : "What was typed");
export const panelHeading = (inGroup: boolean) =>
  inGroup ? "This part: what you said, and what was typed" : "What you said, and what was typed";

export function whyLabel(why: Why): string | null {
  if (why === null) return null;
  if (why.kind === "tidied") return "Tidied away";
  return why.mark.kind === "dictionary" ? "Your dictionary" : `Your snippet "${why.mark.from}"`;
}

export function whyAction(why: Why): string | null {
  if (why === null || why.kind !== "mark") return null;
  return why.mark.kind === "dictionary" ? "Open rule" : "Open snippet";
}

export function shownSide(side: string): string {
  const shown = side
    .replace(/\r?\n[^\S\r\n]*\r?\n/g, " ¶ ")
    .replace(/\r?\n/g, " ↵ ")
    .trim();
  return shown === "" && side !== "" ? "(space)" : shown;
}

// ---- painters: every string the user reads is text, only icons are markup ----

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function renderChangesChip(
  doc: Document,
  row: HistoryEntryView,
  heard: Heard | null | undefined,
  open: boolean,
  selecting: boolean,
  toggle: () => void,
): HTMLButtonElement | null {
  const segments = rowComparison(row, heard);
  if (!segments) return null;
  const chip = el(doc, "button", selecting ? "changes-chip is-off" : "changes-chip");
  chip.type = "button";
  const expanded = open && !selecting;
  chip.append(doc.createTextNode(changesLabel(changesIn(segments).length) + " "), el(doc, "span", "caret", expanded ? "▸" : "▹"));
  chip.setAttribute("aria-expanded", String(expanded));
  chip.title = "See what you said next to what was typed";
  chip.disabled = selecting;
  chip.addEventListener("click", toggle);
  return chip;
}

export function renderChangeList(
  doc: Document,
  segments: readonly Segment[],
  showAll: boolean,
  open: (why: Why) => void,
  showMore: () => void,
): HTMLUListElement {
  const ul = el(doc, "ul", "changes");
  const lines = changeLines(segments);
  const shown = showAll ? lines : lines.slice(0, CHANGE_LINES_SHOWN);
  for (const line of shown) {
    const li = el(doc, "li");
    const pair = el(doc, "span", "chg-pair");
    if (line.heard !== "") pair.append(el(doc, "span", "from", shownSide(line.heard)));
    if (line.heard !== "" && line.typed !== "") pair.append(doc.createTextNode(" → "));
    if (line.typed !== "") pair.append(el(doc, "span", "to", shownSide(line.typed)));
    li.append(pair);
    if (line.count > 1) li.append(el(doc, "span", "chg-why", ` ×${line.count}`));
    const label = whyLabel(line.why);
    if (label) li.append(doc.createTextNode(" · "), el(doc, "span", "chg-why", label));
    const action = whyAction(line.why);
    if (action) {
      const b = el(doc, "button", "link-btn", action);
      b.type = "button";
      b.addEventListener("click", () => open(line.why));
      li.append(doc.createTextNode(" "), b);
    }
    ul.append(li);
  }
  if (shown.length < lines.length) {
    const li = el(doc, "li");
    const b = el(doc, "button", "link-btn quiet", `Show ${lines.length - shown.length} more`);
    b.type = "button";
    b.addEventListener("click", showMore);
    li.append(b);
    ul.append(li);
  }
  return ul;
}

export interface PanelHooks {
  inGroup: boolean;
  heldBack: boolean;
  when: string;
  showAll: boolean;
  close(): void;
  copyHeard(): void;
  copyTyped(): void;
  open(why: Why): void;
  showMore(): void;
  copyIcon: string;
  closeIcon: string;
}

export function renderSaidTypedPanel(
  doc: Document,
  row: HistoryEntryView,
  heard: Heard | null | undefined,
  hooks: PanelHooks,
): HTMLDivElement | null {
  const segments = rowComparison(row, heard);
  if (!segments || !heard) return null;
  const panel = el(doc, "div", "said-typed-detail");
  const head = el(doc, "div", "said-typed-head");
  const close = el(doc, "button", "history-row-btn said-typed-close");
  close.type = "button";
  close.title = "Close";
  close.setAttribute("aria-label", "Close");
  close.innerHTML = hooks.closeIcon;
  close.addEventListener("click", hooks.close);
  head.append(
    el(doc, "h3", undefined, panelHeading(hooks.inGroup)),
    el(doc, "span", "sub", `${hooks.when} · ${changesLabel(changesIn(segments).length)}`),
    close,
  );
  const cols = el(doc, "div", "said-typed-cols");
  const column = (heading: string, copyTitle: string, copy: () => void, body: HTMLElement) => {
    const col = el(doc, "div", "said-typed-col");
    const h = el(doc, "div", "said-typed-col-head");
    const b = el(doc, "button", "history-row-btn");
    b.type = "button";
    b.title = copyTitle;
    b.setAttribute("aria-label", copyTitle);
    b.innerHTML = hooks.copyIcon;
    b.addEventListener("click", copy);
    h.append(el(doc, "h4", undefined, heading), b);
    body.dataset.entryId = row.id;
    col.append(h, body);
    return col;
  };
  const heardBody = el(doc, "div", "said-typed-body said-typed-heard");
  const typedBody = el(doc, "div", "said-typed-body said-typed-typed");
  for (const s of segments) {
    if (s.kind === "same") {
      heardBody.append(doc.createTextNode(s.text));
      typedBody.append(doc.createTextNode(s.text));
    } else if (s.kind === "gone") heardBody.append(el(doc, "span", "said-gone", s.heard));
    else if (s.kind === "added") typedBody.append(el(doc, "span", "typed-new", s.typed));
    else {
      heardBody.append(el(doc, "span", "said-changed", s.heard));
      typedBody.append(el(doc, "span", "typed-new", s.typed));
    }
  }
  cols.append(
    column("What you said", "Copy what you said", hooks.copyHeard, heardBody),
    column(
      typedHeading(hooks.heldBack),
      hooks.heldBack ? "Copy the text after Cleanup" : "Copy what was typed",
      hooks.copyTyped,
      typedBody,
    ),
  );
  panel.append(head, cols, renderChangeList(doc, segments, hooks.showAll, hooks.open, hooks.showMore));
  return panel;
}
