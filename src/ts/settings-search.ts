// The settings search palette: finds a setting on any page of the main
// window by what the user types and takes them to it. It only navigates;
// choosing a result never changes a setting. The index is read from the
// window's own markup each time the palette opens, because what may be
// offered (a hidden card, a selected radio) changes while the window is open.
import { navigateTo } from "./navigation.js";
import {
  excerptAround,
  findMatches,
  highlightSegments,
  isSearching,
  noMatchesLabel,
  paintExcerpt,
  paintSegments,
  type Excerpt,
  type Range,
} from "./search.js";
import { realTimers, type Timers } from "./timers.js";
import { whenParsed } from "./when-parsed.js";

export const MAX_RESULTS = 20;
export const LANDED_MS = 1700;
export const LANDED_CLASS = "settings-search-landed";
const HINT_LEAD = 24;
const HINT_WINDOW = 90;

export const RANK = {
  labelStart: 0,
  labelWord: 1,
  synonymWhole: 2,
  synonymWord: 3,
  labelInside: 4,
  synonymInside: 5,
  card: 6,
  hint: 7,
  page: 8,
} as const;

const RECORDING_WORDS = ["recording", "audio", "voice", "wav", "keep audio", "delete", "erase", "remove"];

export const SYNONYMS: Readonly<Record<string, readonly string[]>> = {
  "shortcut-btn": ["hotkey", "keyboard shortcut", "key combination", "start dictation", "trigger", "global shortcut"],
  "open-window-shortcut-btn": ["hotkey", "open window", "show window", "bring up", "show zemoapp", "trigger", "global shortcut"],
  theme: ["dark mode", "light mode", "colour", "color", "appearance"],
  "pill-pinned": ["pin", "always on top", "float", "overlay", "show the pill", "hide the pill", "keep the pill on screen"],
  "pill-slot": ["pill button", "extra button", "rorover button"],
  "show-shortcut-on-pill": ["keycaps", "shortcut hint", "chord", "pill", "shortcut under the pill"],
  "continuous-listening": ["stop", "silence", "pause", "keep listening", "auto stop", "continuous"],
  "silence-ms": ["stop", "silence", "pause", "timeout", "auto stop", "cutoff"],
  "long-dictation-hold": ["hold", "pause", "long dictation", "mic open"],
  "dictation-language": ["language", "hindi", "telugu", "multilingual", "auto-detect", "detect language"],
  "dictation-mode": ["live", "polished", "instant", "flow", "mode"],
  "show-live-preview": ["preview", "caption", "words while i speak", "live", "screen sharing"],
  "inject-mode": ["paste", "type", "typing", "clipboard", "keystrokes", "ctrl+v", "insert"],
  "trailing-space": ["space after", "extra space"],
  "launch-at-login": ["startup", "autostart", "boot", "login", "sign in", "launch"],
  "sounds-enabled": ["sound", "beep", "chime", "audio cue", "mute", "quiet"],
  "mic-device": ["mic", "microphone", "input", "headset", "audio device", "recording device"],
  model: ["whisper", "accuracy", "speech recognition", "download model"],
  "open-data-dir": ["data folder", "logs", "files", "where is my data"],
  "open-notes-dir": ["notes folder", "vault", "markdown"],
  "save-recordings": RECORDING_WORDS,
  "save-recordings-history": RECORDING_WORDS,
  "remove-fillers": ["um", "uh", "filler", "clean up"],
  "enable-backtrack": ["scratch that", "undo", "correction", "backtrack"],
  "dict-add": ["replace", "vocabulary", "spelling", "custom words", "word list"],
  "snippet-add": ["text expansion", "template", "abbreviation"],
  prompts: ["prompt", "copy with prompt", "ai", "summarize", "manage prompts", "instructions", "template", "order", "reorder"],
  "stat-enabled": ["statistics", "usage", "counts", "tracking"],
  "stat-reset": ["clear stats", "delete stats", "erase stats"],
  "history-size": ["limit", "how many", "retention", "delete", "erase", "remove"],
  "history-unlimited": ["unlimited", "limit", "retention"],
  "persist-history": ["save to disk", "keep history", "retention", "delete", "erase", "remove", "transcripts"],
  "update-auto": ["update", "upgrade", "new version", "auto update"],
  "update-check": ["update", "upgrade", "new version"],
  "report-save": ["bug", "support", "diagnostic", "log", "feedback"],
};

export interface SettingEntry {
  key: string;
  label: string;
  card: string;
  page: string;
  pageTab: string;
  hint: string;
  synonyms: readonly string[];
  row: HTMLElement;
  control: HTMLElement | null;
}

export type Via =
  | { kind: "label" }
  | { kind: "synonym"; synonym: string }
  | { kind: "card" }
  | { kind: "hint"; excerpt: Excerpt }
  | { kind: "page" };

export interface SettingResult {
  entry: SettingEntry;
  score: number;
  via: Via;
  labelRanges: Range[];
  cardRanges: Range[];
}

// ---- the index ----

const collapse = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();

export function pageNamesFrom(doc: Document): Map<string, string> {
  const names = new Map<string, string>();
  doc.querySelectorAll<HTMLElement>(".sidebar-link[data-target-tab]").forEach((link) => {
    const target = link.dataset.targetTab ?? "";
    const label = collapse(link.querySelector(".sidebar-label")?.textContent);
    if (target !== "" && label !== "" && !names.has(target)) names.set(target, label);
  });
  return names;
}

function rowLabel(row: HTMLElement): string {
  const given = row.getAttribute("data-search-label");
  if (given !== null) return collapse(given);
  const span = Array.from(row.children).find((child) => child.tagName === "SPAN");
  return collapse(span?.textContent);
}

const isRow = (el: Element) => (el.classList.contains("row") && !el.classList.contains("radio-row")) || el.hasAttribute("data-search-label");

function rowControl(row: HTMLElement): HTMLElement | null {
  let first: HTMLElement | null = null;
  for (const el of Array.from(row.querySelectorAll<HTMLElement>("input, select, textarea, button"))) {
    if (el.closest("[hidden]")) continue;
    const input = el.tagName === "INPUT" ? (el as HTMLInputElement) : null;
    if (input?.type === "hidden") continue;
    // The radio selected now, not the markup's default, is where focus goes.
    if (input?.type === "radio" && input.checked) return el;
    if (!first) first = el;
  }
  return first;
}

function lentControl(row: HTMLElement): HTMLElement | null {
  let next = row.nextElementSibling;
  while (next && next.classList.contains("hint")) next = next.nextElementSibling;
  if (!next || !isRow(next) || rowLabel(next as HTMLElement) !== "") return null;
  return rowControl(next as HTMLElement);
}

function rowHint(row: HTMLElement): string {
  const parts: string[] = [];
  row.querySelectorAll(".hint").forEach((hint) => parts.push(collapse(hint.textContent)));
  let next = row.nextElementSibling;
  while (next && next.classList.contains("hint")) {
    parts.push(collapse(next.textContent));
    next = next.nextElementSibling;
  }
  return parts.filter((part) => part !== "").join(" ");
}

export function collectSettings(doc: Document, pageNames: Map<string, string>): SettingEntry[] {
  const entries: SettingEntry[] = [];
  doc.querySelectorAll<HTMLElement>(".row, [data-search-label]").forEach((row) => {
    if (!isRow(row)) return;
    const page = row.closest<HTMLElement>(".tab-page");
    if (!page || !page.id.endsWith("-page")) return;
    if (row.closest("[hidden]")) return;
    const label = rowLabel(row);
    if (label === "") return;
    const control = rowControl(row) ?? lentControl(row);
    const pageTab = page.id.slice(0, -"-page".length);
    const card = row.closest("section.card");
    const key = row.getAttribute("data-search-id") || control?.id || row.id || label;
    entries.push({
      key,
      label,
      card: collapse(card?.querySelector("h2")?.textContent),
      page: pageNames.get(pageTab) ?? pageTab,
      pageTab,
      hint: rowHint(row),
      synonyms: Object.prototype.hasOwnProperty.call(SYNONYMS, key) ? SYNONYMS[key] : [],
      row,
      control,
    });
  });
  return entries;
}

// ---- ranking ----

const WORD_BREAKS = new Set(["-", "/", "(", "&", ".", ",", ":", "'", '"', "“", "”"]);

function startsWord(text: string, index: number): boolean {
  if (index === 0) return true;
  const before = text[index - 1];
  return /\s/.test(before) || WORD_BREAKS.has(before);
}

function rankAt(text: string, range: Range, start: number, word: number, inside: number): number {
  if (range[0] === 0) return start;
  return startsWord(text, range[0]) ? word : inside;
}

export function rankEntry(entry: SettingEntry, query: string): SettingResult | null {
  if (!isSearching(query)) return null;
  const labelRanges = findMatches(entry.label, query);
  const cardRanges = findMatches(entry.card, query);
  let best: { score: number; via: Via } | null = null;
  if (labelRanges.length > 0) {
    best = { score: rankAt(entry.label, labelRanges[0], RANK.labelStart, RANK.labelWord, RANK.labelInside), via: { kind: "label" } };
  }
  for (const synonym of entry.synonyms) {
    const ranges = findMatches(synonym, query);
    if (ranges.length === 0) continue;
    const [start, end] = ranges[0];
    const score =
      start === 0 && end === synonym.length
        ? RANK.synonymWhole
        : startsWord(synonym, start)
          ? RANK.synonymWord
          : RANK.synonymInside;
    if (!best || score < best.score) best = { score, via: { kind: "synonym", synonym } };
  }
  if (!best) {
    if (cardRanges.length > 0) best = { score: RANK.card, via: { kind: "card" } };
    else {
      const hintRanges = findMatches(entry.hint, query);
      if (hintRanges.length > 0) {
        best = { score: RANK.hint, via: { kind: "hint", excerpt: excerptAround(entry.hint, hintRanges, HINT_LEAD, HINT_WINDOW) } };
      } else if (findMatches(entry.page, query).length > 0) {
        best = { score: RANK.page, via: { kind: "page" } };
      }
    }
  }
  return best ? { entry, score: best.score, via: best.via, labelRanges, cardRanges } : null;
}

export function searchSettings(entries: readonly SettingEntry[], query: string): SettingResult[] {
  const results: SettingResult[] = [];
  for (const entry of entries) {
    const result = rankEntry(entry, query);
    if (result) results.push(result);
  }
  // Array sort is stable, so equal ranks keep document order.
  return results.sort((a, b) => a.score - b.score).slice(0, MAX_RESULTS);
}

// ---- keys ----

export interface KeyLike {
  key: string;
  keyCode?: number;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

const NOT_TYPED_INTO = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"]);

export function takesTypedText(target: EventTarget | null): boolean {
  if (!target || !(target as Element).tagName) return false;
  const el = target as HTMLElement;
  if (el.isContentEditable || el.getAttribute?.("contenteditable") === "true" || el.getAttribute?.("contenteditable") === "") return true;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (el.getAttribute("type") ?? "").toLowerCase();
  return !NOT_TYPED_INTO.has(type);
}

// Ctrl+F is never taken: it belongs to the History and notes searches.
export function isOpenChord(event: KeyLike, target: EventTarget | null): boolean {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (key === "k" && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey) return true;
  if (event.key === "/" && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey) return !takesTypedText(target);
  return false;
}

export type PaletteAction = "next" | "prev" | "pick" | "close" | null;

export function paletteAction(event: KeyLike): PaletteAction {
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  if (event.isComposing || event.keyCode === 229) return null;
  switch (event.key) {
    case "ArrowDown":
      return "next";
    case "ArrowUp":
      return "prev";
    case "Enter":
      return "pick";
    case "Escape":
      return "close";
    default:
      return null;
  }
}

// -1 is no selection: down from it selects the first, up the last.
export function moveSelection(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return -1;
  if (index < 0) return step > 0 ? 0 : count - 1;
  return (index + step + count) % count;
}

export function resultCountLabel(count: number): string {
  return count === 1 ? "1 setting" : `${count} settings`;
}

// ---- landing ----

export type PageSwitch = (page: string) => boolean;

const landedTimers = new WeakMap<HTMLElement, unknown>();

// A page shown for the first time may still fill in above the row (History
// loads its list when it is first shown), pushing the row out of view again.
// Until the landing ring ends, each change of the page's size brings the row
// back, unless the user has scrolled or pressed somewhere meanwhile.
function keepInView(row: HTMLElement, timers: Timers): void {
  const page = row.closest<HTMLElement>(".tab-page");
  const doc = row.ownerDocument;
  const Observer = doc.defaultView?.ResizeObserver;
  if (!page || !Observer) return;
  const observer = new Observer(() => row.scrollIntoView?.({ block: "center" }));
  observer.observe(page);
  const handOver = ["wheel", "pointerdown", "touchstart"] as const;
  const stop = () => {
    observer.disconnect();
    handOver.forEach((type) => doc.removeEventListener(type, stop, true));
  };
  handOver.forEach((type) => doc.addEventListener(type, stop, { capture: true, passive: true }));
  timers.setTimeout(stop, LANDED_MS);
}

export function landOn(entry: SettingEntry, navigate: PageSwitch, timers: Timers = realTimers): boolean {
  if (!navigate(entry.pageTab)) return false;
  const row = entry.row;
  for (let el: HTMLElement | null = row.parentElement; el; el = el.parentElement) {
    if (el.tagName === "DETAILS" && !(el as HTMLDetailsElement).open) (el as HTMLDetailsElement).open = true;
  }
  row.scrollIntoView?.({ block: "center" });
  keepInView(row, timers);
  const control = entry.control;
  if (control && !(control as HTMLInputElement).disabled) {
    control.focus({ preventScroll: true });
  } else {
    if (!row.hasAttribute("tabindex")) {
      row.setAttribute("tabindex", "-1");
      timers.setTimeout(() => row.removeAttribute("tabindex"), LANDED_MS);
    }
    row.focus({ preventScroll: true });
  }
  const earlier = landedTimers.get(row);
  if (earlier !== undefined) timers.clearTimeout(earlier);
  row.classList.remove(LANDED_CLASS);
  void row.offsetWidth; // replays the ring when the same row is chosen twice
  row.classList.add(LANDED_CLASS);
  landedTimers.set(
    row,
    timers.setTimeout(() => {
      row.classList.remove(LANDED_CLASS);
      landedTimers.delete(row);
    }, LANDED_MS),
  );
  return true;
}

// ---- the palette ----

export interface Palette {
  open(): void;
  close(returnFocus: boolean): void;
  isOpen(): boolean;
}

function anotherModalShowing(doc: Document, palette: HTMLElement): boolean {
  const modals = doc.querySelectorAll<HTMLElement>('[aria-modal="true"], .clear-all-backdrop');
  for (const el of Array.from(modals)) {
    if (palette.contains(el)) continue;
    if (el.closest("[hidden]")) continue;
    return true;
  }
  return false;
}

function renderResult(doc: Document, result: SettingResult, index: number): HTMLLIElement {
  const item = doc.createElement("li");
  item.id = `settings-search-opt-${index}`;
  item.className = "settings-search-opt";
  item.setAttribute("role", "option");
  item.setAttribute("aria-selected", "false");

  const title = doc.createElement("div");
  title.className = "settings-search-label";
  const label = doc.createElement("span");
  paintSegments(label, highlightSegments(result.entry.label, result.labelRanges));
  title.append(label);
  if (result.via.kind === "synonym") {
    const chip = doc.createElement("span");
    chip.className = "settings-search-chip";
    paintSegments(chip, [{ text: result.via.synonym, hit: true }]);
    title.append(chip);
  }
  item.append(title);

  const path = doc.createElement("div");
  path.className = "settings-search-path";
  const page = doc.createElement("b");
  page.textContent = result.entry.page;
  path.append(page);
  if (result.entry.card !== "" && result.entry.card !== result.entry.page) {
    path.append(doc.createTextNode(" › "));
    const card = doc.createElement("span");
    paintSegments(card, highlightSegments(result.entry.card, result.cardRanges));
    path.append(card);
  }
  item.append(path);

  if (result.via.kind === "hint") {
    const hint = doc.createElement("div");
    hint.className = "settings-search-hint";
    paintExcerpt(hint, result.via.excerpt);
    item.append(hint);
  }
  return item;
}

export function wireSettingsSearch(doc: Document, navigate: PageSwitch, timers: Timers = realTimers): Palette | null {
  const trigger = doc.getElementById("settings-search-trigger");
  const overlay = doc.getElementById("settings-search");
  const input = doc.getElementById("settings-search-input") as HTMLInputElement | null;
  const list = doc.getElementById("settings-search-results");
  const none = doc.getElementById("settings-search-none");
  const count = doc.getElementById("settings-search-count");
  if (!trigger || !overlay || !input || !list || !none || !count) return null;
  const panel = overlay.querySelector<HTMLElement>(".settings-search-panel");
  if (!panel) return null;

  let entries: SettingEntry[] = [];
  let results: SettingResult[] = [];
  let selected = -1;
  let remembered: HTMLElement | null = null;

  trigger.setAttribute("aria-expanded", "false");
  trigger.setAttribute("aria-controls", "settings-search");

  const select = (index: number) => {
    selected = index;
    list.querySelectorAll<HTMLElement>(".settings-search-opt").forEach((item, i) => {
      const on = i === index;
      item.classList.toggle("is-selected", on);
      item.setAttribute("aria-selected", String(on));
      if (on) item.scrollIntoView?.({ block: "nearest" });
    });
    if (index >= 0) input.setAttribute("aria-activedescendant", `settings-search-opt-${index}`);
    else input.removeAttribute("aria-activedescendant");
  };

  const render = () => {
    const query = input.value;
    results = isSearching(query) ? searchSettings(entries, query) : [];
    list.replaceChildren(...results.map((result, i) => renderResult(doc, result, i)));
    count.textContent = results.length > 0 ? resultCountLabel(results.length) : "";
    const empty = isSearching(query) && results.length === 0;
    none.textContent = empty ? noMatchesLabel(query, "setting") : "";
    none.hidden = !empty;
    select(results.length > 0 ? 0 : -1);
  };

  const fitToContent = () => {
    // Over the content pane only: the sidebar stays in sight.
    const pane = doc.querySelector<HTMLElement>(".content-pane");
    const box = pane?.getBoundingClientRect();
    if (!box || box.width === 0) return;
    overlay.style.top = `${box.top}px`;
    overlay.style.left = `${box.left}px`;
    overlay.style.width = `${box.width}px`;
    overlay.style.height = `${box.height}px`;
  };

  const palette: Palette = {
    open() {
      if (!overlay.hidden) {
        input.focus();
        input.select();
        return;
      }
      const active = doc.activeElement as HTMLElement | null;
      remembered = active && active !== doc.body ? active : null;
      entries = collectSettings(doc, pageNamesFrom(doc));
      input.value = "";
      fitToContent();
      overlay.hidden = false;
      trigger.setAttribute("aria-expanded", "true");
      render();
      input.focus();
    },
    close(returnFocus) {
      if (overlay.hidden) return;
      overlay.hidden = true;
      trigger.setAttribute("aria-expanded", "false");
      input.value = "";
      list.replaceChildren();
      count.textContent = "";
      none.hidden = true;
      results = [];
      entries = [];
      select(-1);
      if (returnFocus) restoreFocus();
    },
    isOpen: () => !overlay.hidden,
  };

  const restoreFocus = () => {
    const back = remembered && remembered.isConnected ? remembered : trigger;
    back.focus();
  };

  const choose = (index: number) => {
    const result = results[index];
    if (!result) return;
    palette.close(false);
    if (!landOn(result.entry, navigate, timers)) restoreFocus();
  };

  trigger.addEventListener("click", () => palette.open());
  doc.defaultView?.addEventListener("resize", () => {
    if (!overlay.hidden) fitToContent();
  });
  input.addEventListener("input", render);
  input.addEventListener("keydown", (event) => {
    if (event.key === "Tab") {
      event.preventDefault();
      return;
    }
    const action = paletteAction(event);
    if (action === null) return;
    event.preventDefault();
    event.stopPropagation();
    if (action === "next") select(moveSelection(selected, results.length, 1));
    else if (action === "prev") select(moveSelection(selected, results.length, -1));
    else if (action === "pick") choose(selected);
    else palette.close(true);
  });
  list.addEventListener("mousedown", (event) => {
    const item = (event.target as Element).closest<HTMLElement>(".settings-search-opt");
    event.preventDefault();
    if (!item) return;
    choose(Number(item.id.slice("settings-search-opt-".length)));
  });
  list.addEventListener("mousemove", (event) => {
    const item = (event.target as Element).closest<HTMLElement>(".settings-search-opt");
    if (!item) return;
    const index = Number(item.id.slice("settings-search-opt-".length));
    if (index !== selected) select(index);
  });
  overlay.addEventListener("mousedown", (event) => {
    if (event.target === input) return;
    event.preventDefault();
    if (!panel.contains(event.target as Node)) palette.close(true);
  });
  overlay.addEventListener("focusout", (event) => {
    const next = (event as FocusEvent).relatedTarget as Node | null;
    // The window losing focus altogether (no next element) keeps it open.
    if (next && !overlay.contains(next)) palette.close(false);
  });
  doc.addEventListener("keydown", (event) => {
    if (event.defaultPrevented || !overlay.hidden) return;
    if (!isOpenChord(event, event.target)) return;
    if (anotherModalShowing(doc, overlay)) return;
    event.preventDefault();
    palette.open();
  });
  return palette;
}

let initialised = false;

export function initSettingsSearch(): void {
  if (initialised) return;
  initialised = true;
  wireSettingsSearch(document, navigateTo);
}

whenParsed(initSettingsSearch);
