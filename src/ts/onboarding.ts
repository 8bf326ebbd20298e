// The welcome tour: shown once per profile over the main window (welcome,
// microphone check, what ZidiVar keeps, try it), replayable from About. It
// never blocks the program: when the settings cannot be read it does not
// appear, and every way out goes through one dismissal that gives the window
// back its focus and interactivity.
import { DEFAULT_CHORD, drawKeys } from "./chord.js";
import { followDesktopKey, shownKeys, type DesktopKeyFollower } from "./desktop-keys.js";
import {
  CMD_GET_SETTINGS,
  CMD_GET_MODEL_STATUS,
  CMD_GET_TRAY_SHOWN,
  CMD_LIST_INPUT_DEVICES,
  CMD_LIST_MODELS,
  CMD_SET_HISTORY_UNLIMITED,
  CMD_SET_INPUT_DEVICE,
  CMD_SET_ONBOARDING_SEEN,
  CMD_SET_PERSIST_HISTORY,
  CMD_SET_PILL_PINNED,
  CMD_SET_SAVE_RECORDINGS,
  CMD_START_MIC_TEST,
  CMD_STOP_MIC_TEST,
  EV_MIC_LEVEL,
  EV_TRANSCRIPTION,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import {
  SOUND_SEEN_LEVEL,
  TOUR_RETRY_VALUE,
  barHeights,
  inputDevices,
  smoothLevel,
  tourRows,
  type InputDevice,
} from "./mic-list.js";
import { KEEPS_CHANGED_EVENT } from "./keeps-changed.js";
import { STANDIN_TRY_LINE, standinRunning, type ModelInfo, type ModelStatus } from "./model-picker.js";
import { keepsHints, keepsStatusForPersist, trayStepSentence, welcomeLead, type KeepsValues } from "./onboarding-keeps.js";
import { realTimers, type Timers } from "./timers.js";
import { tourDeciding } from "./tour-gate.js";
import { whenParsed } from "./when-parsed.js";
import { isMacPlatform } from "./window-chrome.js";

export const MIC_LIST_TIMEOUT_MS = 3000;
// How long the check listens without hearing anything before it says where to look.
export const NO_SIGNAL_MS = 6000;
export const STEP_COUNT = 4;
// The welcome's first words name the tray only where the desktop shows one:
// the tour opens once the core has said (or this long has passed), so it
// never shows a sentence it then takes back.
export const WELCOME_READ_MS = 1500;

export const MIC_HINTS = {
  listening: "Listening… say a few words.",
  timedOut: "Couldn’t list microphones (timed out). Pick the system default or retry below.",
  empty: "No microphones found — the system default will be used.",
  cannotOpen: "Couldn't open the microphone — check that it is connected and not in use by another program, then reselect above.",
  noSignal:
    "Nothing is arriving from this microphone. Check in your sound settings that it is the input in use and not muted, or pick another one above.",
  good: "Looks good — your mic is working ✓",
  unchanged: "That didn’t change. You can try again here or in Settings.",
} as const;

export interface TourDeps {
  invoke: Invoke | undefined;
  listen: <T>(event: string, handler: (payload: T | null) => void) => void;
  timers: Timers;
  mac: boolean;
}

type ListResult = { kind: "devices"; devices: InputDevice[] } | { kind: "timed-out" } | { kind: "empty" };

const FOCUSABLE = "a[href], button:not([disabled]), select:not([disabled]), textarea:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex='-1'])";

export class OnboardingTour {
  private readonly doc: Document;
  private readonly root: HTMLElement;
  private step = 0;
  private dismissed = true;
  private chord = DEFAULT_CHORD;
  private desktopKeys: DesktopKeyFollower | null = null;
  private storedMic = "";
  private previousFocus: Element | null = null;
  private inerted: Element[] = [];
  // The microphone check.
  private list: ListResult | null = null;
  private listTicket = 0;
  private smoothed = 0;
  private soundSeen = false;
  private testing = false;
  private noSignalTimer: unknown = undefined;
  private meterBuilt = false;
  // The keeps step.
  private keeps: KeepsValues = { saveAudio: true, keepAll: false, saveTranscripts: true, historySize: 200 };
  private keepsTouched = false;
  private keepsRead = 0;
  private keepsChain: Promise<void> = Promise.resolve();
  // The try step.
  private pinTouched = false;
  private standin = false;

  constructor(root: HTMLElement, private readonly deps: TourDeps) {
    this.root = root;
    this.doc = root.ownerDocument;
    this.wire();
    if (deps.invoke) this.desktopKeys = followDesktopKey(deps.invoke, deps.listen, () => this.paintKeys());
    deps.listen<{ level?: unknown }>(EV_MIC_LEVEL, (p) => this.onLevel(p));
    deps.listen<{ text?: unknown }>(EV_TRANSCRIPTION, (p) => this.onTranscription(p));
    this.doc.addEventListener("visibilitychange", () => {
      if (this.doc.visibilityState === "hidden" && this.showing() && this.step === 1) this.stopTest();
    });
  }

  showing(): boolean {
    return !this.dismissed && !this.root.hidden;
  }
  currentStep(): number {
    return this.step;
  }

  // First run: read the settings; an unreadable profile means no tour this run.
  async decide(): Promise<void> {
    const settings = await this.readSettings();
    if (!settings || settings.onboarding_seen === true) return;
    this.takeSettings(settings);
    await this.paintWelcome();
    this.open();
    this.fillMics();
    // Marked at once, so closing mid-tour, quitting or a crash never brings it back.
    this.markSeen();
  }

  async replay(): Promise<void> {
    this.dismissed = true;
    const settings = await this.readSettings();
    if (settings) this.takeSettings(settings);
    // The chord may have changed since the tour last read the desktop's key.
    void this.desktopKeys?.refresh();
    await this.paintWelcome();
    this.fillMics();
    this.open();
  }

  private async readSettings(): Promise<Record<string, unknown> | null> {
    const invoke = this.deps.invoke;
    if (!invoke) return null;
    try {
      const reply = await invoke(CMD_GET_SETTINGS);
      return typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : null;
    } catch {
      console.error("[onboarding] get_settings was refused");
      return null;
    }
  }

  private takeSettings(s: Record<string, unknown>): void {
    if (typeof s.shortcut === "string" && s.shortcut.trim() !== "") this.chord = s.shortcut;
    this.storedMic = typeof s.mic === "string" ? s.mic : "";
  }

  private markSeen(): void {
    this.deps.invoke?.(CMD_SET_ONBOARDING_SEEN, { seen: true }).catch(() => console.error("[onboarding] set_onboarding_seen was refused"));
  }

  // ---- opening, steps, focus ----

  private open(): void {
    this.dismissed = false;
    this.previousFocus = this.doc.activeElement;
    this.root.hidden = false;
    this.inerted = Array.from(this.doc.body.children).filter((el) => el !== this.root && !el.hasAttribute("inert"));
    for (const el of this.inerted) el.setAttribute("inert", "");
    this.showStep(0);
    this.root.focus();
  }

  // Whether the desktop shows ZidiVar's icon; null when the core cannot say.
  private async trayShown(): Promise<boolean | null> {
    const invoke = this.deps.invoke;
    if (!invoke) return null;
    try {
      const shown = await invoke(CMD_GET_TRAY_SHOWN);
      return typeof shown === "boolean" ? shown : null;
    } catch {
      return null; // the page's own sentence holds either way
    }
  }

  private async paintWelcome(): Promise<void> {
    let late: unknown;
    const shown = await Promise.race([
      this.trayShown(),
      new Promise<null>((answer) => {
        late = this.deps.timers.setTimeout(() => answer(null), WELCOME_READ_MS);
      }),
    ]);
    this.deps.timers.clearTimeout(late);
    const lead = this.root.querySelector<HTMLElement>('[data-step="0"] .onboarding-lead');
    if (lead && shown !== null) lead.textContent = welcomeLead(shown);
  }

  showStep(n: number): void {
    const next = Math.max(0, Math.min(STEP_COUNT - 1, n));
    const leaving = this.step;
    this.step = next;
    this.root.querySelectorAll<HTMLElement>("[data-step]").forEach((section) => {
      section.hidden = section.dataset.step !== String(next);
    });
    this.root.querySelectorAll<HTMLElement>(".onboarding-dot").forEach((dot, i) => {
      dot.classList.toggle("active", i === next);
    });
    if (leaving === 1 && next !== 1) this.stopTest();
    if (next === 1) this.enterMicStep();
    if (next === 2) void this.refreshKeeps();
    if (next === 3) this.enterTryStep();
  }

  private move(by: number): void {
    this.showStep(this.step + by);
    (this.focusables()[0] ?? this.root).focus();
  }

  private focusables(): HTMLElement[] {
    const section = this.root.querySelector<HTMLElement>(`[data-step="${this.step}"]`);
    const card = this.root.querySelector<HTMLElement>("#onboarding-card");
    const scope = card ?? this.root;
    return Array.from(scope.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
      if (section && el.closest("[data-step]") && !section.contains(el)) return false;
      for (let at: HTMLElement | null = el; at && at !== scope; at = at.parentElement) if (at.hidden) return false;
      return true;
    });
  }

  private trapTab(event: KeyboardEvent): void {
    const items = this.focusables();
    event.preventDefault();
    if (items.length === 0) {
      this.root.focus();
      return;
    }
    const at = items.indexOf(this.doc.activeElement as HTMLElement);
    if (event.shiftKey) (at <= 0 ? items[items.length - 1] : items[at - 1]).focus();
    else (at === -1 || at === items.length - 1 ? items[0] : items[at + 1]).focus();
  }

  finish(): void {
    if (this.dismissed) return;
    this.dismissed = true;
    try {
      this.stopTest();
      this.root.hidden = true;
    } finally {
      for (const el of this.inerted) el.removeAttribute("inert");
      this.inerted = [];
      const kept = this.previousFocus as HTMLElement | null;
      const back =
        kept && typeof kept.focus === "function" && kept !== this.doc.body && this.doc.contains(kept)
          ? kept
          : this.doc.querySelector<HTMLElement>("[data-target-tab='home'], .sidebar-link, main");
      back?.focus();
      this.markSeen();
    }
  }

  private wire(): void {
    const on = (id: string, handler: () => void) => this.doc.getElementById(id)?.addEventListener("click", handler);
    on("onboarding-skip", () => this.finish());
    on("onboarding-done", () => this.finish());
    this.root.querySelectorAll<HTMLElement>("[data-onboarding='next']").forEach((b) => b.addEventListener("click", () => this.move(1)));
    this.root.querySelectorAll<HTMLElement>("[data-onboarding='back']").forEach((b) => b.addEventListener("click", () => this.move(-1)));
    this.root.addEventListener("click", (event) => {
      if (event.target === this.root) this.finish();
    });
    this.root.addEventListener("keydown", (event) => {
      if (!this.showing()) return;
      if (event.key === "Escape") {
        event.preventDefault();
        this.finish();
      } else if (event.key === "Tab") {
        this.trapTab(event);
      }
    });
    const select = this.doc.getElementById("onboarding-mic") as HTMLSelectElement | null;
    select?.addEventListener("change", () => void this.chooseMic(select.value));
    const keep = (id: string, write: (on: boolean) => Promise<void>) => {
      const box = this.doc.getElementById(id) as HTMLInputElement | null;
      box?.addEventListener("change", () => {
        this.keepsTouched = true;
        this.keepsStatus("");
        const on = box.checked;
        this.keepsChain = this.keepsChain.then(() => write(on)).catch(() => {});
      });
    };
    keep("onboarding-keeps-audio", (on) => this.writeKeep(CMD_SET_SAVE_RECORDINGS, { enabled: on }, () => (this.keeps.saveAudio = on)));
    keep("onboarding-keeps-history", (on) => this.writeKeep(CMD_SET_HISTORY_UNLIMITED, { unlimited: on }, () => (this.keeps.keepAll = on)));
    keep("onboarding-keeps-transcripts", (on) => this.writePersist(on));
    const pin = this.doc.getElementById("onboarding-keep-pill-toggle") as HTMLInputElement | null;
    pin?.addEventListener("change", () => {
      this.pinTouched = true;
      const wanted = pin.checked;
      this.deps.invoke?.(CMD_SET_PILL_PINNED, { pinned: wanted }).catch(() => {
        console.error("[onboarding] set_pill_pinned was refused");
        pin.checked = !wanted;
      });
    });
  }

  // ---- the microphone check ----

  private fillMics(): void {
    const invoke = this.deps.invoke;
    const ticket = ++this.listTicket;
    const asked: Promise<ListResult> = invoke
      ? invoke(CMD_LIST_INPUT_DEVICES).then(
          (reply): ListResult => {
            const devices = inputDevices(reply);
            return devices.length === 0 ? { kind: "empty" } : { kind: "devices", devices };
          },
          (): ListResult => {
            console.error("[onboarding] list_input_devices was refused");
            return { kind: "empty" };
          },
        )
      : Promise.resolve({ kind: "empty" });
    let timer: unknown;
    const timeout = new Promise<ListResult>((resolve) => {
      timer = this.deps.timers.setTimeout(() => resolve({ kind: "timed-out" }), MIC_LIST_TIMEOUT_MS);
    });
    void Promise.race([asked, timeout]).then((result) => {
      this.deps.timers.clearTimeout(timer);
      if (ticket !== this.listTicket) return;
      this.list = result;
      this.paintMicList();
      if (this.showing() && this.step === 1) this.showListHint();
    });
  }

  private paintMicList(): void {
    const select = this.doc.getElementById("onboarding-mic") as HTMLSelectElement | null;
    if (!select || !this.list) return;
    const devices = this.list.kind === "devices" ? this.list.devices : [];
    const rows = tourRows(devices, this.list.kind === "timed-out");
    select.replaceChildren(
      ...rows.map((r) => {
        const option = this.doc.createElement("option");
        option.value = r.value;
        option.textContent = r.label;
        return option;
      }),
    );
    select.value = this.list.kind === "devices" && devices.some((d) => d.name === this.storedMic) ? this.storedMic : "";
  }

  private showListHint(): void {
    if (this.soundSeen || !this.list) return;
    if (this.list.kind === "timed-out") this.micHint(MIC_HINTS.timedOut, "error");
    else if (this.list.kind === "empty") this.micHint(MIC_HINTS.empty, "error");
  }

  private micHint(text: string, look: "error" | "good" | "") {
    const hint = this.doc.getElementById("onboarding-mic-hint");
    if (!hint) return;
    hint.textContent = text;
    hint.dataset.look = look;
  }

  private enterMicStep(): void {
    const meter = this.doc.getElementById("onboarding-meter");
    if (meter && !this.meterBuilt) {
      meter.replaceChildren(...barHeights(0).map(() => this.doc.createElement("span")));
      this.meterBuilt = true;
    }
    this.startTest();
    this.showListHint();
  }

  private startTest(): void {
    this.smoothed = 0;
    this.soundSeen = false;
    this.testing = true;
    this.micHint(MIC_HINTS.listening, "");
    this.clearNoSignal();
    this.noSignalTimer = this.deps.timers.setTimeout(() => {
      this.noSignalTimer = undefined;
      if (this.testing && !this.soundSeen && this.showing() && this.step === 1) this.micHint(MIC_HINTS.noSignal, "error");
    }, NO_SIGNAL_MS);
    this.deps.invoke?.(CMD_START_MIC_TEST).catch(() => console.error("[onboarding] start_mic_test was refused"));
  }

  private clearNoSignal(): void {
    if (this.noSignalTimer !== undefined) this.deps.timers.clearTimeout(this.noSignalTimer);
    this.noSignalTimer = undefined;
  }

  private stopTest(): void {
    this.clearNoSignal();
    if (!this.testing) return;
    this.testing = false;
    this.deps.invoke?.(CMD_STOP_MIC_TEST).catch(() => console.error("[onboarding] stop_mic_test was refused"));
  }

  private onLevel(payload: { level?: unknown } | null): void {
    if (!this.showing() || this.step !== 1 || !payload || typeof payload.level !== "number") return;
    const level = payload.level;
    if (level < 0) {
      this.micHint(MIC_HINTS.cannotOpen, "error");
      return;
    }
    this.smoothed = smoothLevel(this.smoothed, level);
    const bars = this.doc.getElementById("onboarding-meter")?.children;
    if (bars) {
      barHeights(this.smoothed).forEach((h, i) => {
        const bar = bars[i] as HTMLElement | undefined;
        if (bar) bar.style.transform = `scaleY(${h.toFixed(3)})`;
      });
    }
    if (!this.soundSeen && level > SOUND_SEEN_LEVEL) {
      this.soundSeen = true;
      this.clearNoSignal();
      this.micHint(MIC_HINTS.good, "good");
    }
  }

  private async chooseMic(value: string): Promise<void> {
    if (value === TOUR_RETRY_VALUE) {
      this.fillMics();
      return;
    }
    const previous = this.storedMic;
    const invoke = this.deps.invoke;
    if (!invoke) return;
    try {
      await invoke(CMD_SET_INPUT_DEVICE, { name: value === "" ? null : value });
      this.storedMic = value;
      this.startTest();
    } catch {
      console.error("[onboarding] set_input_device was refused");
      const settings = await this.readSettings();
      this.storedMic = settings && typeof settings.mic === "string" ? settings.mic : previous;
      const select = this.doc.getElementById("onboarding-mic") as HTMLSelectElement | null;
      if (select) select.value = this.storedMic;
      this.micHint(MIC_HINTS.unchanged, "error");
    }
  }

  // ---- what ZidiVar keeps ----

  private async refreshKeeps(): Promise<void> {
    this.keepsTouched = false;
    const ticket = ++this.keepsRead;
    this.paintKeeps();
    const s = await this.readSettings();
    if (!s || ticket !== this.keepsRead || this.keepsTouched) return;
    if (typeof s.save_recordings === "boolean") this.keeps.saveAudio = s.save_recordings;
    if (typeof s.history_unlimited === "boolean") this.keeps.keepAll = s.history_unlimited;
    if (typeof s.persist_history === "boolean") this.keeps.saveTranscripts = s.persist_history;
    if (typeof s.history_size === "number") this.keeps.historySize = s.history_size;
    this.paintKeeps();
  }

  private paintKeeps(): void {
    const hints = keepsHints(this.keeps);
    const paint = (id: string, on: boolean, hint: string) => {
      const box = this.doc.getElementById(id) as HTMLInputElement | null;
      if (box) box.checked = on;
      const text = this.doc.getElementById(id + "-hint");
      if (text) text.textContent = hint;
    };
    paint("onboarding-keeps-audio", this.keeps.saveAudio, hints.audio);
    paint("onboarding-keeps-history", this.keeps.keepAll, hints.history);
    paint("onboarding-keeps-transcripts", this.keeps.saveTranscripts, hints.transcripts);
  }

  private keepsStatus(text: string): void {
    const status = this.doc.getElementById("onboarding-keeps-status");
    if (status) status.textContent = text;
  }

  private keepsChanged(): void {
    const win = this.doc.defaultView;
    if (win) win.dispatchEvent(new win.Event(KEEPS_CHANGED_EVENT));
  }

  private async writeKeep(command: string, args: Record<string, unknown>, apply: () => void): Promise<void> {
    try {
      if (!this.deps.invoke) throw new Error("no command interface");
      await this.deps.invoke(command, args);
      apply();
      this.keepsChanged();
    } catch {
      console.error(`[onboarding] ${command} was refused`);
      this.keepsStatus(MIC_HINTS.unchanged);
    }
    this.paintKeeps();
  }

  private async writePersist(on: boolean): Promise<void> {
    try {
      if (!this.deps.invoke) throw new Error("no command interface");
      const outcome = await this.deps.invoke(CMD_SET_PERSIST_HISTORY, { enabled: on });
      this.keeps.saveTranscripts = on;
      this.keepsStatus(keepsStatusForPersist(outcome));
      this.keepsChanged();
    } catch {
      console.error("[onboarding] set_persist_history was refused");
      this.keepsStatus(MIC_HINTS.unchanged);
    }
    this.paintKeeps();
  }

  // ---- try it ----

  // The key the desktop gave the chord where it binds it, else the chord's own.
  private paintKeys(): void {
    const keys = this.doc.getElementById("onboarding-keys");
    if (keys) drawKeys(keys, shownKeys(this.chord, this.desktopKeys?.current().assigned ?? null, this.deps.mac));
  }

  private enterTryStep(): void {
    this.paintKeys();
    const aha = this.doc.getElementById("onboarding-aha");
    const pinRow = this.doc.getElementById("onboarding-keep-pill");
    if (aha) aha.hidden = true;
    if (pinRow) pinRow.hidden = true;
    void this.paintTraySentence();
    void this.learnStandin();
  }

  // A stand-in model types meaningless words: the step says so rather than
  // celebrating them as the user's speech.
  private async learnStandin(): Promise<void> {
    const invoke = this.deps.invoke;
    if (!invoke) return;
    try {
      const [rows, status, settings] = await Promise.all([
        invoke(CMD_LIST_MODELS),
        invoke(CMD_GET_MODEL_STATUS),
        this.readSettings(),
      ]);
      const selected = typeof settings?.model === "string" && settings.model !== "" ? settings.model : null;
      const known = typeof status === "object" && status !== null ? (status as ModelStatus) : null;
      this.standin = Array.isArray(rows) && standinRunning(rows as ModelInfo[], selected, known);
    } catch {
      this.standin = false;
    }
  }

  // Without a tray, closing the window quits ZidiVar, so the sentence must not point at an icon.
  private async paintTraySentence(): Promise<void> {
    const shown = await this.trayShown();
    const back = this.root.querySelector<HTMLElement>(".onboarding-back");
    if (!back || shown === null) return;
    const { lead, strong } = trayStepSentence(shown);
    const bold = this.doc.createElement("strong");
    bold.textContent = strong;
    back.replaceChildren(this.doc.createTextNode(`${lead} `), bold);
  }

  private onTranscription(payload: { text?: unknown } | null): void {
    if (!this.showing() || this.step !== 3) return;
    if (!payload || typeof payload.text !== "string" || payload.text.trim() === "") return;
    const aha = this.doc.getElementById("onboarding-aha");
    const pinRow = this.doc.getElementById("onboarding-keep-pill");
    if (aha) {
      // The page's own line, with its drawn sparkle, unless the words came from the stand-in.
      if (this.standin) aha.textContent = STANDIN_TRY_LINE;
      aha.hidden = false;
    }
    if (pinRow) pinRow.hidden = false;
    void this.readSettings().then((s) => {
      const pin = this.doc.getElementById("onboarding-keep-pill-toggle") as HTMLInputElement | null;
      if (!pin || this.pinTouched) return;
      pin.checked = s?.pill_always_on === true;
    });
  }
}

let tour: OnboardingTour | null = null;

export function replayOnboarding(): void {
  void tour?.replay();
}

export function initOnboarding(deps?: Partial<TourDeps>): OnboardingTour | null {
  const root = document.getElementById("onboarding");
  if (!root || !document.getElementById("onboarding-card")) return null;
  tour = new OnboardingTour(root, {
    invoke: deps?.invoke ?? commands(),
    listen: deps?.listen ?? listen,
    timers: deps?.timers ?? realTimers,
    mac: deps?.mac ?? isMacPlatform(navigator.platform ?? ""),
  });
  document.getElementById("about-replay-welcome")?.addEventListener("click", replayOnboarding);
  return tour;
}

whenParsed(() => {
  if (tour) return;
  const decision = initOnboarding()?.decide();
  if (decision) tourDeciding(decision);
});
