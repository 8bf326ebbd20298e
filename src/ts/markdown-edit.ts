// The formatting commands of the note editor as pure functions of the text
// and the selection: each writes standard Markdown into the text, since the
// note is its Markdown file. Offsets are UTF-16 code units.

export interface EditState {
  text: string;
  start: number;
  end: number;
}

export type InlineCommand = "bold" | "italic" | "code";
export type LineCommand = "bullet" | "numbered" | "task" | "quote";
export type FormatCommand = InlineCommand | LineCommand | "heading";

export const INLINE_MARKERS: Record<InlineCommand, string> = { bold: "**", italic: "_", code: "`" };

export function clamp(state: EditState): EditState {
  const max = state.text.length;
  const a = Math.max(0, Math.min(max, state.start));
  const b = Math.max(0, Math.min(max, state.end));
  return { text: state.text, start: Math.min(a, b), end: Math.max(a, b) };
}

// ---- lines ----

interface Touched {
  from: number; // start of the first touched line
  to: number; // end of the last touched line (before its LF)
  lines: string[];
}

// A selection that ends exactly at a line's start does not take that line.
function touchedLines(s: EditState): Touched {
  const from = s.text.lastIndexOf("\n", s.start - 1) + 1;
  let last = s.end;
  if (s.end > s.start && s.text[s.end - 1] === "\n") last = s.end - 1;
  let to = s.text.indexOf("\n", last);
  if (to < 0) to = s.text.length;
  if (to < from) to = from;
  return { from, to, lines: s.text.slice(from, to).split("\n") };
}

export type LineKind = "task" | "numbered" | "bullet" | "quote";

export interface LineStart {
  kind: LineKind;
  indent: string;
  marker: string; // the whole marker after the indentation, its space included
  bullet?: string; // - * + for tasks and bullets
  number?: number;
  delimiter?: string; // . or )
}

const TASK_START = /^([ \t]*)([-*+]) \[[ xX]\] /;
const NUMBERED_START = /^([ \t]*)(\d{1,9})([.)]) /;
const BULLET_START = /^([ \t]*)([-*+]) /;
const QUOTE_START = /^([ \t]*)> ?/;
const HEADING_START = /^ {0,3}(#{1,6}) /;

export function lineStart(line: string): LineStart | null {
  let m = TASK_START.exec(line);
  if (m) return { kind: "task", indent: m[1], marker: m[0].slice(m[1].length), bullet: m[2] };
  m = NUMBERED_START.exec(line);
  if (m) {
    return {
      kind: "numbered",
      indent: m[1],
      marker: m[0].slice(m[1].length),
      number: parseInt(m[2], 10),
      delimiter: m[3],
    };
  }
  m = BULLET_START.exec(line);
  if (m) return { kind: "bullet", indent: m[1], marker: m[0].slice(m[1].length), bullet: m[2] };
  m = QUOTE_START.exec(line);
  if (m) return { kind: "quote", indent: m[1], marker: m[0].slice(m[1].length) };
  return null;
}

// One line's change: its old prefix (after `keep` characters) became a new one.
interface LineChange {
  keep: number;
  oldLength: number;
  added: string;
}

// Rewrites the touched lines and carries the selection with their text: a
// caret inside an old marker lands just after the new one.
function rewriteLines(s: EditState, t: Touched, changes: Array<LineChange | null>): EditState {
  const lines = t.lines.map((line, i) => {
    const c = changes[i];
    return c ? line.slice(0, c.keep) + c.added + line.slice(c.keep + c.oldLength) : line;
  });
  const map = (pos: number): number => {
    let oldAt = t.from;
    let shift = 0;
    for (let i = 0; i < t.lines.length; i++) {
      const line = t.lines[i];
      const c = changes[i];
      if (pos <= oldAt + line.length || i === t.lines.length - 1) {
        if (!c) return pos + shift;
        const inLine = pos - oldAt;
        if (inLine < c.keep) return pos + shift;
        if (inLine < c.keep + c.oldLength) return oldAt + shift + c.keep + c.added.length;
        return pos + shift + c.added.length - c.oldLength;
      }
      if (c) shift += c.added.length - c.oldLength;
      oldAt += line.length + 1;
    }
    return pos + shift;
  };
  const text = s.text.slice(0, t.from) + lines.join("\n") + s.text.slice(t.to);
  if (s.start === s.end) {
    const at = map(s.start);
    return { text, start: at, end: at };
  }
  // A selection keeps covering the same lines.
  const start = s.start === t.from ? t.from : map(s.start);
  return { text, start, end: map(s.end) };
}

export function toggleLineMarker(input: EditState, command: LineCommand): EditState {
  const s = clamp(input);
  const t = touchedLines(s);
  const allBlank = t.lines.every((line) => line.trim() === "");
  const targets = t.lines.map((line) => allBlank || line.trim() !== "");
  const starts = t.lines.map(lineStart);
  const carries = (i: number) => {
    const st = starts[i];
    return st !== null && st.kind === command;
  };
  const everyCarries = t.lines.every((_, i) => !targets[i] || carries(i));
  let number = 1;
  const changes = t.lines.map((line, i): LineChange | null => {
    if (!targets[i]) return null;
    const st = starts[i];
    const indent = st ? st.indent : /^[ \t]*/.exec(line)![0];
    if (everyCarries) return { keep: indent.length, oldLength: st!.marker.length, added: "" };
    if (command === "quote") {
      // A quoted list stays a list: the quote goes in front of it.
      if (st && st.kind === "quote") return null;
      return { keep: indent.length, oldLength: 0, added: "> " };
    }
    const replaced = st && st.kind !== "quote" ? st.marker.length : 0;
    const added = command === "bullet" ? "- " : command === "task" ? "- [ ] " : `${number++}. `;
    return { keep: indent.length, oldLength: replaced, added };
  });
  return rewriteLines(s, t, changes);
}

export function cycleHeading(input: EditState): EditState {
  const s = clamp(input);
  const t = touchedLines(s);
  const current = HEADING_START.exec(t.lines[0]);
  const level = current ? current[1].length : 0;
  const next = level === 0 ? 1 : level === 1 ? 2 : level === 2 ? 3 : 0;
  const several = t.lines.length > 1;
  const changes = t.lines.map((line): LineChange | null => {
    if (several && line.trim() === "") return null;
    const old = /^[ \t]*(?:#{1,6}[ \t]+)?/.exec(line)![0];
    return { keep: 0, oldLength: old.length, added: next === 0 ? "" : "#".repeat(next) + " " };
  });
  return rewriteLines(s, t, changes);
}

// ---- inline markers ----

function replace(s: EditState, from: number, to: number, insert: string, start: number, end: number): EditState {
  return { text: s.text.slice(0, from) + insert + s.text.slice(to), start, end };
}

export function toggleFence(input: EditState): EditState {
  const s = clamp(input);
  const t = touchedLines(s);
  const n = t.lines.length;
  if (n >= 2 && t.lines[0].startsWith("```") && /^```\s*$/.test(t.lines[n - 1])) {
    const inner = t.lines.slice(1, n - 1).join("\n");
    return replace(s, t.from, t.to, inner, t.from, t.from + inner.length);
  }
  const body = t.lines.join("\n");
  return replace(s, t.from, t.to, "```\n" + body + "\n```", t.from + 4, t.from + 4 + body.length);
}

function onlyMarkerChars(text: string, marker: string): boolean {
  for (const c of text) if (!marker.includes(c)) return false;
  return true;
}

export function toggleInline(input: EditState, command: InlineCommand): EditState {
  const s = clamp(input);
  const m = INLINE_MARKERS[command];
  const k = m.length;
  const { text, start, end } = s;
  const selected = text.slice(start, end);
  if (command === "code" && selected.includes("\n")) return toggleFence(s);
  if (start === end) {
    if (text.slice(start - k, start) === m && text.slice(start, start + k) === m && start >= k) {
      return replace(s, start - k, start + k, "", start - k, start - k);
    }
    return replace(s, start, end, m + m, start + k, start + k);
  }
  if (selected.length >= 2 * k && selected.startsWith(m) && selected.endsWith(m) && !onlyMarkerChars(selected, m)) {
    const inner = selected.slice(k, selected.length - k);
    return replace(s, start, end, inner, start, start + inner.length);
  }
  const before = start >= k && text.slice(start - k, start) === m;
  const after = text.slice(end, end + k) === m;
  // A one-character marker that belongs to a longer run (an italic "_"
  // inside "__", a code tick inside a fence) is not this command's pair.
  const longerRun = k === 1 && (text[start - 2] === m || text[end + 1] === m);
  if (before && after && !longerRun) {
    return {
      text: text.slice(0, start - k) + selected + text.slice(end + k),
      start: start - k,
      end: end - k,
    };
  }
  if (selected.trim() === "") return toggleInline({ text, start: end, end }, command);
  const lead = /^\s*/.exec(selected)![0].length;
  const trail = /\s*$/.exec(selected)![0].length;
  const innerStart = start + lead;
  const innerEnd = end - trail;
  const wrapped = m + text.slice(innerStart, innerEnd) + m;
  return replace(s, innerStart, innerEnd, wrapped, innerStart + k, innerEnd + k);
}

export function applyCommand(state: EditState, command: FormatCommand): EditState {
  switch (command) {
    case "bold":
    case "italic":
    case "code":
      return toggleInline(state, command);
    case "heading":
      return cycleHeading(state);
    default:
      return toggleLineMarker(state, command);
  }
}

// ---- Enter ----

function nextMarker(st: LineStart): string {
  switch (st.kind) {
    case "numbered":
      return `${(st.number ?? 0) + 1}${st.delimiter}${" "}`;
    case "task":
      return `${st.bullet} [ ] `;
    case "bullet":
      return `${st.bullet} `;
    case "quote":
      return "> ";
  }
}

// What Enter does to a list line, or null for the ordinary newline. The
// caller decides first whether list continuation may run at all.
export function continueList(input: EditState): EditState | null {
  const s = clamp(input);
  if (s.start !== s.end) return null;
  const caret = s.start;
  const from = s.text.lastIndexOf("\n", caret - 1) + 1;
  let to = s.text.indexOf("\n", caret);
  if (to < 0) to = s.text.length;
  const line = s.text.slice(from, to);
  const st = lineStart(line);
  if (!st) return null;
  const prefix = st.indent.length + st.marker.length;
  if (caret - from < prefix) return null;
  if (line.slice(prefix).trim() === "") {
    // An empty item ends the list: its marker goes, and no line is added.
    return { text: s.text.slice(0, from) + s.text.slice(to), start: from, end: from };
  }
  const inserted = "\n" + st.indent + nextMarker(st);
  let text = s.text.slice(0, caret) + inserted + s.text.slice(caret);
  const at = caret + inserted.length;
  if (st.kind === "numbered") text = renumberAfter(text, at, st.indent, (st.number ?? 0) + 2);
  return { text, start: at, end: at };
}

// The numbered items after the line holding `at`, at the same indentation,
// numbered on from `next`; deeper lines are stepped over.
function renumberAfter(text: string, at: number, indent: string, next: number): string {
  const lineEnd = text.indexOf("\n", at);
  if (lineEnd < 0) return text;
  const head = text.slice(0, lineEnd + 1);
  const lines = text.slice(lineEnd + 1).split("\n");
  const depth = indent.replace(/\t/g, "    ").length;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim() === "") break;
    const own = /^[ \t]*/.exec(line)![0];
    const ownDepth = own.replace(/\t/g, "    ").length;
    if (ownDepth > depth) continue;
    const m = NUMBERED_START.exec(line);
    if (!m || m[1] !== indent) break;
    lines[i] = m[1] + String(next++) + m[3] + " " + line.slice(m[0].length);
  }
  return head + lines.join("\n");
}

// ---- applying an edit ----

export interface Replacement {
  from: number;
  to: number;
  insert: string;
}

// The one smallest replacement that turns `before` into `after`.
export function smallestReplacement(before: string, after: string): Replacement {
  let head = 0;
  const max = Math.min(before.length, after.length);
  while (head < max && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  let tail = 0;
  while (
    tail < max - head &&
    before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)
  ) {
    tail++;
  }
  return { from: head, to: before.length - tail, insert: after.slice(head, after.length - tail) };
}
