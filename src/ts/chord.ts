// Chords as the pages show and record them. A chord travels in the
// accelerator form the core parses ("CmdOrCtrl+Shift+U", "Ctrl+Alt+Super+K");
// it is drawn with the names this desktop gives its keys: CmdOrCtrl is the
// Ctrl key here, and the Windows/Command key is Super.

export const DEFAULT_CHORD = "CmdOrCtrl+Shift+U";

const NAMES: Record<string, [mac: string, elsewhere: string]> = {
  cmdorctrl: ["Cmd", "Ctrl"],
  commandorcontrol: ["Cmd", "Ctrl"],
  ctrl: ["Ctrl", "Ctrl"],
  control: ["Ctrl", "Ctrl"],
  cmd: ["Cmd", "Super"],
  command: ["Cmd", "Super"],
  meta: ["Cmd", "Super"],
  super: ["Cmd", "Super"],
  alt: ["Option", "Alt"],
  shift: ["Shift", "Shift"],
};

export function chordParts(chord: string, mac: boolean): string[] {
  return chord
    .split("+")
    .filter((part) => part !== "")
    .map((part) => NAMES[part.toLowerCase()]?.[mac ? 0 : 1] ?? part);
}

// The display form used in the recorder's sentences: "Ctrl+Shift+U".
export function chordLabel(chord: string, mac: boolean): string {
  return chordParts(chord, mac).join("+");
}

export function drawChord(container: HTMLElement, chord: string, mac: boolean): void {
  drawKeys(container, chordParts(chord, mac));
}

// Keycaps already named: the desktop's own key for the chord.
export function drawKeys(container: HTMLElement, parts: readonly string[]): void {
  const doc = container.ownerDocument;
  container.replaceChildren();
  parts.forEach((part, i) => {
    if (i > 0) {
      const plus = doc.createElement("span");
      plus.className = "keycap-plus";
      plus.textContent = "+";
      container.append(plus);
    }
    const key = doc.createElement("kbd");
    key.className = "keycap";
    key.textContent = part;
    container.append(key);
  });
}

const NAMED_CODES = new Set([
  "Space",
  "Enter",
  "Tab",
  "Backquote",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Semicolon",
  "Quote",
  "Comma",
  "Period",
  "Slash",
  "Backslash",
]);

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "OS", "Super", "Hyper", "AltGraph"]);

// The key named after its physical place, or null for a key a chord cannot use.
export function chordKeyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return NAMED_CODES.has(code) ? code : null;
}

export interface ChordKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// A key press as a chord, or null while the press cannot finish one (a bare
// modifier, no modifier held, a key outside the list): the recorder then
// keeps listening.
export function chordFromKey(event: ChordKey, mac: boolean): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const key = chordKeyName(event.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (event.metaKey) parts.push(mac ? "Cmd" : "Super");
  if (parts.length === 0) return null;
  parts.push(key);
  return parts.join("+");
}

// The core refuses the same chords with the same sentence: a system-wide grab
// swallows its key everywhere, so Shift with a typing key would eat that
// capital letter or space in every application. F keys are not typed.
export const SHIFT_ALONE_TEXT = "Add Ctrl, Alt or Super — Shift alone would take that key from your typing.";

export function chordTakesTyping(chord: string): boolean {
  const parts = chord.split("+");
  const key = parts[parts.length - 1];
  if (/^F[0-9]+$/.test(key)) return false;
  return !parts.slice(0, -1).some((m) => m === "Ctrl" || m === "Alt" || m === "Super" || m === "Cmd");
}
