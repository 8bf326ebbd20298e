// The Settings shortcut card on a desktop where the chord cannot reach every
// window (Wayland lends no program a key of its own): how to bind ZidiVar's
// command to a key in that desktop's own keyboard settings, with the command
// (on sway, the whole configuration line) ready to copy.
import { createCopyFeedback, showCopyFeedback } from "./copy-feedback.js";
import { CMD_COPY_TO_CLIPBOARD, CMD_GET_SHORTCUT_BINDING, type Invoke } from "./ipc.js";
import { realTimers, type Timers } from "./timers.js";

export interface BindingAdvice {
  text: string;
  copy: string;
}

const FIRST =
  "On this Wayland desktop your shortcut works only while a ZidiVar window or another XWayland program has the keyboard.";

// Sway names the modifiers after X's and the key by its keysym.
const SWAY_MODIFIERS: Record<string, string> = {
  cmdorctrl: "Ctrl",
  commandorcontrol: "Ctrl",
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
  alt: "Mod1",
  super: "Mod4",
  meta: "Mod4",
  cmd: "Mod4",
  command: "Mod4",
};

export function swayChord(chord: string): string {
  return chord
    .split("+")
    .filter((part) => part !== "")
    .map((part) => SWAY_MODIFIERS[part.toLowerCase()] ?? (/^F\d+$/i.test(part) ? part.toUpperCase() : part.toLowerCase()))
    .join("+");
}

// The advice for the core's answer, or null where the chord itself works
// (an X11 session) or the answer is not one the page understands.
export function bindingAdvice(answer: unknown, chord: string): BindingAdvice | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { desktop, command } = answer as { desktop?: unknown; command?: unknown };
  if (typeof command !== "string" || command === "") return null;
  switch (desktop) {
    case "gnome":
      return {
        text: `${FIRST} To dictate from any window, open Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts, add a shortcut with this command and press your keys for it:`,
        copy: command,
      };
    case "kde":
      return {
        text: `${FIRST} To dictate from any window, open System Settings → Shortcuts → Add New → Command or Script, enter this command and press your keys for it:`,
        copy: command,
      };
    case "sway":
      return {
        text: `${FIRST} To dictate from any window, add this line to your sway configuration (~/.config/sway/config) and reload sway:`,
        copy: `bindsym ${swayChord(chord)} exec ${command}`,
      };
    default:
      return {
        text: `${FIRST} To dictate from any window, bind this command to a key in your desktop's keyboard settings:`,
        copy: command,
      };
  }
}

export interface ShortcutBinding {
  ready: Promise<void>;
  // The dictation chord changed: sway's line names it.
  chordChanged(chord: string): void;
}

export function wireShortcutBinding(
  doc: Document,
  invoke: Invoke,
  chord: string,
  timers: Timers = realTimers,
): ShortcutBinding {
  const box = doc.getElementById("shortcut-binding");
  const text = doc.getElementById("shortcut-binding-text");
  const command = doc.getElementById("shortcut-binding-command");
  const copy = doc.getElementById("shortcut-binding-copy");
  let answer: unknown = null;
  let current = chord;
  let advice: BindingAdvice | null = null;
  const paint = () => {
    advice = bindingAdvice(answer, current);
    if (!box || !text || !command) return;
    box.hidden = advice === null;
    text.textContent = advice?.text ?? "";
    command.textContent = advice?.copy ?? "";
  };
  const word = createCopyFeedback(doc);
  copy?.after(word);
  copy?.addEventListener("click", () => {
    if (!advice) return;
    invoke(CMD_COPY_TO_CLIPBOARD, { text: advice.copy }).then(
      () => showCopyFeedback(word, true, timers),
      () => showCopyFeedback(word, false, timers),
    );
  });
  paint();
  const ready = invoke(CMD_GET_SHORTCUT_BINDING).then(
    (got) => {
      answer = got;
      paint();
    },
    () => {},
  );
  return {
    ready,
    chordChanged(next: string) {
      current = next;
      paint();
    },
  };
}
