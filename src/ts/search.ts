// The one search of the web UI: History, notes and prompts all match and
// excerpt through here. It runs on text the page already holds; nothing here
// logs a query or what it found.
import type { RenderUnit } from "./render-unit.js";

// A half-open span of UTF-16 indices into the text as shown.
export interface Range {
  start: number;
  end: number;
}

export const SEARCH_DEBOUNCE_MS = 100;
const FOLD_CACHE_MAX = 4096;
const foldCache = new Map<string, string>();

// One character folded: decomposed, lower-cased, its combining accents
// dropped and the final sigma made an ordinary one. "ß" stays itself.
export function foldChar(ch: string): string {
  const known = foldCache.get(ch);
  if (known !== undefined) return known;
  const folded = ch
    .normalize("NFD")
    .toLowerCase()
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/ς/g, "σ");
  if (foldCache.size < FOLD_CACHE_MAX) foldCache.set(ch, folded);
  return folded;
}

export function fold(text: string): string {
  let out = "";
  for (const ch of text) out += foldChar(ch);
  return out;
}

// The folded text with, per folded unit, the code point of the shown text it came from.
function foldWithPositions(text: string): { folded: string; from: number[]; to: number[] } {
  let folded = "";
  const from: number[] = [];
  const to: number[] = [];
  let i = 0;
  for (const ch of text) {
    const f = foldChar(ch);
    if (f === "" && to.length > 0) {
      // A separate accent folds to nothing: it belongs to what came before.
      const end = i + ch.length;
      for (let k = to.length - 1; k >= 0 && to[k] === i; k -= 1) to[k] = end;
    }
    for (let k = 0; k < f.length; k += 1) {
      from.push(i);
      to.push(i + ch.length);
    }
    folded += f;
    i += ch.length;
  }
  return { folded, from, to };
}

export function findMatches(text: string, query: string): Range[] {
  const q = fold(query.trim());
  if (q === "" || !fold(text).includes(q)) return [];
  const { folded, from, to } = foldWithPositions(text);
  const ranges: Range[] = [];
  let at = folded.indexOf(q);
  while (at >= 0) {
    const range = { start: from[at], end: to[at + q.length - 1] };
    const last = ranges[ranges.length - 1];
    if (last && range.start < last.end) last.end = Math.max(last.end, range.end);
    else ranges.push(range);
    at = folded.indexOf(q, at + q.length);
  }
  return ranges;
}

export function isSearching(query: string): boolean {
  return query.trim() !== "";
}

export interface SearchableRow {
  type: string;
  text: string;
  name?: string;
}

// Rows found by their text or name, mapped to their text's ranges (empty when
// only the name matched). Error rows hold the program's sentence, not words.
export function historyMatches(rows: readonly SearchableRow[], query: string): Map<number, Range[]> {
  const found = new Map<number, Range[]>();
  if (!isSearching(query)) return found;
  rows.forEach((row, index) => {
    if (row.type !== "transcription") return;
    const ranges = findMatches(row.text, query);
    if (ranges.length > 0 || (typeof row.name === "string" && findMatches(row.name, query).length > 0)) {
      found.set(index, ranges);
    }
  });
  return found;
}

// A grouped dictation whose name (on its oldest row) matches keeps every row.
export function withGroupNameMatches(
  units: readonly RenderUnit[],
  rows: readonly SearchableRow[],
  found: Map<number, Range[]>,
  query: string,
): Map<number, Range[]> {
  const out = new Map(found);
  for (const unit of units) {
    if (!unit.grouped) continue;
    const name = rows[unit.start].name;
    if (typeof name !== "string" || findMatches(name, query).length === 0) continue;
    for (let i = unit.start; i <= unit.end; i += 1) {
      if (!out.has(i)) out.set(i, rows[i].type === "transcription" ? findMatches(rows[i].text, query) : []);
    }
  }
  return out;
}

export interface SearchUnit extends RenderUnit {
  members: number[];
  total: number;
}

export function filterUnits(units: readonly RenderUnit[], kept: (index: number) => boolean): SearchUnit[] {
  const out: SearchUnit[] = [];
  for (const unit of units) {
    const members: number[] = [];
    for (let i = unit.start; i <= unit.end; i += 1) if (kept(i)) members.push(i);
    if (members.length > 0) out.push({ ...unit, members, total: unit.end - unit.start + 1 });
  }
  return out;
}

export function searchGroupLabel(shown: number, total: number): string {
  return shown === total ? `One dictation · ${total} segments` : `One dictation · ${shown} of ${total} segments match`;
}

export function countLabel(units: number, query: string): string {
  if (!isSearching(query)) return "";
  return units === 1 ? "1 dictation matches" : `${units} dictations match`;
}

export function noMatchesLabel(query: string): string {
  const q = query.trim();
  const chars = Array.from(q);
  const quoted = chars.length > 60 ? chars.slice(0, 60).join("") + "…" : q;
  return `No transcripts match “${quoted}”.`;
}

export const EXCERPT_LEAD = 40;
export const EXCERPT_LENGTH = 160;

export interface Excerpt {
  text: string;
  // Maps a range of the whole text into the excerpt; null when it falls outside.
  shift(range: Range): Range | null;
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

// The part of a long text around its first match; null when the match ends
// within the first EXCERPT_LENGTH units and the text is shown from its start.
export function excerptAround(text: string, first: Range, lead = EXCERPT_LEAD, length = EXCERPT_LENGTH): Excerpt | null {
  if (first.end <= length) return null;
  let start = Math.max(0, first.start - lead);
  while (start > 0 && start < first.start && !isSpace(text[start - 1])) start += 1;
  if (start < first.start && isLow(text.charCodeAt(start))) start += 1;
  let end = Math.min(text.length, Math.max(start + length, first.end));
  while (end < text.length && end > first.end && !isSpace(text[end])) end -= 1;
  if (end < text.length && end > first.end && isLow(text.charCodeAt(end))) end -= 1;
  const head = start > 0 ? "… " : "";
  const tail = end < text.length ? " …" : "";
  const body = text.slice(start, end).replace(/\s/g, " ");
  const offset = head.length - start;
  return {
    text: head + body + tail,
    shift(range) {
      const s = Math.max(range.start, start);
      const e = Math.min(range.end, end);
      if (e <= s) return null;
      return { start: s + offset, end: e + offset };
    },
  };
}

// Draws a text with its matches as `mark.search-hit`, always as text nodes.
export function paintMatches(el: HTMLElement, text: string, ranges: readonly Range[]): void {
  el.textContent = "";
  const doc = el.ownerDocument;
  let at = 0;
  for (const r of ranges) {
    if (r.start > at) el.append(doc.createTextNode(text.slice(at, r.start)));
    const mark = doc.createElement("mark");
    mark.className = "search-hit";
    mark.textContent = text.slice(r.start, r.end);
    el.append(mark);
    at = r.end;
  }
  if (at < text.length || ranges.length === 0) el.append(doc.createTextNode(text.slice(at)));
}

export function debounce(fn: () => void, ms: number = SEARCH_DEBOUNCE_MS): { run(): void; now(): void; cancel(): void } {
  let handle: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (handle !== undefined) clearTimeout(handle);
    handle = undefined;
  };
  return {
    run() {
      cancel();
      handle = setTimeout(() => {
        handle = undefined;
        fn();
      }, ms);
    },
    now() {
      cancel();
      fn();
    },
    cancel,
  };
}

// The box: placeholder and names, the debounced repaint, Escape that clears a
// box holding text. History's words unless a page brings its own.
export function wireSearchBox(
  box: HTMLInputElement,
  repaint: () => void,
  words: { placeholder: string; label: string } = { placeholder: "Search transcripts…", label: "Search transcripts" },
): { flush(): void } {
  box.placeholder = words.placeholder;
  box.setAttribute("aria-label", words.label);
  box.spellcheck = false;
  box.type = "search";
  const later = debounce(repaint);
  box.addEventListener("input", () => later.run());
  box.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || box.value === "") return;
    event.preventDefault();
    event.stopPropagation();
    box.value = "";
    later.now();
  });
  return { flush: () => later.now() };
}

export function isFindChord(event: KeyboardEvent, mac: boolean): boolean {
  if (event.defaultPrevented || event.altKey || event.shiftKey) return false;
  const primary = mac ? event.metaKey : event.ctrlKey;
  return primary && event.key.toLowerCase() === "f";
}
