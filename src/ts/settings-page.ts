// The Settings page: the stored settings as controls grouped in cards. Each
// change goes at once through the command that owns the setting; a refused
// write puts the control back on what the core holds and says so. The page
// re-reads whenever another surface (the tray, the pill, the welcome tour)
// may have changed a value, and never trusts an event's payload for it.
// Nothing here logs a setting, a path or a refusal's text.
import { DEFAULT_CHORD, SHIFT_ALONE_TEXT, chordFromKey, chordLabel, chordTakesTyping, drawChord } from "./chord.js";
import { copySummary } from "./diag-summary.js";
import { folderFailureLine } from "./folder-failure.js";
import { paintInjectModeHint } from "./inject-mode-hint.js";
import { type PreviewBox, wirePreviewDownload } from "./preview-download.js";
import { wireNotesFolderRow } from "./notes-folder.js";
import {
  CMD_GET_DATA_DIR,
  CMD_GET_MODEL_STATUS,
  CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE,
  CMD_GET_SETTINGS,
  CMD_GET_TRAY_SHOWN,
  CMD_LIST_INPUT_DEVICES,
  CMD_OPEN_DATA_DIR,
  CMD_RESET_PILL_POSITION,
  CMD_SET_CONTINUOUS_LISTENING,
  CMD_SET_DICTATION_MODE,
  CMD_SET_INJECT_MODE,
  CMD_SET_INPUT_DEVICE,
  CMD_SET_LANGUAGE,
  CMD_SET_LONG_DICTATION_HOLD,
  CMD_SET_OPEN_WINDOW_SHORTCUT,
  CMD_SET_PILL_PINNED,
  CMD_SET_PILL_SLOT,
  CMD_SET_SHORTCUT,
  CMD_SET_SHOW_LIVE_PREVIEW,
  CMD_SET_SHOW_SHORTCUT_ON_PILL,
  CMD_SET_SILENCE_MS,
  CMD_SET_SOUNDS_ENABLED,
  CMD_SET_TRAILING_SPACE,
  EV_MODEL_READY,
  EV_PILL,
  EV_QUICK_SETTINGS_CHANGED,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import { onPageShown } from "./navigation.js";
import { recordingsControls } from "./recordings-ui.js";
import { saveBanner } from "./save-banner.js";
import { notSavedSentence } from "./save-banner-state.js";
import { inputDevices, pickerRows } from "./mic-list.js";
import { wireModelCard } from "./model-card.js";
import { KEEPS_CHANGED_EVENT } from "./keeps-changed.js";
import { followDesktopKey, otherKeyGiven } from "./desktop-keys.js";
import { wireShortcutBinding } from "./shortcut-binding.js";
import { shortcutChanged } from "./shortcut-sync.js";
import { realTimers, type Timers } from "./timers.js";
import { whenParsed } from "./when-parsed.js";
import { isMacPlatform } from "./window-chrome.js";

export { KEEPS_CHANGED_EVENT } from "./keeps-changed.js";
export const HINT_RESET_MS = 4000;
export const LISTENING_TEXT = "Press keys… (Esc to cancel)";
export const NOT_SET_TEXT = "Not set";
export const STARTUP_HINT = "Not available on Linux yet.";
export const NOT_ACTIVE_TEXT =
  "This shortcut is not active — something else is using it. Pick a different combination. The tray icon still opens ZidiVar.";

// Where the window comes back from once no show-window chord does it: the
// tray icon, or on a desktop without a tray a second start from the launcher.
const NO_TRAY_WAY_BACK = "Starting ZidiVar again from your launcher still brings its window back.";

// A sentence of the page's or the core's that points at the tray, said true
// for a desktop that shows none.
function withWayBack(text: string, trayShown: boolean | null): string {
  return trayShown === false ? text.replace("The tray icon still opens ZidiVar.", NO_TRAY_WAY_BACK) : text;
}

export function notActiveText(trayShown: boolean | null): string {
  return withWayBack(NOT_ACTIVE_TEXT, trayShown);
}

export function clearedText(trayShown: boolean | null): string {
  return trayShown === false ? `Cleared — ${NO_TRAY_WAY_BACK[0].toLowerCase()}${NO_TRAY_WAY_BACK.slice(1)}` : "Cleared — the tray icon still opens ZidiVar.";
}
export const RESET_POSITION_FAILED =
  "The dictation bar could not be moved back. Try again, or restart ZidiVar if it keeps happening.";

export const KEEPS = {
  mode: "dictation keeps the previous mode",
  mic: "ZidiVar will keep using the previous microphone",
  inject: "ZidiVar keeps typing text the previous way",
  trailing: "the trailing space setting is unchanged",
  sounds: "the sounds setting is unchanged",
  hold: "long dictations will keep the previous setting",
  preview: "Live keeps the previous setting for showing your words",
  bar: "the dictation bar is unchanged",
} as const;

const MODE_EXPLANATIONS: Record<string, string> = {
  flow: "The most accurate mode. ZidiVar hears everything you said before it types a word, then types it all at once when you stop — with the right punctuation and capitalization and no seams. The bar says Transcribing… while it works.",
  instant:
    "Less accurate than Polished. Live types a phrase at a time as you speak, and each phrase is transcribed without the rest of what you said, so expect more transcription mistakes to fix — misheard words, and rougher punctuation and capitalization where the phrases join.",
};

export function dictationModeExplanation(mode: string): string | null {
  return Object.prototype.hasOwnProperty.call(MODE_EXPLANATIONS, mode) ? MODE_EXPLANATIONS[mode] : null;
}

export function silenceReadout(ms: number): string {
  return (ms / 1000).toFixed(1);
}

export function englishOnlyLine(choice: string): string {
  return `The model in use understands English only, so ZidiVar is dictating in English. Your choice, ${choice}, comes back when you switch to a model that recognises many languages.`;
}

export function shortcutChangedHint(label: string): string {
  return `Shortcut changed to ${label}.`;
}

// The desktop binds the chord and gave it a key of its own: only that key works.
export function desktopKeyHint(label: string): string {
  return `Your desktop gave dictation the key ${label}: press it to dictate from any window.`;
}

export function shortcutRefusedHint(label: string, why: string): string {
  // The core's refusals end in a full stop of their own.
  const reason = why.trimEnd().replace(/\.+$/, "");
  return `Couldn't set ${label}: ${reason}. Try a different combo.`;
}

// What the page reads of `get_settings`; every field is checked before use.
export interface SettingsRecord {
  [key: string]: unknown;
}

export interface PillSnapshotView {
  revision?: unknown;
  presence?: unknown;
  silence?: unknown;
}

interface DataPathsView {
  data_dir?: unknown;
  notes_dir?: unknown;
  models_dir?: unknown;
}

export interface SettingsPageDeps {
  invoke: Invoke | undefined;
  listen: (event: string, handler: (payload: unknown) => void) => void;
  timers: Timers;
  mac: boolean;
  // The save banner: a not-saved sentence, or one said as it stands.
  sayNotSaved(keeps: string): void;
  sayBanner(sentence: string): void;
  announceShortcut(): void;
  onPageShown(listener: (page: string) => void): void;
  // The live-caption switch's download box, which paints the switch.
  previewBox?: PreviewBox;
}

export interface SettingsPage {
  // Resolves once the first paint from the core has settled.
  ready: Promise<void>;
  rereadAutoStop(): Promise<void>;
}

const isBool = (v: unknown): v is boolean => typeof v === "boolean";

function option(doc: Document, text: string, value: string): HTMLOptionElement {
  const made = doc.createElement("option");
  made.value = value;
  made.textContent = text;
  return made;
}

export function wireSettingsPage(doc: Document, deps: SettingsPageDeps): SettingsPage | null {
  const page = doc.getElementById("general-page");
  if (!page) return null;
  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;
  const { invoke, timers, mac } = deps;

  const ask = (command: string, args?: Record<string, unknown>): Promise<unknown> =>
    invoke ? invoke(command, args) : Promise.reject(new Error("no command interface"));
  const refused = (command: string) => console.error(`[main] ${command} was refused`);
  const readSettings = (): Promise<SettingsRecord> =>
    ask(CMD_GET_SETTINGS).then((reply) => {
      if (!reply || typeof reply !== "object" || Array.isArray(reply)) throw new Error("unreadable");
      return reply as SettingsRecord;
    });

  // ---- Auto-stop ----
  const continuous = byId<HTMLInputElement>("continuous-listening");
  const slider = byId<HTMLInputElement>("silence-ms");
  const readout = byId<HTMLElement>("silence-value");
  const hold = byId<HTMLInputElement>("long-dictation-hold");
  const dep = byId<HTMLElement>("autostop-dep");
  const depLabel = byId<HTMLElement>("autostop-dep-label");
  const note = byId<HTMLElement>("continuous-mode-note");

  const applyContinuous = (on: boolean) => {
    if (slider) slider.disabled = on;
    if (hold) hold.disabled = on;
    dep?.classList.toggle("is-inactive", on);
    depLabel?.classList.toggle("is-inactive", on);
    if (note) note.hidden = !on;
  };
  const paintAutoStop = (silenceMs: unknown) => {
    if (typeof silenceMs !== "number" || !Number.isFinite(silenceMs)) return;
    const on = silenceMs === 0;
    if (continuous) continuous.checked = on;
    if (slider && !on) slider.value = String(silenceMs);
    if (readout && slider) readout.textContent = silenceReadout(Number(slider.value));
    applyContinuous(on);
  };
  const rereadAutoStop = () =>
    readSettings().then(
      (s) => paintAutoStop(s.silence_ms),
      () => {},
    );

  slider?.addEventListener("input", () => {
    if (readout) readout.textContent = silenceReadout(Number(slider.value));
  });
  slider?.addEventListener("change", () => {
    ask(CMD_SET_SILENCE_MS, { ms: Number(slider.value) }).catch(() => {
      refused(CMD_SET_SILENCE_MS);
      void rereadAutoStop();
    });
  });
  continuous?.addEventListener("change", () => {
    applyContinuous(continuous.checked);
    ask(CMD_SET_CONTINUOUS_LISTENING, { on: continuous.checked })
      .catch(() => refused(CMD_SET_CONTINUOUS_LISTENING))
      // Turning it off restores a cutoff the core chooses: show that one.
      .finally(() => void rereadAutoStop());
  });

  // ---- Output ----
  const mode = byId<HTMLSelectElement>("dictation-mode");
  const modeHint = byId<HTMLElement>("dictation-mode-hint");
  const inject = byId<HTMLSelectElement>("inject-mode");
  const injectHint = byId<HTMLElement>("inject-mode-hint");
  const paintModeHint = () => {
    if (!mode || !modeHint) return;
    const text = dictationModeExplanation(mode.value);
    modeHint.textContent = text ?? "";
    modeHint.hidden = text === null;
  };
  const selectValue = (select: HTMLSelectElement | null, value: unknown) => {
    if (select && typeof value === "string") select.value = value;
  };
  const paintMode = (value: unknown) => {
    selectValue(mode, value);
    paintModeHint();
  };
  const paintInject = (value: unknown) => {
    selectValue(inject, value);
    if (inject && injectHint) paintInjectModeHint(inject.value, injectHint);
  };

  // A select whose refusal re-reads the record and selects what it holds.
  const wireSelect = (
    select: HTMLSelectElement | null,
    command: string,
    args: (value: string) => Record<string, unknown>,
    before: () => void,
    repaint: (s: SettingsRecord) => Promise<void> | void,
    keeps: string,
  ) => {
    select?.addEventListener("change", () => {
      before();
      ask(command, args(select.value)).catch(() => {
        refused(command);
        readSettings()
          .then(repaint)
          .catch(() => {})
          .finally(() => deps.sayNotSaved(keeps));
      });
    });
  };
  wireSelect(mode, CMD_SET_DICTATION_MODE, (mode) => ({ mode }), paintModeHint, (s) => paintMode(s.dictation_mode), KEEPS.mode);
  wireSelect(
    inject,
    CMD_SET_INJECT_MODE,
    (mode) => ({ mode }),
    () => inject && injectHint && paintInjectModeHint(inject.value, injectHint),
    (s) => paintInject(s.inject_mode),
    KEEPS.inject,
  );

  // A switch whose refusal re-reads its stored boolean.
  const wireRereadSwitch = (id: string, command: string, key: string, keeps: string) => {
    const box = byId<HTMLInputElement>(id);
    box?.addEventListener("change", () => {
      ask(command, { enabled: box.checked }).catch(() => {
        refused(command);
        readSettings()
          .then((s) => {
            if (isBool(s[key])) box.checked = s[key] as boolean;
          })
          .catch(() => {})
          .finally(() => deps.sayNotSaved(keeps));
      });
    });
  };
  wireRereadSwitch("trailing-space", CMD_SET_TRAILING_SPACE, "trailing_space", KEEPS.trailing);
  wireRereadSwitch("sounds-enabled", CMD_SET_SOUNDS_ENABLED, "sounds_enabled", KEEPS.sounds);

  // A switch whose refusal flips it back.
  const wireFlipSwitch = (
    id: string,
    command: string,
    arg: string,
    keeps: string,
    accepted?: (reply: unknown) => void,
  ) => {
    const box = byId<HTMLInputElement>(id);
    box?.addEventListener("change", () => {
      const asked = box.checked;
      ask(command, { [arg]: asked }).then(
        (reply) => accepted?.(reply),
        () => {
          refused(command);
          box.checked = !asked;
          deps.sayNotSaved(keeps);
        },
      );
    });
  };
  wireFlipSwitch("long-dictation-hold", CMD_SET_LONG_DICTATION_HOLD, "enabled", KEEPS.hold);
  wireFlipSwitch("show-live-preview", CMD_SET_SHOW_LIVE_PREVIEW, "enabled", KEEPS.preview, () =>
    deps.previewBox?.switchSaved(byId<HTMLInputElement>("show-live-preview")?.checked ?? false),
  );
  wireFlipSwitch("show-shortcut-on-pill", CMD_SET_SHOW_SHORTCUT_ON_PILL, "shown", KEEPS.bar);

  // ---- Dictation bar ----
  const pin = byId<HTMLInputElement>("pill-pinned");
  let pinRevision = Number.NEGATIVE_INFINITY;
  const applySnapshot = (snapshot: unknown) => {
    if (!snapshot || typeof snapshot !== "object") return;
    const snap = snapshot as PillSnapshotView;
    if (typeof snap.silence === "string" && continuous && (snap.silence === "keep-listening") !== continuous.checked) {
      void rereadAutoStop();
    }
    if (typeof snap.revision !== "number" || snap.revision < pinRevision) return;
    pinRevision = snap.revision;
    if (pin && typeof snap.presence === "string") pin.checked = snap.presence === "pinned";
  };
  wireFlipSwitch("pill-pinned", CMD_SET_PILL_PINNED, "pinned", KEEPS.bar, applySnapshot);

  const slotRadios = Array.from(doc.querySelectorAll<HTMLInputElement>('input[name="pill-slot"]'));
  const previewSlot = byId<HTMLElement>("pill-preview-slot");
  let heldSlot: string | null = "open-zemopad";
  const paintSlot = (slot: string | null) => {
    for (const radio of slotRadios) radio.checked = radio.value === (slot ?? "");
    if (previewSlot) previewSlot.hidden = slot === null;
  };
  for (const radio of slotRadios) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      const action = radio.value === "" ? null : radio.value;
      if (previewSlot) previewSlot.hidden = action === null;
      ask(CMD_SET_PILL_SLOT, { action }).then(
        () => {
          heldSlot = action;
        },
        () => {
          refused(CMD_SET_PILL_SLOT);
          // Back to what the core last accepted, not to what was shown before.
          paintSlot(heldSlot);
          deps.sayNotSaved(KEEPS.bar);
        },
      );
    });
  }
  byId("pill-reset-position")?.addEventListener("click", () => {
    ask(CMD_RESET_PILL_POSITION).catch(() => {
      refused(CMD_RESET_PILL_POSITION);
      deps.sayBanner(RESET_POSITION_FAILED);
    });
  });

  // ---- Startup ----
  // This desktop offers no way to start at sign-in yet: the switch never
  // claims "On", whatever the file holds.
  const launch = byId<HTMLInputElement>("launch-at-login");
  const launchHint = byId<HTMLElement>("launch-at-login-hint");
  const paintStartup = () => {
    if (launch) {
      launch.checked = false;
      launch.disabled = true;
    }
    if (launchHint) launchHint.textContent = STARTUP_HINT;
  };

  // ---- Microphone ----
  const mic = byId<HTMLSelectElement>("mic-device");
  const micOptions = (): string[] => (mic ? Array.from(mic.options).map((o) => o.value) : []);
  const loadMics = (chosen: string | null): Promise<void> =>
    ask(CMD_LIST_INPUT_DEVICES)
      .then((reply) => {
        if (!mic) return;
        const { rows, selected } = pickerRows(inputDevices(reply), chosen);
        mic.replaceChildren(...rows.map((row) => option(doc, row.label, row.value)));
        mic.value = selected;
      })
      .catch(() => {
        refused(CMD_LIST_INPUT_DEVICES);
        if (mic && micOptions().includes(chosen ?? "")) mic.value = chosen ?? "";
      });
  const paintMic = async (stored: unknown) => {
    if (!mic) return;
    const chosen = typeof stored === "string" && stored !== "" ? stored : null;
    if ((chosen ?? "") === mic.value) return;
    if (chosen !== null && !micOptions().includes(chosen)) await loadMics(chosen);
    else mic.value = chosen ?? "";
  };
  wireSelect(mic, CMD_SET_INPUT_DEVICE, (name) => ({ name: name === "" ? null : name }), () => {}, (s) => paintMic(s.mic), KEEPS.mic);

  // ---- Language ----
  const languageCard = byId<HTMLElement>("language-card");
  const language = byId<HTMLSelectElement>("dictation-language");
  const languageRow = byId<HTMLElement>("dictation-language-row");
  const englishOnly = byId<HTMLElement>("dictation-language-english-only");
  let heldLanguage: string | null = null;
  let multilingual: boolean | null = null;
  const paintLanguageCard = () => {
    if (!languageCard || multilingual === null) return;
    if (multilingual) {
      languageCard.hidden = false;
      if (languageRow) languageRow.hidden = false;
      if (englishOnly) englishOnly.hidden = true;
      return;
    }
    const held = heldLanguage ?? "en";
    languageCard.hidden = held === "en";
    if (languageRow) languageRow.hidden = true;
    if (englishOnly && language) {
      const option = Array.from(language.options).find((o) => o.value === held);
      const name = held === "auto" ? "Auto-detect" : (option?.text ?? held).split(" — ")[0];
      englishOnly.textContent = englishOnlyLine(name);
      englishOnly.hidden = held === "en";
    }
  };
  const paintLanguage = (value: unknown) => {
    if (!language || typeof value !== "string" || value === "") return;
    if (!Array.from(language.options).some((o) => o.value === value)) {
      language.append(option(doc, `Other language (${value})`, value));
    }
    language.value = value;
    heldLanguage = value;
    paintLanguageCard();
  };
  const learnModel = (status: unknown) => {
    if (!status || typeof status !== "object") return;
    const flag = (status as { multilingual?: unknown }).multilingual;
    if (!isBool(flag)) return;
    multilingual = flag;
    paintLanguageCard();
  };
  language?.addEventListener("change", () => {
    const asked = language.value;
    ask(CMD_SET_LANGUAGE, { language: asked }).then(
      () => {
        heldLanguage = asked;
        paintLanguageCard();
      },
      () => {
        refused(CMD_SET_LANGUAGE);
        if (heldLanguage !== null) language.value = heldLanguage;
      },
    );
  });

  // ---- Model ----
  const modelCard = wireModelCard(doc, {
    ask,
    listen: deps.listen,
    timers,
    storedModel: () => readSettings().then((s) => (typeof s.model === "string" && s.model !== "" ? s.model : null)),
    sayNotSaved: deps.sayNotSaved,
    onMultilingual: (flag) => learnModel({ multilingual: flag }),
    onPageShown: deps.onPageShown,
  });

  // ---- Data & storage ----
  let paths: { data_dir: string | null; notes_dir: string | null } = { data_dir: null, notes_dir: null };
  const paintPath = (id: string, path: string | null) => {
    const el = byId(id);
    if (!el || path === null) return;
    el.textContent = path;
    el.title = path;
  };
  const dataFailure = byId<HTMLElement>("open-data-dir-failure");
  const dataLine = dataFailure ? folderFailureLine(dataFailure, "the data folder", () => paths.data_dir) : null;
  byId("open-data-dir")?.addEventListener("click", () => {
    dataLine?.clear();
    ask(CMD_OPEN_DATA_DIR).catch(() => {
      refused(CMD_OPEN_DATA_DIR);
      dataLine?.show();
    });
  });
  deps.onPageShown((shown) => {
    if (shown === "general") dataLine?.clear();
  });
  const showPaths = (reply: unknown) => {
    const p = (reply ?? {}) as DataPathsView;
    paths = {
      data_dir: typeof p.data_dir === "string" ? p.data_dir : null,
      notes_dir: typeof p.notes_dir === "string" ? p.notes_dir : null,
    };
    paintPath("data-dir-path", paths.data_dir);
    paintPath("notes-dir-path", paths.notes_dir);
    modelCard?.showModelsFolder(p.models_dir);
  };
  const readPaths = () => ask(CMD_GET_DATA_DIR).then(showPaths, () => refused(CMD_GET_DATA_DIR));
  wireNotesFolderRow(doc, {
    ask,
    notesDir: () => paths.notes_dir,
    showPaths,
    rereadPaths: readPaths,
    alert: (sentence) => doc.defaultView?.alert(sentence),
    onPageShown: deps.onPageShown,
  });
  const summaryStatus = byId<HTMLElement>("copy-diag-summary-status");
  byId("copy-diag-summary")?.addEventListener("click", () => {
    void copySummary(invoke, (text) => {
      if (!summaryStatus) return;
      summaryStatus.textContent = text;
      summaryStatus.hidden = false;
    });
  });

  // Save audio: one set of controls for this switch and History's, painted
  // from the settings at once, then from the core's usage answer.
  const recordings = recordingsControls(doc, ask);
  const paintSaveAudio = (value: unknown) => {
    if (isBool(value)) recordings.paintSetting(value);
    void recordings.refreshRecordingsUsage();
  };
  doc.defaultView?.addEventListener(KEEPS_CHANGED_EVENT, () => {
    readSettings().then(
      (s) => paintSaveAudio(s.save_recordings),
      () => {},
    );
  });

  // ---- Keyboard shortcuts ----
  const hint = byId<HTMLElement>("shortcut-hint");
  const standingText = hint?.textContent ?? "";
  let standing = { text: standingText, error: false };
  // The key the desktop gave the dictation chord, while it differs from the chord.
  let desktopGave: string[] | null = null;
  const standingHint = () =>
    desktopGave && !standing.error ? { text: `${desktopKeyHint(desktopGave.join("+"))} ${standing.text}`, error: false } : standing;
  // Null while unknown: the tray's sentences then stand, as on most desktops.
  let trayShown: boolean | null = null;
  const trayKnown = ask(CMD_GET_TRAY_SHOWN).then(
    (shown) => {
      trayShown = typeof shown === "boolean" ? shown : null;
    },
    () => {},
  );
  let hintTimer: unknown;
  const writeHint = (text: string, error: boolean) => {
    if (!hint) return;
    hint.textContent = text;
    hint.classList.toggle("is-error", error);
  };
  const sayHint = (text: string, error: boolean) => {
    writeHint(text, error);
    if (hintTimer !== undefined) timers.clearTimeout(hintTimer);
    hintTimer = timers.setTimeout(() => {
      hintTimer = undefined;
      writeHint(standingHint().text, standingHint().error);
    }, HINT_RESET_MS);
  };

  interface Recorder {
    button: HTMLElement | null;
    stored: string | null;
    listening: boolean;
  }
  const dictation: Recorder = { button: byId("shortcut-btn"), stored: DEFAULT_CHORD, listening: false };
  const binding = wireShortcutBinding(doc, ask, DEFAULT_CHORD, timers);
  // A passing sentence stays its while; the standing one changes at once.
  const writeStanding = () => {
    if (hintTimer === undefined) writeHint(standingHint().text, standingHint().error);
  };
  const paintDesktopKey = () => {
    desktopGave = otherKeyGiven(dictation.stored ?? DEFAULT_CHORD, desktopKeys.current().assigned, mac);
    writeStanding();
  };
  const desktopKeys = followDesktopKey(ask, deps.listen, () => paintDesktopKey());
  const showWindow: Recorder = { button: byId("open-window-shortcut-btn"), stored: null, listening: false };
  const drawRecorder = (r: Recorder) => {
    const keys = r.button?.querySelector<HTMLElement>("[data-chord-keys]");
    if (!keys || !r.button) return;
    r.button.classList.toggle("is-listening", r.listening);
    if (r.listening) keys.textContent = LISTENING_TEXT;
    else if (r.stored === null || r.stored === "") keys.textContent = NOT_SET_TEXT;
    else drawChord(keys, r.stored, mac);
  };
  const stopListening = (r: Recorder) => {
    r.listening = false;
    drawRecorder(r);
  };

  const sendDictation = (combo: string) => {
    stopListening(dictation);
    const label = chordLabel(combo, mac);
    ask(CMD_SET_SHORTCUT, { combo })
      .then(
        () => {
          dictation.stored = combo;
          drawRecorder(dictation);
          binding.chordChanged(combo);
          paintDesktopKey();
          void desktopKeys.refresh();
          sayHint(shortcutChangedHint(label), false);
        },
        (why) => {
          refused(CMD_SET_SHORTCUT);
          drawRecorder(dictation);
          sayHint(shortcutRefusedHint(label, typeof why === "string" ? why : "it was refused"), true);
        },
      )
      .finally(() => deps.announceShortcut());
  };
  const sendShowWindow = (combo: string | null) => {
    stopListening(showWindow);
    ask(CMD_SET_OPEN_WINDOW_SHORTCUT, { combo }).then(
      () => {
        showWindow.stored = combo;
        drawRecorder(showWindow);
        standing = { text: standingText, error: false };
        sayHint(combo === null ? clearedText(trayShown) : `${chordLabel(combo, mac)} will now show the ZidiVar window.`, false);
      },
      (why) => {
        refused(CMD_SET_OPEN_WINDOW_SHORTCUT);
        let message = "That shortcut could not be set.";
        let bound: string | null = null;
        if (typeof why === "string") message = why;
        else if (why && typeof why === "object") {
          const w = why as { message?: unknown; bound?: unknown };
          if (typeof w.message === "string") message = w.message;
          if (typeof w.bound === "string" && w.bound !== "") bound = w.bound;
        }
        showWindow.stored = bound;
        drawRecorder(showWindow);
        sayHint(withWayBack(message, trayShown), true);
      },
    );
  };

  for (const r of [dictation, showWindow]) {
    r.button?.addEventListener("click", () => {
      if (r.listening) {
        stopListening(r);
        return;
      }
      for (const other of [dictation, showWindow]) if (other !== r && other.listening) stopListening(other);
      r.listening = true;
      drawRecorder(r);
    });
  }
  byId("shortcut-reset")?.addEventListener("click", () => sendDictation(DEFAULT_CHORD));
  byId("open-window-shortcut-clear")?.addEventListener("click", () => sendShowWindow(null));
  // Capturing, so nothing else on the page reacts to the keys being recorded.
  doc.addEventListener(
    "keydown",
    (event) => {
      const r = dictation.listening ? dictation : showWindow.listening ? showWindow : null;
      if (!r) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") {
        stopListening(r);
        return;
      }
      const combo = chordFromKey(event, mac);
      if (combo === null) return;
      if (chordTakesTyping(combo)) {
        // Still listening, so the next press can add the missing key.
        sayHint(SHIFT_ALONE_TEXT, true);
        return;
      }
      if (r === dictation) sendDictation(combo);
      else sendShowWindow(combo);
    },
    true,
  );

  const paintShortcuts = (s: SettingsRecord) => {
    if (typeof s.shortcut === "string" && s.shortcut !== "") dictation.stored = s.shortcut;
    drawRecorder(dictation);
    binding.chordChanged(dictation.stored ?? DEFAULT_CHORD);
    paintDesktopKey();
    if (s.open_window_shortcut === null || typeof s.open_window_shortcut === "string") {
      showWindow.stored = s.open_window_shortcut === "" ? null : (s.open_window_shortcut as string | null);
    }
    drawRecorder(showWindow);
    if (showWindow.stored === null) return Promise.resolve();
    return Promise.all([trayKnown, ask(CMD_GET_OPEN_WINDOW_SHORTCUT_ACTIVE)]).then(
      ([, active]) => {
        if (active !== false) return;
        standing = { text: notActiveText(trayShown), error: true };
        writeHint(standing.text, standing.error);
      },
      () => {},
    );
  };

  // ---- painting at load ----
  const paintAll = async (s: SettingsRecord) => {
    paintAutoStop(s.silence_ms);
    paintMode(s.dictation_mode);
    paintInject(s.inject_mode);
    paintLanguage(s.language);
    const switches: Array<[string, string]> = [
      ["trailing-space", "trailing_space"],
      ["sounds-enabled", "sounds_enabled"],
      ["show-live-preview", "show_live_preview"],
      ["long-dictation-hold", "long_dictation_hold"],
      ["show-shortcut-on-pill", "show_shortcut_on_pill"],
      ["pill-pinned", "pill_always_on"],
    ];
    for (const [id, key] of switches) {
      const box = byId<HTMLInputElement>(id);
      if (box && isBool(s[key])) box.checked = s[key] as boolean;
    }
    if (isBool(s.show_live_preview)) deps.previewBox?.settingsArrived(s.show_live_preview);
    if (s.pill_slot === null || typeof s.pill_slot === "string") {
      heldSlot = s.pill_slot === "" ? null : (s.pill_slot as string | null);
      paintSlot(heldSlot);
    }
    paintSaveAudio(s.save_recordings);
    paintStartup();
    const mics = loadMics(typeof s.mic === "string" && s.mic !== "" ? s.mic : null);
    await Promise.all([paintShortcuts(s), mics]);
  };

  paintStartup();
  paintModeHint();
  const ready = (async () => {
    const first = readSettings().then(paintAll, async () => {
      refused(CMD_GET_SETTINGS);
      void recordings.refreshRecordingsUsage();
      await loadMics(null);
    });
    const folders = readPaths();
    // The model card reads the load status and tells the language card.
    const model = modelCard ? modelCard.ready : ask(CMD_GET_MODEL_STATUS).then(learnModel, () => {});
    await Promise.all([first, folders, model, binding.ready, desktopKeys.ready]);
  })();

  // ---- staying in step ----
  // Devices come and go while the window is away or on another page: the list
  // is read again when the window comes back and whenever Settings is opened.
  const reloadMics = () => {
    if (mic) void loadMics(mic.value === "" ? null : mic.value);
  };
  doc.addEventListener("visibilitychange", () => {
    if (doc.visibilityState === "visible") reloadMics();
  });
  deps.onPageShown((shown) => {
    if (shown === "general") reloadMics();
  });
  deps.listen(EV_QUICK_SETTINGS_CHANGED, () => {
    readSettings().then(
      (s) => {
        if (mode && typeof s.dictation_mode === "string" && s.dictation_mode !== mode.value) paintMode(s.dictation_mode);
        void paintMic(s.mic);
      },
      () => {},
    );
  });
  deps.listen(EV_PILL, applySnapshot);
  if (!modelCard) deps.listen(EV_MODEL_READY, learnModel);

  return { ready, rereadAutoStop };
}

let initialised = false;

export function initSettingsPage(): void {
  if (initialised) return;
  initialised = true;
  wireSettingsPage(document, {
    invoke: commands(),
    listen,
    timers: realTimers,
    mac: isMacPlatform(navigator.platform ?? ""),
    sayNotSaved: (keeps) => saveBanner()?.show(notSavedSentence(keeps)),
    sayBanner: (sentence) => saveBanner()?.show(sentence),
    announceShortcut: shortcutChanged,
    onPageShown,
    previewBox: wirePreviewDownload(document, commands(), listen),
  });
}

whenParsed(initSettingsPage);
