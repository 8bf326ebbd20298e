// The notes' Preview: a small Markdown renderer that is safe by construction.
// Every character of the note is escaped, only a fixed set of tags comes out,
// and no element ever carries an address to follow or to load. Its work is
// bounded on any text, since it runs on the page's thread at every paint.

export const MAX_LINE = 20_000;
export const MAX_NOTE = 200_000;
export const MAX_DEPTH = 8;

export const TOO_LONG_SENTENCE = "This note is too long to preview with formatting, so it is shown as plain text.";
export const IMAGE_TOOLTIP = "Images are not loaded in preview";

// How far an open-ended candidate may run before it counts as text.
const MAX_LABEL = 500;
const MAX_ADDRESS_PARTS = 2_000;
const MAX_GROUP = 200;
const MAX_LINK_SPACE = 20;
const MAX_TITLE = 500;
const MAX_EMPHASIS = 1_000;

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// ---- inline text ----

// Produced markup waits in a table while emphasis runs over the escaped
// text; its place is held by a token no note can contain (the two control
// characters are taken out of the note first).
const OPEN = "\u0000";
const CLOSE = "\u0001";

class Pieces {
  private held: string[] = [];
  hold(html: string): string {
    this.held.push(html);
    return `${OPEN}${this.held.length - 1}${CLOSE}`;
  }
  restore(text: string): string {
    return text.replace(/\u0000(\d+)\u0001/g, (_, i: string) => this.held[Number(i)]);
  }
}

const STRONG = new RegExp(`(\\*\\*|__)(?=[^\\s])([^]{0,${MAX_EMPHASIS - 1}}?[^\\s])\\1`, "g");
const STRIKE = new RegExp(`~~(?=[^\\s~])([^]{0,${MAX_EMPHASIS - 1}}?[^\\s~])~~`, "g");
const EM_STAR = new RegExp(`(?<!\\*)\\*(?=[^\\s*])([^*]{0,${MAX_EMPHASIS - 1}}?[^\\s*])\\*(?!\\*)`, "g");
const EM_UNDERSCORE = new RegExp(
  `(?<![\\p{L}\\p{N}_])_(?=[^\\s_])([^_]{0,${MAX_EMPHASIS - 1}}?[^\\s_])_(?![\\p{L}\\p{N}_])`,
  "gu",
);

function emphasis(escaped: string): string {
  return escaped
    .replace(STRONG, (_, _m: string, inner: string) => `<strong>${inner}</strong>`)
    .replace(STRIKE, (_, inner: string) => `<del>${inner}</del>`)
    .replace(EM_STAR, (_, inner: string) => `<em>${inner}</em>`)
    .replace(EM_UNDERSCORE, (_, inner: string) => `<em>${inner}</em>`);
}

interface LinkMatch {
  label: string;
  address: string;
  end: number; // index after the closing parenthesis
}

const isSpace = (c: string | undefined) => c === " " || c === "\t";

// `[label](address "title")` starting at `at` (the "["), or nothing.
function matchLink(text: string, at: number): LinkMatch | null {
  let i = at + 1;
  const labelEnd = text.indexOf("]", i);
  if (labelEnd < 0 || labelEnd - i > MAX_LABEL) return null;
  const label = text.slice(i, labelEnd);
  if (label.includes("[")) return null;
  i = labelEnd + 1;
  if (text[i] !== "(") return null;
  i++;
  let spaces = 0;
  while (isSpace(text[i]) && spaces <= MAX_LINK_SPACE) (i++, spaces++);
  if (spaces > MAX_LINK_SPACE) return null;
  const addressStart = i;
  let parts = 0;
  while (i < text.length && parts < MAX_ADDRESS_PARTS) {
    const c = text[i];
    if (c === ")" || isSpace(c)) break;
    if (c === "(") {
      const close = text.indexOf(")", i + 1);
      if (close < 0 || close - i - 1 > MAX_GROUP) return null;
      const group = text.slice(i + 1, close);
      if (group.includes("(")) return null;
      i = close + 1;
    } else {
      i++;
    }
    parts++;
  }
  const address = text.slice(addressStart, i);
  spaces = 0;
  while (isSpace(text[i]) && spaces <= MAX_LINK_SPACE) (i++, spaces++);
  if (spaces > MAX_LINK_SPACE) return null;
  if (spaces > 0 && (text[i] === '"' || text[i] === "'")) {
    const quote = text[i];
    const close = text.indexOf(quote, i + 1);
    if (close < 0 || close - i - 1 > MAX_TITLE) return null;
    i = close + 1;
    spaces = 0;
    while (isSpace(text[i]) && spaces <= MAX_LINK_SPACE) (i++, spaces++);
    if (spaces > MAX_LINK_SPACE) return null;
  }
  if (text[i] !== ")") return null;
  return { label, address, end: i + 1 };
}

const FOLLOWABLE = /^(?:https?:\/\/|mailto:)/i;

function linksAndImages(text: string, pieces: Pieces): string {
  let out = "";
  let plain = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== "[") continue;
    const image = i > 0 && text[i - 1] === "!";
    const link = matchLink(text, i);
    if (!link) continue;
    const start = image ? i - 1 : i;
    out += escapeHtml(text.slice(plain, start));
    if (image) {
      const alt = link.label.trim() === "" ? "" : `: ${escapeHtml(link.label)}`;
      out += pieces.hold(`<span class="md-image" title="${IMAGE_TOOLTIP}">`) + `[image${alt}]` + pieces.hold("</span>");
    } else if (link.label === "") {
      out += pieces.hold(`<span class="md-link">`) + escapeHtml(link.address) + pieces.hold("</span>");
    } else {
      out += pieces.hold(`<span class="md-link">`) + escapeHtml(link.label) + pieces.hold("</span>");
      if (FOLLOWABLE.test(link.address)) {
        out += pieces.hold(`<span class="md-link-address">`) + ` [${escapeHtml(link.address)}]` + pieces.hold("</span>");
      }
    }
    plain = link.end;
    i = link.end - 1;
  }
  return out + escapeHtml(text.slice(plain));
}

function backtickRun(text: string, at: number): number {
  let n = 0;
  while (text[at + n] === "`") n++;
  return n;
}

export function renderInline(raw: string): string {
  const text = raw.replace(/[\u0000\u0001]/g, "\uFFFD");
  const pieces = new Pieces();
  let rest = "";
  let plain = 0;
  // A run length that found no closing run once finds none later either.
  const unclosed = new Set<number>();
  for (let i = 0; i < text.length; ) {
    if (text[i] !== "`") {
      i++;
      continue;
    }
    const n = backtickRun(text, i);
    let close = -1;
    if (!unclosed.has(n)) {
      for (let j = i + n; j < text.length; ) {
        if (text[j] !== "`") {
          j++;
          continue;
        }
        const m = backtickRun(text, j);
        if (m === n) {
          close = j;
          break;
        }
        j += m;
      }
      if (close < 0) unclosed.add(n);
    }
    if (close < 0) {
      i += n;
      continue;
    }
    rest += linksAndImages(text.slice(plain, i), pieces);
    rest += pieces.hold(`<code>${escapeHtml(text.slice(i + n, close).trim())}</code>`);
    i = close + n;
    plain = i;
  }
  rest += linksAndImages(text.slice(plain), pieces);
  return pieces.restore(emphasis(rest));
}

// ---- blocks ----

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*))?$/;
const BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}> ?/;
const ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/;
const TASK = /^\[([ xX])\][ \t]+(.*)$/;

const isBlank = (line: string) => line.trim() === "";

function columns(indent: string): number {
  let n = 0;
  for (const c of indent) n += c === "\t" ? 4 : 1;
  return n;
}

function leading(line: string): string {
  return /^[ \t]*/.exec(line)![0];
}

function startsBlock(line: string): boolean {
  return FENCE.test(line) || HEADING.test(line) || BREAK.test(line) || QUOTE.test(line) || ITEM.test(line);
}

function plainParagraph(lines: readonly string[]): string {
  return `<p>${lines.map(escapeHtml).join("<br>")}</p>`;
}

interface Item {
  text: string;
  ordered: boolean;
  number: number;
  children: string[];
}

function renderList(items: readonly Item[], depth: number): string {
  const ordered = items[0].ordered;
  const start = ordered && items[0].number !== 1 ? ` start="${items[0].number}"` : "";
  let out = ordered ? `<ol${start}>` : "<ul>";
  for (const item of items) {
    const task = TASK.exec(item.text);
    let head: string;
    if (task) {
      const checked = task[1] === " " ? "" : " checked";
      head = `<input type="checkbox" disabled${checked}> ${renderInline(task[2])}`;
    } else {
      head = renderInline(item.text);
    }
    const inner = item.children.length > 0 ? renderBlocks(item.children, depth + 1) : "";
    out += `<li${task ? ' class="md-task"' : ""}>${head}${inner}</li>`;
  }
  return out + (ordered ? "</ol>" : "</ul>");
}

function renderBlocks(lines: readonly string[], depth: number): string {
  if (depth > MAX_DEPTH) {
    const kept = lines.filter((line) => !isBlank(line));
    return kept.length > 0 ? plainParagraph(kept) : "";
  }
  let out = "";
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i++;
      continue;
    }
    if (line.length > MAX_LINE) {
      out += `<p>${escapeHtml(line)}</p>`;
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const marker = fence[1];
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i].trimStart().startsWith(marker)) code.push(lines[i++]);
      i++; // the closing line, when there is one
      out += `<pre><code>${escapeHtml(code.join("\n"))}</code></pre>`;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      const level = heading[1].length;
      let content = (heading[2] ?? "").trim();
      if (/^#+$/.test(content)) content = "";
      else content = withoutClosingHashes(content);
      out += `<h${level}>${renderInline(content)}</h${level}>`;
      i++;
      continue;
    }
    if (BREAK.test(line)) {
      out += "<hr>";
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length && lines[i].length <= MAX_LINE && QUOTE.test(lines[i])) {
        inner.push(lines[i].replace(QUOTE, ""));
        i++;
      }
      out += `<blockquote>${renderBlocks(inner, depth + 1)}</blockquote>`;
      continue;
    }
    const first = ITEM.exec(line);
    if (first) {
      const indent = columns(first[1]);
      const ordered = /\d/.test(first[2]);
      const items: Item[] = [];
      while (i < lines.length) {
        const m = lines[i].length <= MAX_LINE ? ITEM.exec(lines[i]) : null;
        if (!m || columns(m[1]) !== indent || /\d/.test(m[2]) !== ordered) break;
        const item: Item = { text: m[3], ordered, number: ordered ? parseInt(m[2], 10) : 0, children: [] };
        i++;
        // The item owns the deeper lines after it, and a blank line only
        // when deeper content follows.
        for (;;) {
          let j = i;
          while (j < lines.length && isBlank(lines[j])) j++;
          if (j >= lines.length || columns(leading(lines[j])) <= indent) break;
          for (; i < j; i++) item.children.push("");
          const own = lines[i];
          const strip = Math.min(first[1].length + 2, leading(own).length);
          let child = own.slice(Math.min(first[1].length, strip));
          let extra = 0;
          while (extra < 2 && child.startsWith(" ")) (child = child.slice(1), extra++);
          item.children.push(child);
          i++;
        }
        items.push(item);
        // Blank lines between items of one list keep the list going.
        let j = i;
        while (j < lines.length && isBlank(lines[j])) j++;
        const next = j < lines.length ? ITEM.exec(lines[j]) : null;
        if (!next || columns(next[1]) !== indent || /\d/.test(next[2]) !== ordered) break;
        i = j;
      }
      out += renderList(items, depth);
      continue;
    }
    const paragraph: string[] = [line.trim()];
    i++;
    while (i < lines.length && !isBlank(lines[i]) && lines[i].length <= MAX_LINE && !startsBlock(lines[i])) {
      paragraph.push(lines[i].trim());
      i++;
    }
    out += `<p>${paragraph.map(renderInline).join("<br>")}</p>`;
  }
  return out;
}

// The note as markup made only of fixed tags around escaped text.
// A closing run of "#" after a space or tab, and the blank run before it,
// are no part of a heading's text. Scanned from the end once: a pattern
// would try the blank run from each of its starts, quadratic on a long one.
function withoutClosingHashes(content: string): string {
  let end = content.length;
  while (end > 0 && content[end - 1] === "#") end--;
  if (end === content.length) return content;
  let start = end;
  while (start > 0 && (content[start - 1] === " " || content[start - 1] === "\t")) start--;
  return start === end ? content : content.slice(0, start);
}

export function renderMarkdown(note: string): string {
  if (note.length > MAX_NOTE) {
    return `<p class="md-too-long">${TOO_LONG_SENTENCE}</p><pre><code>${escapeHtml(note)}</code></pre>`;
  }
  const lines = note.replace(/\r\n?/g, "\n").split("\n");
  return renderBlocks(lines, 0);
}
