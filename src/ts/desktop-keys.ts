// The keys that start dictation, as the pages show them. Where a Wayland
// desktop binds the chord itself (its shortcut portal), it may give another
// key than the one the user chose, and only that key works: the pages show
// it. Where no desktop binds it, the chord works only while a ZidiVar window
// has the keyboard, and Home says so. The core reads the desktop's own
// description into keycaps; the pages draw them.
import { chordParts } from "./chord.js";
import { CMD_GET_SHORTCUT_BINDING, EV_SHORTCUT_ASSIGNED, type Invoke } from "./ipc.js";

export interface DesktopKey {
  trigger: string;
  keys: string[];
}

export interface ShortcutReach {
  // A Wayland session where nothing binds the chord for the whole desktop.
  windowOnly: boolean;
  // The key the desktop gave the dictation chord, where it gave one.
  assigned: DesktopKey | null;
}

export const EVERYWHERE: ShortcutReach = { windowOnly: false, assigned: null };

export function desktopKey(value: unknown): DesktopKey | null {
  if (typeof value !== "object" || value === null) return null;
  const { trigger, keys } = value as { trigger?: unknown; keys?: unknown };
  if (typeof trigger !== "string" || !Array.isArray(keys) || keys.length === 0) return null;
  if (!keys.every((key) => typeof key === "string" && key !== "")) return null;
  return { trigger, keys: keys as string[] };
}

// The core's get_shortcut_binding answer: null on X11, {desktop, command}
// where the user binds the command, {assigned} where the desktop binds the chord.
export function shortcutReach(answer: unknown): ShortcutReach {
  if (typeof answer !== "object" || answer === null) return EVERYWHERE;
  const { command, assigned } = answer as { command?: unknown; assigned?: unknown };
  if (typeof command === "string" && command !== "") return { windowOnly: true, assigned: null };
  return { windowOnly: false, assigned: desktopKey(assigned) };
}

export function shownKeys(chord: string, assigned: DesktopKey | null, mac: boolean): string[] {
  return assigned ? assigned.keys : chordParts(chord, mac);
}

// The desktop's key when it differs from the user's chord; null otherwise.
export function otherKeyGiven(chord: string, assigned: DesktopKey | null, mac: boolean): string[] | null {
  if (!assigned) return null;
  const own = chordParts(chord, mac);
  const same = own.length === assigned.keys.length && own.every((part, i) => part.toLowerCase() === assigned.keys[i].toLowerCase());
  return same ? null : assigned.keys;
}

export interface DesktopKeyFollower {
  ready: Promise<void>;
  // Reads the core's answer again (the dictation chord changed).
  refresh(): Promise<void>;
  current(): ShortcutReach;
}

// Reads the answer at once and on `refresh`, and takes every key the desktop
// announces; `changed` runs after each. A refused read keeps what was known.
export function followDesktopKey(
  invoke: Invoke,
  listen: (event: string, handler: (payload: unknown) => void) => void,
  changed: (reach: ShortcutReach) => void,
): DesktopKeyFollower {
  let reach: ShortcutReach = EVERYWHERE;
  let reads = 0;
  let announced = 0;
  const take = (next: ShortcutReach) => {
    reach = next;
    changed(reach);
  };
  listen(EV_SHORTCUT_ASSIGNED, (payload) => {
    ++announced;
    take({ windowOnly: false, assigned: desktopKey(payload) });
  });
  const refresh = async () => {
    const mine = ++reads;
    const before = announced;
    try {
      const answer = await invoke(CMD_GET_SHORTCUT_BINDING);
      // An announcement made while the read was under way is the newer word.
      if (mine === reads && before === announced) take(shortcutReach(answer));
    } catch {
      console.error("[desktop-keys] get_shortcut_binding was refused");
    }
  };
  return { ready: refresh(), refresh, current: () => reach };
}
