// The main window's real markup in a window of its own, and a fake core
// behind the command interface: it holds a settings record that accepted
// writes change, and refuses the commands a test names.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { JSDOM } from "jsdom";

import type { Invoke } from "../../src/ts/ipc";
import { type SettingsPageDeps, wireSettingsPage } from "../../src/ts/settings-page";
import { FakeTimers } from "./fake-timers";

const INDEX = readFileSync(resolve(__dirname, "../../src/index.html"), "utf8");

export function mainWindow(): { dom: JSDOM; doc: Document; win: Window } {
  // Scripts are not run: each test wires exactly what it exercises.
  const dom = new JSDOM(INDEX, { pretendToBeVisual: true });
  return { dom, doc: dom.window.document, win: dom.window as unknown as Window };
}

export const DEFAULT_RECORD: Record<string, unknown> = {
  mic: null,
  inject_mode: "paste",
  trailing_space: true,
  silence_ms: 0,
  history_size: 200,
  history_unlimited: false,
  persist_history: true,
  shortcut: "CmdOrCtrl+Shift+U",
  language: "en",
  dictation_mode: "flow",
  sounds_enabled: false,
  launch_at_login: false,
  pill_always_on: false,
  pill_slot: "open-zemopad",
  show_shortcut_on_pill: true,
  open_window_shortcut: null,
  long_dictation_hold: true,
  show_live_preview: true,
  save_recordings: true,
};

type Handler = (args: Record<string, unknown>, core: FakeCore) => unknown;

// How each accepted write changes the record, as the real commands do.
const WRITES: Record<string, Handler> = {
  set_trailing_space: (a, c) => void (c.record.trailing_space = a.enabled),
  set_sounds_enabled: (a, c) => void (c.record.sounds_enabled = a.enabled),
  set_long_dictation_hold: (a, c) => void (c.record.long_dictation_hold = a.enabled),
  set_show_live_preview: (a, c) => void (c.record.show_live_preview = a.enabled),
  set_show_shortcut_on_pill: (a, c) => void (c.record.show_shortcut_on_pill = a.shown),
  set_pill_pinned: (a, c) => {
    c.record.pill_always_on = a.pinned;
    return { revision: ++c.revision, presence: a.pinned ? "pinned" : "summoned", silence: "keep-listening" };
  },
  set_pill_slot: (a, c) => void (c.record.pill_slot = a.action),
  reset_pill_position: () => null,
  set_dictation_mode: (a, c) => void (c.record.dictation_mode = a.mode),
  set_inject_mode: (a, c) => void (c.record.inject_mode = a.mode),
  set_input_device: (a, c) => void (c.record.mic = a.name),
  set_language: (a, c) => void (c.record.language = a.language),
  set_silence_ms: (a, c) => void (c.record.silence_ms = a.ms),
  set_continuous_listening: (a, c) => void (c.record.silence_ms = a.on ? 0 : c.lastCutoff),
  set_save_recordings: (a, c) => void (c.record.save_recordings = a.enabled),
  set_shortcut: (a, c) => void (c.record.shortcut = a.combo),
  set_open_window_shortcut: (a, c) => void (c.record.open_window_shortcut = a.combo),
};

export class FakeCore {
  record: Record<string, unknown>;
  revision = 0;
  lastCutoff = 1500;
  calls: Array<[string, Record<string, unknown>]> = [];
  refusals = new Map<string, unknown>();
  answers: Record<string, unknown> = {
    get_save_banner: null,
    get_data_dir: { data_dir: "/home/u/.local/share/in.tovu.zidivar", notes_dir: "/home/u/.local/share/in.tovu.zidivar/notes", history_file: "h", models_dir: "m" },
    get_model_status: { ok: true, fell_back: false, crashed_last_load: false, multilingual: false },
    get_open_window_shortcut_active: true,
    list_input_devices: [
      { name: "Built-in Audio", is_default: true, chosen: false },
      { name: "USB Headset", is_default: false, chosen: false },
    ],
  };
  usage: Record<string, unknown> = {
    usage: { bytes: 0, count: 0, dictations: 0 },
    writer_alive: true,
    old_notes: { bytes: 0, count: 0 },
    transcripts: { bytes: 0, count: 0 },
  };
  private listeners = new Map<string, Array<(payload: unknown) => void>>();

  constructor(overrides: Record<string, unknown> = {}) {
    this.record = { ...DEFAULT_RECORD, ...overrides };
  }

  refuse(command: string, why: unknown = "refused"): this {
    this.refusals.set(command, why);
    return this;
  }

  invoke: Invoke = (command, args = {}) => {
    this.calls.push([command, args]);
    if (this.refusals.has(command)) return Promise.reject(this.refusals.get(command));
    if (command === "get_settings") return Promise.resolve(structuredClone(this.record));
    if (command === "get_recordings_usage") {
      // What the store holds is the test's to set; the switch is the record's.
      return Promise.resolve({ ...structuredClone(this.usage), enabled: this.record.save_recordings });
    }
    if (command in WRITES) return Promise.resolve(WRITES[command](args, this) ?? null);
    if (command in this.answers) return Promise.resolve(structuredClone(this.answers[command]));
    return Promise.reject(`unknown command ${command}`);
  };

  listen = (event: string, handler: (payload: unknown) => void): void => {
    const list = this.listeners.get(event) ?? [];
    list.push(handler);
    this.listeners.set(event, list);
  };

  emit(event: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  sent(command: string): Array<Record<string, unknown>> {
    return this.calls.filter(([c]) => c === command).map(([, a]) => a);
  }
}

// Lets every pending promise chain run to its end.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

// The Settings page wired to `core` with hooks that do nothing, as the tests
// of one card need it; `deps` replaces any of them.
export async function settingsPage(core: FakeCore, deps: Partial<SettingsPageDeps> = {}) {
  const { doc, win } = mainWindow();
  const clock = new FakeTimers();
  const page = wireSettingsPage(doc, {
    invoke: core.invoke,
    listen: core.listen,
    timers: clock,
    mac: false,
    sayNotSaved: () => {},
    sayBanner: () => {},
    announceShortcut: () => {},
    onPageShown: () => {},
    ...deps,
  })!;
  await page.ready;
  await settle();
  return { doc, win, clock, page };
}
