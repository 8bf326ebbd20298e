// The note editor's formatting: the toolbar, its shortcuts, list
// continuation on Enter and the read-only Preview. Dictated text arrives as
// real key presses, a dictated newline as a real Enter, so list
// continuation stands down while a dictation's keystrokes may still come.
import type { DictationState } from "./ipc.js";
import type { DeliveryActivity } from "./status-row.js";
import { applyCommand, continueList, smallestReplacement, type EditState, type FormatCommand } from "./markdown-edit.js";
import { renderMarkdown } from "./markdown-render.js";

export const DELIVERY_SETTLE_MS = 500;

// ---- the delivery gate ----

export interface DeliveryAnswer {
  active: boolean;
  session_id: number;
}

// Is a dictation's text still arriving in this window? Only a known "not
// active" that has been quiet for the settle time says no.
export class DeliveryGate {
  private known: DeliveryAnswer | null = null;
  private quietSince = 0;

  answer(answer: DeliveryAnswer | null, now: number): void {
    if (answer === null) {
      this.known = null;
      return;
    }
    const previous = this.known;
    if (previous && answer.session_id < previous.session_id) return;
    this.known = answer;
    if (!answer.active && (previous === null || previous.active || previous.session_id !== answer.session_id)) {
      this.quietSince = now;
    }
  }

  // A state other than idle says that session is delivering.
  state(state: DictationState, sessionId: number, now: number): void {
    if (state !== "idle") this.answer({ active: true, session_id: sessionId }, now);
  }

  // Keys that keep arriving push the quiet period on.
  key(now: number): void {
    if (this.known && !this.known.active && now - this.quietSince < DELIVERY_SETTLE_MS) this.quietSince = now;
  }

  allows(now: number): boolean {
    return this.known !== null && !this.known.active && now - this.quietSince >= DELIVERY_SETTLE_MS;
  }
}

export function deliveryAnswer(reply: unknown): DeliveryAnswer | null {
  const r = reply as Partial<DeliveryActivity> | null;
  if (!r || typeof r.active !== "boolean" || typeof r.session_id !== "number") return null;
  return { active: r.active, session_id: r.session_id };
}

// ---- the toolbar and its shortcuts ----

export type Shortcut = { shift: boolean; key: string };

export interface ToolbarButton {
  command: FormatCommand;
  label: string;
  keys: Shortcut;
}

export const TOOLBAR: ToolbarButton[] = [
  { command: "bold", label: "Bold", keys: { shift: false, key: "B" } },
  { command: "italic", label: "Italic", keys: { shift: false, key: "I" } },
  { command: "heading", label: "Heading", keys: { shift: true, key: "H" } },
  { command: "bullet", label: "Bulleted list", keys: { shift: true, key: "8" } },
  { command: "numbered", label: "Numbered list", keys: { shift: true, key: "7" } },
  { command: "task", label: "Checklist", keys: { shift: true, key: "9" } },
  { command: "quote", label: "Quote", keys: { shift: true, key: "." } },
  { command: "code", label: "Code", keys: { shift: false, key: "E" } },
];
export const PREVIEW_KEYS: Shortcut = { shift: true, key: "P" };

// Letters as text, the rest as drawings: a stock font set may lack the symbols.
const GLYPHS: Record<FormatCommand, string> = {
  bold: "B",
  italic: "I",
  heading: "H",
  bullet: '<circle cx="5" cy="7" r="1.5"/><circle cx="5" cy="17" r="1.5"/><path d="M10 7h10M10 17h10"/>',
  numbered: '<path d="M4 5h2v5M4 10h3M4 14h3l-3 5h3M10 7h10M10 17h10"/>',
  task: '<rect x="3" y="4" width="7" height="7" rx="1"/><path d="m4.5 7.5 1.5 1.5 2.5-3M14 7.5h6M3 14h7v7H3zM14 17.5h6"/>',
  quote: '<path d="M5 6v12M10 9h10M10 15h7"/>',
  code: '<path d="m8 7-5 5 5 5M16 7l5 5-5 5"/>',
};

export function shortcutText(keys: Shortcut, mac: boolean): string {
  if (mac) return `⌘${keys.shift ? "⇧" : ""}${keys.key}`;
  return `Ctrl+${keys.shift ? "Shift+" : ""}${keys.key}`;
}

export function ariaShortcut(keys: Shortcut, mac: boolean): string {
  return `${mac ? "Meta" : "Control"}+${keys.shift ? "Shift+" : ""}${keys.key === "." ? "Period" : keys.key}`;
}

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

export const isComposing = (e: KeyLike) => e.isComposing === true || e.keyCode === 229;

// Letters by the character, digits and the period by the physical key, so
// the chords work on every layout.
export function shortcutCommand(e: KeyLike, mac: boolean): FormatCommand | "preview" | null {
  if (isComposing(e) || e.altKey) return null;
  const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!mod) return null;
  const letter = e.key.length === 1 ? e.key.toUpperCase() : "";
  if (!e.shiftKey) {
    if (letter === "B") return "bold";
    if (letter === "I") return "italic";
    if (letter === "E") return "code";
    return null;
  }
  if (letter === "H") return "heading";
  if (letter === "P") return "preview";
  switch (e.code) {
    case "Digit8":
      return "bullet";
    case "Digit7":
      return "numbered";
    case "Digit9":
      return "task";
    case "Period":
      return "quote";
  }
  return null;
}

export const isPlainEnter = (e: KeyLike) =>
  e.key === "Enter" && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && !isComposing(e);

// ---- applying an edit ----

// One replacement through the engine's own editing command, so undo takes it
// as one step; where that is missing or goes wrong, the text is set directly.
export function applyEdit(area: HTMLTextAreaElement, next: EditState): void {
  const doc = area.ownerDocument;
  const before = area.value;
  if (before !== next.text) {
    const r = smallestReplacement(before, next.text);
    let done = false;
    try {
      if (doc.activeElement !== area) area.focus();
      area.setSelectionRange(r.from, r.to);
      const exec = (doc as Document & { execCommand?: (c: string, ui?: boolean, v?: string) => boolean }).execCommand;
      if (typeof exec === "function") {
        done = r.insert === "" ? exec.call(doc, "delete", false) : exec.call(doc, "insertText", false, r.insert);
      }
    } catch {
      done = false;
    }
    if (!done || area.value !== next.text) area.value = next.text;
  }
  area.setSelectionRange(next.start, next.end);
}

// ---- wiring ----

export interface FormatParts {
  area: HTMLTextAreaElement;
  toolbar: HTMLElement;
  preview: HTMLElement;
  previewToggle: HTMLButtonElement;
  mac: boolean;
  now(): number;
  // The page's commit, the same path as a keystroke.
  commit(): void;
}

export interface Formatting {
  setAppState(state: DictationState | null, sessionId: number): void;
  setDelivery(answer: DeliveryAnswer | null): void;
  refreshPreview(): void;
  previewing(): boolean;
  setPreview(on: boolean): void;
}

function previewWords(on: boolean, mac: boolean): { label: string; tooltip: string } {
  const keys = shortcutText(PREVIEW_KEYS, mac);
  return on
    ? { label: "Edit", tooltip: `Back to editing (${keys})` }
    : { label: "Preview", tooltip: `Preview the formatting (${keys})` };
}

export function wireFormatting(doc: Document, parts: FormatParts): Formatting {
  const { area, toolbar, preview, previewToggle, mac } = parts;
  const gate = new DeliveryGate();
  let appState: DictationState | null = null;
  let previewOn = false;

  const buttons: HTMLButtonElement[] = [];
  TOOLBAR.forEach((spec, i) => {
    if (i === 3) {
      const separator = doc.createElement("span");
      separator.className = "note-toolbar-separator";
      separator.setAttribute("role", "separator");
      toolbar.append(separator);
    }
    const button = doc.createElement("button");
    button.type = "button";
    button.className = `note-format note-format-${spec.command}`;
    button.dataset.command = spec.command;
    button.setAttribute("aria-label", spec.label);
    button.setAttribute("aria-keyshortcuts", ariaShortcut(spec.keys, mac));
    button.title = `${spec.label} (${shortcutText(spec.keys, mac)})`;
    const glyph = GLYPHS[spec.command];
    if (glyph.startsWith("<")) button.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true">${glyph}</svg>`;
    else button.textContent = glyph;
    // The note keeps the focus, so its selection survives the press.
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", () => run(spec.command));
    buttons.push(button);
    toolbar.append(button);
  });
  const spacer = doc.createElement("span");
  spacer.className = "note-toolbar-spacer";
  toolbar.append(spacer);
  toolbar.append(previewToggle);
  previewToggle.setAttribute("aria-keyshortcuts", ariaShortcut(PREVIEW_KEYS, mac));
  previewToggle.addEventListener("mousedown", (e) => e.preventDefault());
  previewToggle.addEventListener("click", () => setPreview(!previewOn));

  function run(command: FormatCommand): void {
    if (previewOn) return;
    const next = applyCommand({ text: area.value, start: area.selectionStart, end: area.selectionEnd }, command);
    applyEdit(area, next);
    parts.commit();
  }

  function paintToggle(): void {
    const words = previewWords(previewOn, mac);
    previewToggle.textContent = words.label;
    previewToggle.title = words.tooltip;
    previewToggle.setAttribute("aria-pressed", previewOn ? "true" : "false");
  }

  function refreshPreview(): void {
    if (previewOn) preview.innerHTML = renderMarkdown(area.value);
  }

  // Closing returns the focus to the note unless a dictation closed it and
  // the focus was elsewhere.
  function setPreview(on: boolean, focusNote = true): void {
    if (on === previewOn) return;
    const focusWasInPreview = preview.contains(doc.activeElement);
    previewOn = on;
    area.hidden = on;
    preview.hidden = !on;
    for (const b of buttons) b.disabled = on;
    paintToggle();
    if (on) {
      refreshPreview();
      preview.focus();
    } else {
      preview.replaceChildren();
      if (focusNote || focusWasInPreview) area.focus();
    }
  }

  area.addEventListener("keydown", (e) => {
    if (isComposing(e)) return;
    const now = parts.now();
    const command = shortcutCommand(e, mac);
    if (command && command !== "preview") {
      e.preventDefault();
      run(command);
    } else if (isPlainEnter(e) && appState === "idle" && gate.allows(now)) {
      const next = continueList({ text: area.value, start: area.selectionStart, end: area.selectionEnd });
      if (next) {
        e.preventDefault();
        applyEdit(area, next);
        parts.commit();
      }
    }
    // The key's own Enter was judged before it restarts the quiet period.
    gate.key(now);
  });

  // Preview's chord works wherever the focus is in the window.
  doc.addEventListener("keydown", (e) => {
    if (e.defaultPrevented) return;
    if (shortcutCommand(e, mac) === "preview") {
      e.preventDefault();
      setPreview(!previewOn);
    }
  });

  paintToggle();
  preview.hidden = true;
  preview.tabIndex = -1;

  return {
    setAppState(state, sessionId) {
      appState = state;
      if (state !== null) gate.state(state, sessionId, parts.now());
      // A dictation needs a text field to land in.
      if (state !== null && state !== "idle" && previewOn) {
        setPreview(false, false);
      }
    },
    setDelivery(answer) {
      gate.answer(answer, parts.now());
    },
    refreshPreview,
    previewing: () => previewOn,
    setPreview: (on) => setPreview(on),
  };
}
