// From a History row to the rule behind it and back: a correction mark or a
// snippet link opens the Dictionary or the Snippets page on that rule, Make a
// rule opens the Dictionary with a new, unsaved rule holding the row's words,
// and "← Back to History" puts the list back where the user left it.
import { ICON_RULE, iconNode } from "./history-icons.js";
import type { MarkPlan } from "./history-marks.js";
import { historyPage } from "./history-page.js";
import type { HistoryEntryView } from "./history-row.js";
import { CARD_FLASH_MS, navigateTo, onPageShown } from "./navigation.js";
import { transformsUi } from "./transforms-ui.js";
import { whenParsed } from "./when-parsed.js";

export const RULE_LABEL_CHARS = 28;
export const MANY_WORDS = 8;
export const NOT_OPENED_TEXT = "The Dictionary could not be opened — it is in the sidebar on the left.";
export const RULE_ICON_NAME = "Make a rule";
export const RULE_ICON_TITLE = "Make a rule — select words first to use just those";

type Target = "dictionary" | "snippets";

export interface ReturnRecord {
  page: Target;
  rowId: string;
  search: string;
  mark: number | null;
  trigger: string | null;
  control: "make-rule" | null;
  scroll: number;
  rowTop: number | null;
}

// ---- the words a rule starts from ----

// Kept at the ends: they can be part of what was said ("50%", "#3", "C++").
const KEPT_AT_EDGES = new Set(["#", "%", "&", "@", "*", "_", "/", "\\"]);
const isEdgeMark = (c: string) => /\s/u.test(c) || (/\p{P}/u.test(c) && !KEPT_AT_EDGES.has(c));

export function trimEdgeMarks(text: string): string {
  const chars = Array.from(text);
  let a = 0;
  let b = chars.length;
  while (a < b && isEdgeMark(chars[a])) a += 1;
  while (b > a && isEdgeMark(chars[b - 1])) b -= 1;
  return chars.slice(a, b).join("").replace(/\s+/gu, " ");
}

// The "heard as" text of a rule made from these words: one variant, even
// when the words hold a comma.
export function heardAsText(words: string): string {
  const text = trimEdgeMarks(words).replace(/;/g, ",");
  return text.includes(",") ? text + ";" : text;
}

export function wordCount(text: string): number {
  return text.split(/\s+/u).filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
}

// Where the caret goes: in "heard as" (its text selected) when there is
// nothing to rewrite yet or a long text nobody chose; else in "write as".
export function caretPlace(heardAs: string, fromSelection: boolean): "heard" | "write" {
  const n = wordCount(heardAs);
  if (n === 0 || (!fromSelection && n > MANY_WORDS)) return "heard";
  return "write";
}

export function selectionLabel(selected: string): string {
  const chars = Array.from(trimEdgeMarks(selected));
  return chars.length > RULE_LABEL_CHARS ? chars.slice(0, RULE_LABEL_CHARS - 1).join("") + "…" : chars.join("");
}

// ---- the return record and the two bars ----

let record: ReturnRecord | null = null;
let lastPage: string | null = null;

export function returnRecord(): ReturnRecord | null {
  return record;
}

const scroller = (doc: Document) => (doc.querySelector(".content-pane") as HTMLElement | null) ?? doc.documentElement;

function rowTop(li: HTMLElement, doc: Document): number | null {
  const box = scroller(doc).getBoundingClientRect?.();
  const row = li.getBoundingClientRect?.();
  if (!box || !row) return null;
  return row.top - box.top;
}

function showBar(doc: Document, shown: Target | null): void {
  for (const target of ["dictionary", "snippets"] as const) {
    const bar = doc.getElementById(`${target}-back-bar`);
    if (bar) bar.hidden = target !== shown;
  }
}

function showRuleNote(doc: Document, shown: boolean): void {
  const note = doc.getElementById("dictionary-rule-note");
  if (note) note.hidden = !shown;
}

export function pageChanged(page: string, doc: Document = document): void {
  if (lastPage === "dictionary" && page !== "dictionary") transformsUi()?.leave();
  lastPage = page;
  if (record && page === record.page) return;
  record = null;
  showBar(doc, null);
  showRuleNote(doc, false);
}

// Records where the press happened and shows the page; false when the main
// window refused the navigation.
export function openFromHistory(
  target: Target,
  li: HTMLElement | null,
  rowId: string,
  press: { mark?: number; trigger?: string; control?: "make-rule" },
  doc: Document = document,
): boolean {
  const box = doc.getElementById("history-search") as HTMLInputElement | null;
  record = {
    page: target,
    rowId,
    search: box?.value ?? "",
    mark: press.mark ?? null,
    trigger: press.trigger ?? null,
    control: press.control ?? null,
    scroll: scroller(doc).scrollTop,
    rowTop: li ? rowTop(li, doc) : null,
  };
  if (!navigateTo(target)) {
    record = null;
    return false;
  }
  showBar(doc, target);
  return true;
}

const flashTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

export function highlight(found: HTMLElement): void {
  found.scrollIntoView?.({ block: "center" });
  found.classList.remove("from-history-flash");
  found.classList.add("from-history-flash");
  const earlier = flashTimers.get(found);
  if (earlier !== undefined) clearTimeout(earlier);
  flashTimers.set(
    found,
    setTimeout(() => found.classList.remove("from-history-flash"), CARD_FLASH_MS),
  );
  if (!found.hasAttribute("tabindex")) found.tabIndex = -1;
  found.focus({ preventScroll: true });
}

// A correction mark pressed in a row's text.
export function openMark(rowId: string, mark: MarkPlan, index: number, element: HTMLElement): void {
  const li = element.closest<HTMLElement>(".history-item");
  const target: Target = mark.kind === "dictionary" ? "dictionary" : "snippets";
  if (!openFromHistory(target, li, rowId, { mark: index }, element.ownerDocument)) return;
  const ui = transformsUi();
  const found = mark.kind === "dictionary" ? ui?.findRule(mark.from, mark.to) : ui?.findSnippet(mark.from);
  if (found) highlight(found);
}

// A named snippet's link pressed in a row's fix strip.
export function openSnippet(rowId: string, trigger: string, link: HTMLElement): void {
  const li = link.closest<HTMLElement>(".history-item");
  if (!openFromHistory("snippets", li, rowId, { trigger }, link.ownerDocument)) return;
  const found = transformsUi()?.findSnippet(trigger);
  if (found) highlight(found);
}

function findRow(doc: Document, id: string): HTMLElement | null {
  for (const li of doc.querySelectorAll<HTMLElement>("#history-list .history-item")) if (li.dataset.entryId === id) return li;
  return null;
}

// "← Back to History": the same search, the row drawn and pinned at the
// height it sat, and the focus on what was pressed.
export async function backToHistory(doc: Document = document): Promise<void> {
  const rec = record;
  record = null;
  if (!navigateTo("history") || !rec) return;
  const page = historyPage();
  if (!page) return;
  await page.loadHistory();
  const box = doc.getElementById("history-search") as HTMLInputElement | null;
  if (box && box.value !== rec.search) {
    box.value = rec.search;
    page.paintHistory(false);
  }
  // The row's height is measured below: every drawn row must be laid out.
  page.showHeldItems();
  let li = findRow(doc, rec.rowId);
  if (!li && page.revealHistoryRow(rec.rowId)) li = findRow(doc, rec.rowId);
  const pane = scroller(doc);
  pane.scrollTop = rec.scroll;
  if (!li) return;
  page.window.pinned = rec.rowId;
  const top = rowTop(li, doc);
  if (rec.rowTop !== null && top !== null) pane.scrollTop = Math.max(0, rec.scroll + top - rec.rowTop);
  let focus: HTMLElement | null = null;
  if (rec.mark !== null) focus = li.querySelector<HTMLElement>(`.history-mark[data-mark-index="${rec.mark}"]`);
  else if (rec.trigger !== null)
    focus = Array.from(li.querySelectorAll<HTMLElement>(".fix-snippet-link")).find((l) => l.dataset.trigger === rec.trigger) ?? null;
  else if (rec.control === "make-rule") focus = li.querySelector<HTMLElement>(".history-rule");
  focus?.focus({ preventScroll: true });
}

// ---- Make a rule ----

interface Selected {
  rowId: string;
  text: string;
  inPanel: boolean;
}

// The selection, when it counts for one row: not empty, both ends inside the
// row's text (or its heard-words panel), and more than edge marks.
export function countedSelection(doc: Document): Selected | null {
  const sel = doc.getSelection?.();
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  const range = sel.getRangeAt(0);
  const elementOf = (n: Node) => (n.nodeType === 1 ? (n as Element) : n.parentElement);
  const start = elementOf(range.startContainer);
  if (!start) return null;
  const text = start.closest<HTMLElement>(".history-text");
  const panel = text ? null : start.closest<HTMLElement>(".said-typed-heard");
  const holder = text ?? panel;
  if (!holder || !holder.contains(range.endContainer)) return null;
  const rowId = text ? text.closest<HTMLElement>(".history-item")?.dataset.entryId : panel?.dataset.entryId;
  const words = sel.toString();
  if (!rowId || trimEdgeMarks(words) === "") return null;
  return { rowId, text: words, inPanel: panel !== null };
}

function paintRuleButton(b: HTMLButtonElement, words: string | null): void {
  b.replaceChildren(iconNode(b.ownerDocument, ICON_RULE));
  if (words === null) {
    b.classList.remove("is-pill");
    b.title = RULE_ICON_TITLE;
    b.setAttribute("aria-label", RULE_ICON_NAME);
    return;
  }
  const label = selectionLabel(words);
  b.classList.add("is-pill");
  b.append(b.ownerDocument.createTextNode(`Rule from “${label}”`));
  b.title = `Make a rule from “${label}”`;
  b.setAttribute("aria-label", `Make a rule from “${label}”`);
}

export function followSelection(doc: Document = document): void {
  const sel = countedSelection(doc);
  for (const b of doc.querySelectorAll<HTMLButtonElement>("#history-list .history-rule")) {
    const mine = sel !== null && b.dataset.entryId === sel.rowId;
    const was = b.classList.contains("is-pill");
    if (mine) paintRuleButton(b, sel.text);
    else if (was) paintRuleButton(b, null);
  }
}

export function makeRule(entry: HistoryEntryView, li: HTMLElement | null, status: HTMLElement, doc: Document = document): boolean {
  const sel = countedSelection(doc);
  const chosen = sel && sel.rowId === entry.id ? sel.text : null;
  const heard = heardAsText(chosen ?? entry.text);
  const caret = caretPlace(heard, chosen !== null);
  if (!openFromHistory("dictionary", li, entry.id, { control: "make-rule" }, doc)) {
    status.textContent = NOT_OPENED_TEXT;
    return false;
  }
  status.textContent = "";
  const accepted = transformsUi()?.begin(heard, caret) ?? false;
  showRuleNote(doc, accepted);
  return accepted;
}

// The row's Make a rule button with its status line.
export function ruleAction(doc: Document, entry: HistoryEntryView): HTMLElement {
  const wrap = doc.createElement("span");
  wrap.className = "history-rule-action";
  const status = doc.createElement("span");
  status.className = "rule-status";
  status.setAttribute("aria-live", "polite");
  const b = doc.createElement("button");
  b.type = "button";
  b.className = "history-row-btn history-rule";
  b.dataset.entryId = entry.id;
  paintRuleButton(b, null);
  // Pressing must not clear the selection it is about to use.
  b.addEventListener("mousedown", (event) => event.preventDefault());
  b.addEventListener("click", () => void makeRule(entry, b.closest<HTMLElement>(".history-item"), status, doc));
  wrap.append(status, b);
  return wrap;
}

let wired = false;

export function initRuleFromHistory(doc: Document = document): void {
  if (wired) return;
  wired = true;
  onPageShown((page) => pageChanged(page, doc));
  doc.addEventListener("selectionchange", () => followSelection(doc));
  for (const id of ["dictionary-back", "snippets-back"]) {
    doc.getElementById(id)?.addEventListener("click", () => void backToHistory(doc));
  }
}

export function resetRuleFromHistoryForTests(): void {
  record = null;
  lastPage = null;
  wired = false;
}

whenParsed(() => initRuleFromHistory());
