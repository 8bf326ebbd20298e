// The text matcher the window's searches share: case- and accent-insensitive
// substring matching that reports its matches as ranges of the text as shown
// (half-open UTF-16 indices), the painting of matched runs, excerpts around a
// match and the no-match sentence. Nothing here logs a query or a match.
// The History page, the notes and the settings palette all search through it.
import type { RenderUnit } from "./render-unit.js";

export type Range = [start: number, end: number];

export interface Segment {
  text: string;
  hit: boolean;
}

export interface Excerpt {
  text: string;
  ranges: Range[];
  cutStart: boolean;
  cutEnd: boolean;
}

const FOLD_CACHE_MAX = 4096;
const foldCache = new Map<string, string>();

// One code point folded: canonical decomposition, lower case, the combining
// marks U+0300–U+036F dropped, and the final sigma made an ordinary one.
function foldCodePoint(cp: string): string {
  const cached = foldCache.get(cp);
  if (cached !== undefined) return cached;
  const folded = cp.normalize("NFD").toLowerCase().replace(/[\u0300-\u036f]/g, "").replace(/ς/g, "σ");
  if (foldCache.size >= FOLD_CACHE_MAX) foldCache.clear();
  foldCache.set(cp, folded);
  return folded;
}

export function foldText(text: string): string {
  let out = "";
  for (const cp of text) out += foldCodePoint(cp);
  return out;
}

interface FoldTable {
  folded: string;
  // For each folded UTF-16 unit, the span of the shown text that produced it.
  starts: number[];
  ends: number[];
}

function foldTable(text: string): FoldTable {
  let folded = "";
  const starts: number[] = [];
  const ends: number[] = [];
  let at = 0;
  for (const cp of text) {
    const end = at + cp.length;
    const f = foldCodePoint(cp);
    if (f === "") {
      // A lone accent belongs to the character before it.
      if (ends.length > 0) {
        const from = starts[starts.length - 1];
        for (let i = ends.length - 1; i >= 0 && starts[i] === from; i--) ends[i] = end;
      }
    } else {
      folded += f;
      for (let i = 0; i < f.length; i++) {
        starts.push(at);
        ends.push(end);
      }
    }
    at = end;
  }
  return { folded, starts, ends };
}

export function isSearching(query: string): boolean {
  return query.trim() !== "";
}

export function findMatches(text: string, query: string): Range[] {
  const needle = foldText(query.trim());
  if (needle === "") return [];
  // Most texts cannot match: only those that do pay for the position table.
  if (!foldText(text).includes(needle)) return [];
  const table = foldTable(text);
  const ranges: Range[] = [];
  let from = 0;
  for (;;) {
    const hit = table.folded.indexOf(needle, from);
    if (hit < 0) break;
    const start = table.starts[hit];
    const end = table.ends[hit + needle.length - 1];
    const last = ranges[ranges.length - 1];
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else ranges.push([start, end]);
    from = hit + needle.length;
  }
  return ranges;
}

export function highlightSegments(text: string, ranges: readonly Range[]): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    const s = Math.max(at, Math.min(start, text.length));
    const e = Math.max(s, Math.min(end, text.length));
    if (s > at) segments.push({ text: text.slice(at, s), hit: false });
    if (e > s) segments.push({ text: text.slice(s, e), hit: true });
    at = e;
  }
  if (at < text.length) segments.push({ text: text.slice(at), hit: false });
  return segments;
}

// Text nodes and marks only: a query never becomes markup.
export function paintSegments(element: HTMLElement, segments: readonly Segment[]): void {
  const doc = element.ownerDocument;
  element.replaceChildren();
  for (const segment of segments) {
    if (!segment.hit) {
      element.append(doc.createTextNode(segment.text));
      continue;
    }
    const mark = doc.createElement("mark");
    mark.className = "search-hit";
    mark.textContent = segment.text;
    element.append(mark);
  }
}

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

export function excerptAround(text: string, ranges: readonly Range[], lead: number, length: number): Excerpt {
  // One space for one whitespace character, so the ranges stay valid.
  const flat = text.replace(/\s/g, " ");
  const first = ranges[0];
  if (!first || first[1] <= length) return { text: flat, ranges: [...ranges], cutStart: false, cutEnd: false };
  let start = Math.max(0, first[0] - lead);
  // Forward to a word's start, never past the match.
  while (start < first[0] && start > 0 && flat[start - 1] !== " ") start++;
  if (isLowSurrogate(flat.charCodeAt(start))) start++;
  let stop = Math.min(flat.length, Math.max(start + length, first[1]));
  // Back to a word's end, never into the match.
  while (stop < flat.length && stop > first[1] && flat[stop] !== " ") stop--;
  if (stop < flat.length && isLowSurrogate(flat.charCodeAt(stop))) stop++;
  const shifted = ranges
    .filter((r) => r[1] > start && r[0] < stop)
    .map((r): Range => [Math.max(r[0], start) - start, Math.min(r[1], stop) - start]);
  return { text: flat.slice(start, stop), ranges: shifted, cutStart: start > 0, cutEnd: stop < flat.length };
}

export function paintExcerpt(element: HTMLElement, excerpt: Excerpt): void {
  paintSegments(element, highlightSegments(excerpt.text, excerpt.ranges));
  const doc = element.ownerDocument;
  if (excerpt.cutStart) element.prepend(doc.createTextNode("… "));
  if (excerpt.cutEnd) element.append(doc.createTextNode(" …"));
}

const QUOTE_MAX = 60;

export function noMatchesLabel(query: string, noun: string): string {
  const trimmed = query.trim();
  const chars = Array.from(trimmed);
  const quoted = chars.length > QUOTE_MAX ? chars.slice(0, QUOTE_MAX).join("") + "…" : trimmed;
  return `No ${noun}s match “${quoted}”.`;
}

// ---- History: rows, dictations and the box ----


export const SEARCH_DEBOUNCE_MS = 100;
export const EXCERPT_LEAD = 40;
export const EXCERPT_LENGTH = 160;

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

// The units with at least one kept row, each keeping its own span so it stays
// under the same day header.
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
