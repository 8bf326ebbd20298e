// The pill: a drawing of the latest snapshot the core sent, nothing more.
// The page keeps only its renderer id, the highest revision it applied and
// the open microphone's transient readings; everything else comes from the
// snapshot being applied. It also carries the pill's controls, its drag, and
// the geometry only the page can know (hit boxes, position, unfold side).
import {
  CMD_ACTIVATE_PILL_SLOT,
  CMD_CANCEL_LISTENING,
  CMD_NOTE_PILL_GESTURE,
  CMD_PILL_RENDERED,
  CMD_SET_PILL_HIT_RECT,
  CMD_SET_PILL_INTERACTING,
  CMD_SET_PILL_PINNED,
  CMD_SET_PILL_POSITION,
  CMD_START_LISTENING,
  CMD_STOP_LISTENING,
  CMD_SYNC_PILL,
  EV_LIVE_CAPTION,
  EV_PILL,
  EV_SOUND_CUE,
  EV_VAD,
  type Invoke,
  type Shell,
  type ShellEvent,
} from "./ipc.js";
import { liveCaptionSlot } from "./live-caption.js";
import { DEFAULT_METRICS, pillSides, type PillMetrics, type Point, type Rect } from "./pill-sides.js";
import { realTimers, type Timers } from "./timers.js";

// ---- the snapshot, as the core writes it ----

export type SessionPhase =
  | "starting"
  | "awaiting"
  | "nosignal"
  | "listening"
  | "holding"
  | "disconnected"
  | "disconnected-typing"
  | "transcribing"
  | "typing"
  | "finalizing";
export type SessionOutcome = "delivered" | "nothing-heard" | "no-sound" | "unconfirmed" | "problem";
export type StopReason = "auto" | "explicit" | "cancel";
export type ShortcutStatus = { status: "registered"; keys: string[] } | { status: "unavailable" };

export interface RestFace {
  face: "rest";
  start: "ready" | "model-loading";
  shortcut: ShortcutStatus;
  slot: "open-zemopad" | null;
  extent: "collapsed" | "expanded";
  attention: boolean;
  peeked: boolean;
}
export interface SessionFace {
  face: "session";
  session_id: number;
  phase: SessionPhase;
  cutoff: "silence" | "explicit-stop";
  shortcut: ShortcutStatus;
  issue: { message: string } | null;
  fallback: { chosen: string; using: string | null } | null;
  queued: boolean;
}
export interface ResultFace {
  face: "result";
  session_id: number;
  reason: StopReason;
  outcome: SessionOutcome;
}
export interface PillSnapshot {
  revision: number;
  presence: "summoned" | "pinned";
  keycaps: "shown" | "hidden";
  silence: "stops-on-silence" | "keep-listening";
  face: RestFace | SessionFace | ResultFace;
}

// ---- what the pill says ----

export const PHASE_LABELS: Record<SessionPhase, string> = {
  starting: "Starting…",
  awaiting: "Nothing heard yet",
  nosignal: "No sound from your microphone",
  listening: "Listening…",
  holding: "Mic open",
  disconnected: "Microphone disconnected",
  "disconnected-typing": "Microphone disconnected",
  transcribing: "Transcribing…",
  typing: "Typing…",
  finalizing: "Finishing…",
};
// The microphone of the queued dictation is already recording while this
// one is still being transcribed or typed.
export const QUEUED_LINE = "Listening for your next dictation";
export const UNCONFIRMED_TOOLTIP = "ZidiVar couldn't confirm the text was typed. Your words are saved in History.";
const MIC_OPEN: ReadonlySet<SessionPhase> = new Set(["awaiting", "nosignal", "listening", "holding"]);

export function resultLabel(reason: StopReason, outcome: SessionOutcome): string {
  if (reason === "cancel") return "Cancelled";
  if (outcome === "problem") return "Not typed";
  if (outcome === "unconfirmed") return "Check History";
  if (outcome === "nothing-heard") return "Nothing heard";
  if (outcome === "no-sound") return "No sound from your microphone";
  if (reason === "auto") return "Got it";
  return "Done!";
}

// The two lines of a session face and the attributes that go with them; the
// first matching row wins.
export function sessionLines(face: SessionFace): {
  label: string;
  sub: string | null;
  fallback: boolean;
  queued: boolean;
} {
  const label = PHASE_LABELS[face.phase];
  const open = MIC_OPEN.has(face.phase);
  const fb = face.fallback;
  if (face.phase === "disconnected-typing") return { label, sub: "Typing what you said", fallback: false, queued: false };
  if (face.phase === "nosignal" && fb) return { label, sub: fb.chosen + " not found", fallback: true, queued: false };
  if (face.phase === "nosignal") return { label, sub: "Check it isn't muted", fallback: false, queued: false };
  if (open && fb) {
    const sub = fb.using === null ? "Using the default microphone" : "Using " + fb.using;
    return { label: fb.chosen + " not found", sub, fallback: true, queued: false };
  }
  if (!open && face.queued) return { label, sub: QUEUED_LINE, fallback: false, queued: true };
  return { label, sub: null, fallback: false, queued: false };
}

// ---- the meter ----

export const CENTER_WEIGHTS = [0.55, 0.8, 1.0, 0.8, 0.55];
export const PEAK_DECAY = 0.995;
export const WAVE_ALPHA = 0.4;
export const HEIGHT_FLOOR = 15;
const PEAK_START = 0.05;

export interface MeterState {
  smoothed: number[];
  peak: number;
}
export function freshMeter(): MeterState {
  return { smoothed: CENTER_WEIGHTS.map(() => 0), peak: PEAK_START };
}
// One voice-activity level into the meter; answers the five bar heights in percent.
export function meterStep(meter: MeterState, level: number): number[] {
  meter.peak = Math.max(level, meter.peak * PEAK_DECAY);
  const scale = Math.max(meter.peak, PEAK_START);
  const perceptual = Math.sqrt(Math.min(level / scale, 1));
  return CENTER_WEIGHTS.map((weight, i) => {
    const target = Math.min(1, perceptual * weight);
    meter.smoothed[i] += (target - meter.smoothed[i]) * WAVE_ALPHA;
    return HEIGHT_FLOOR + meter.smoothed[i] * (100 - HEIGHT_FLOOR);
  });
}

// ---- timings of the page's own calls ----

export const RECEIPT_WAITS_MS = [0, 150, 600];
// At most this long a receipt waits for the page's fonts (see fontsSettled).
// On a busy machine the fonts, served by the main process while it is still
// setting up, took over a second: the resting pill was revealed in a fallback
// font and changed font in view once they came.
export const FONT_WAIT_MS = 5000;
export const INTERACTION_RELEASE_MS = 2000;
export const POSITION_SAVE_DEBOUNCE_MS = 400;
const SUBPIXEL = 0.5;

export function makeRendererId(now: number = Date.now(), random: number = Math.random()): string {
  return "pill-" + now.toString(36) + "-" + random.toString(36).slice(2, 8);
}

// ---- the live caption's place ----

// What the caption is drawn against: the session on the pill and its phase.
export interface CaptionView {
  session: number | null;
  phase: SessionPhase | null;
}
// The live-caption script's place on the page: it is handed every
// `zidivar://live-caption` payload, keeps the caption it decides to hold, and
// paints `caption` after every caption and every applied snapshot. A page built
// without one (a test) keeps the caption off.
export interface CaptionSlot {
  receive(payload: unknown): void;
  redraw(view: CaptionView, caption: HTMLElement, text: HTMLElement): void;
}
const captionOff: CaptionSlot = {
  receive: () => {},
  redraw: (_view, caption) => {
    caption.dataset.on = "false";
  },
};

// ---- the page ----

export interface OverlayDeps {
  shell: Shell | undefined;
  doc: Document;
  timers: Timers;
  // Runs `fn` before the next display frame.
  frame: (fn: () => void) => void;
  // The page's one audio element, made on first use.
  makeAudio: () => HTMLAudioElement;
  // The address the element plays a cue file from.
  cueAddress?: (file: string) => Promise<string>;
  ResizeObserver?: typeof ResizeObserver;
  rendererId?: string;
  caption?: CaptionSlot;
}

export interface OverlayPage {
  rendererId: string;
  appliedRevision(): number;
  applySnapshot(snapshot: unknown): void;
  shownSession(): number | null;
  // The boot sequence, which has ended once this settles.
  booted: Promise<void>;
  measureGrowSide(): Promise<void>;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function bootOverlay(deps: OverlayDeps): OverlayPage {
  const { doc, timers } = deps;
  const byId = (id: string) => doc.getElementById(id);
  const stack = byId("pill-stack") as HTMLElement | null;
  const pill = byId("pill") as HTMLElement | null;
  const label = byId("label");
  const labelSub = byId("label-sub");
  const keycaps = byId("keycaps");
  const issue = byId("issue");
  const caption = byId("caption");
  const captionText = byId("caption-text");
  const startBtn = byId("start-btn");
  const stopBtn = byId("stop-btn");
  const bars = Array.from(doc.querySelectorAll<HTMLElement>("#waveform .bar"));
  const captionSlot = deps.caption ?? captionOff;
  const rendererId = deps.rendererId ?? makeRendererId();
  const invoke: Invoke | undefined =
    deps.shell?.core && typeof deps.shell.core.invoke === "function" ? deps.shell.core.invoke : undefined;

  let appliedRevision = -1;
  let meterSession: number | null = null;
  let enteredSession: number | null = null;
  let meter = freshMeter();
  let audio: HTMLAudioElement | null = null;
  const cueAddress = deps.cueAddress ?? ((file: string) => Promise.resolve(file));

  const call = (command: string, args: Record<string, unknown>): Promise<unknown> =>
    invoke ? invoke(command, args) : Promise.reject(new Error("the shell's command interface is missing"));
  const sleep = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

  // ---- drawing ----

  function resetMeter(): void {
    meter = freshMeter();
    for (const bar of bars) bar.style.removeProperty("height");
  }

  function setChordNames(keys: string[] | null): void {
    const chord = keys && keys.length > 0 ? " (" + keys.join("+") + ")" : "";
    for (const [el, name] of [
      [startBtn, "Start dictation"],
      [stopBtn, "End dictation"],
    ] as const) {
      if (!el) continue;
      el.title = name + chord;
      el.setAttribute("aria-label", name + chord);
    }
  }
  const registeredKeys = (s: ShortcutStatus): string[] | null =>
    s && s.status === "registered" && Array.isArray(s.keys) ? s.keys : null;

  function enter(session: number): void {
    if (!pill || session === enteredSession) return;
    enteredSession = session;
    pill.classList.remove("entering");
    void pill.offsetWidth;  // restarts the animation
    pill.classList.add("entering");
  }

  function render(snapshot: PillSnapshot): void {
    if (!pill) return;
    const d = pill.dataset;
    d.pinned = snapshot.presence === "pinned" ? "true" : "false";
    d.keycaps = snapshot.keycaps;
    for (const key of [
      "phase", "reason", "outcome", "start", "issue", "session", "extent", "slot", "mic", "attention", "twoline",
      "fallback", "queued", "shortcut",
    ]) {
      delete d[key];
    }
    if (labelSub) labelSub.textContent = "";
    if (issue) {
      issue.textContent = "";
      issue.removeAttribute("title");
    }
    if (label) label.removeAttribute("title");
    if (keycaps) keycaps.replaceChildren();
    setChordNames(null);

    const face = snapshot.face;
    switch (face.face) {
      case "rest": {
        d.face = "rest";
        d.start = face.start;
        d.extent = face.extent;
        if (face.slot) d.slot = face.slot;
        if (face.attention === true) d.attention = "true";
        if (label) label.textContent = face.start === "model-loading" ? "Loading model…" : "";
        const keys = registeredKeys(face.shortcut);
        if (keys) {
          d.shortcut = "true";
          if (snapshot.keycaps !== "hidden" && keycaps) {
            for (const key of keys) {
              const cap = doc.createElement("span");
              cap.className = "keycap";
              cap.textContent = key;
              keycaps.append(cap);
            }
          }
        }
        setChordNames(keys);
        resetMeter();
        meterSession = null;
        pill.classList.remove("entering");
        break;
      }
      case "session": {
        d.face = "session";
        d.session = String(face.session_id);
        d.phase = face.phase;
        const lines = sessionLines(face);
        if (label) label.textContent = lines.label;
        if (lines.sub !== null) {
          d.twoline = "true";
          if (labelSub) labelSub.textContent = lines.sub;
        }
        if (lines.fallback) d.fallback = "true";
        if (lines.queued) d.queued = "true";
        if (face.issue && typeof face.issue.message === "string") {
          d.issue = "true";
          if (issue) {
            issue.textContent = face.issue.message;
            issue.title = face.issue.message;
          }
        }
        const open = MIC_OPEN.has(face.phase);
        if (open && face.cutoff === "explicit-stop") d.mic = "stays-open";
        setChordNames(registeredKeys(face.shortcut));
        enter(face.session_id);
        if (!open) {
          resetMeter();
          meterSession = null;
        } else if (meterSession !== face.session_id) {
          resetMeter();
          meterSession = face.session_id;
        }
        break;
      }
      case "result": {
        d.face = "result";
        d.session = String(face.session_id);
        d.reason = face.reason;
        d.outcome = face.outcome;
        if (label) {
          label.textContent = resultLabel(face.reason, face.outcome);
          if (face.reason !== "cancel" && face.outcome === "unconfirmed") label.title = UNCONFIRMED_TOOLTIP;
        }
        enter(face.session_id);
        resetMeter();
        meterSession = null;
        break;
      }
      default:
        throw new Error("[overlay] a pill face this page does not know: " + String((face as { face: unknown }).face));
    }
  }

  function shownSession(): number | null {
    const value = pill?.dataset.session;
    if (value === undefined || value === "") return null;
    const id = Number(value);
    return Number.isFinite(id) ? id : null;
  }

  function redrawCaption(): void {
    if (!caption || !captionText) return;
    const phase = pill?.dataset.face === "session" ? ((pill.dataset.phase as SessionPhase | undefined) ?? null) : null;
    captionSlot.redraw({ session: shownSession(), phase }, caption, captionText);
  }

  // ---- the snapshot protocol ----

  // A face is first laid out in a fallback font while the page's own font
  // loads, then drawn again in it. The receipt is what lets the core reveal
  // the pill, so it waits for those loads (bounded: a font that never comes
  // must not keep the pill hidden), and a revealed pill never changes font
  // under the user's eyes.
  async function fontsSettled(): Promise<void> {
    const fonts = doc.fonts as FontFaceSet | undefined;
    if (!fonts || !pill) return;
    void pill.offsetWidth; // lays the face out, which starts the loads of the fonts it uses
    if (fonts.status !== "loading") return;
    await Promise.race([fonts.ready.then(() => undefined, () => undefined), sleep(FONT_WAIT_MS)]);
  }

  async function acknowledge(revision: number): Promise<void> {
    await fontsSettled();
    for (const wait of RECEIPT_WAITS_MS) {
      if (wait > 0) await sleep(wait);
      // A newer snapshot carries its own receipt.
      if (appliedRevision !== revision) return;
      try {
        await call(CMD_PILL_RENDERED, { rendererId, revision });
        return;
      } catch {
        // tried again after the next wait
      }
    }
    console.warn(
      `[overlay] pill_rendered failed after ${RECEIPT_WAITS_MS.length} attempts; a hidden pill will stay hidden until the next state change`,
    );
  }

  function applySnapshot(snapshot: unknown): void {
    if (typeof snapshot !== "object" || snapshot === null || !isNumber((snapshot as PillSnapshot).revision)) return;
    const s = snapshot as PillSnapshot;
    // The query's reply and the broadcast can arrive in either order.
    if (s.revision < appliedRevision) return;
    if (s.revision > appliedRevision) {
      appliedRevision = s.revision;
      render(s);
      redrawCaption();
    }
    // An equal revision is not drawn again (that would restart transitions),
    // but its receipt is what ends the core's resend.
    void acknowledge(s.revision);
  }

  // ---- the meter and the sound cues ----

  function applyLevel(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { level, session_id } = payload as { level?: unknown; session_id?: unknown };
    if (!isNumber(level) || meterSession === null) return;
    // A late frame of another or an ended session must not move the bars.
    if (isNumber(session_id) && session_id !== meterSession) return;
    const heights = meterStep(meter, level);
    bars.forEach((bar, i) => {
      bar.style.height = heights[i].toFixed(1) + "%";
    });
  }

  function playCue(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { cue, session_id } = payload as { cue?: unknown; session_id?: unknown };
    if (cue !== "start" && cue !== "done") return;
    const shown = shownSession();
    // The done cue comes from a finishing thread; a newer dictation may already be on the pill.
    if (isNumber(session_id) && shown !== null && session_id < shown) return;
    const file = `sounds/${cue}.wav`;
    const warn = () => console.warn(`[overlay] the ${cue} cue could not play`);
    cueAddress(file)
      .then((address) => {
        if (!audio) {
          audio = deps.makeAudio();
          audio.preload = "auto";
        }
        audio.src = address;
        audio.currentTime = 0;
        return audio.play();
      })
      .catch(warn);
  }

  // ---- controls ----

  const noteGesture = (kind: "button" | "body") => {
    call(CMD_NOTE_PILL_GESTURE, { kind }).catch(() => {});
  };

  function wireControl(id: string, run: () => Promise<unknown>): void {
    const el = byId(id);
    if (!el) return;
    el.addEventListener("mousedown", (event) => {
      // Otherwise the body would begin a window move, and pressing Stop would nudge the pill.
      event.stopPropagation();
      noteGesture("button");
    });
    el.addEventListener("click", (event) => {
      event.stopPropagation();
      event.preventDefault();
      run().catch(() => console.warn("[overlay] " + id + " failed"));
    });
  }

  wireControl("start-btn", async () => {
    const reply = await call(CMD_START_LISTENING, { request: { expected_pill_revision: appliedRevision } });
    if (typeof reply === "object" && reply !== null && (reply as { result?: unknown }).result === "declined") {
      console.debug("[overlay] start declined: " + String((reply as { decline?: unknown }).decline));
    }
  });
  wireControl("stop-btn", () => call(CMD_STOP_LISTENING, { request: { session_id: shownSession() } }));
  wireControl("cancel-btn", () => call(CMD_CANCEL_LISTENING, { request: { session_id: shownSession() } }));
  wireControl("slot-btn", () => call(CMD_ACTIVATE_PILL_SLOT, { expectedPillRevision: appliedRevision }));
  wireControl("pin-btn", async () => {
    const reply = await call(CMD_SET_PILL_PINNED, { pinned: pill?.dataset.pinned !== "true" });
    applySnapshot(reply);
  });

  // ---- geometry: hit boxes ----

  let lastBoxes: Rect[] | null = null;
  let hitQueued = false;
  // Set when an animation ended: the boxes are then at rest, and a report sent
  // mid-animation that differs from them at all is sent again, or the core
  // would keep a capsule a fraction smaller than the one drawn (a row of it
  // letting clicks through). The last frames of a scale differ from rest by
  // far less than any allowance, so at rest only equal boxes count as the same.
  let atRest = false;

  function measureHitBoxes(): void {
    hitQueued = false;
    const near = atRest ? (a: number, b: number) => a === b : (a: number, b: number) => Math.abs(a - b) < SUBPIXEL;
    atRest = false;
    if (!stack) return;
    const whole = stack.getBoundingClientRect();
    if (!(whole.width > 0) || !(whole.height > 0)) return;  // a blank pill
    const boxes: Rect[] = [];
    for (const child of Array.from(stack.children)) {
      if ((child as HTMLElement).dataset?.hit === "none") continue;
      const r = child.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) boxes.push({ x: r.left, y: r.top, width: r.width, height: r.height });
    }
    if (boxes.length === 0) boxes.push({ x: whole.left, y: whole.top, width: whole.width, height: whole.height });
    const previous = lastBoxes;
    const same =
      previous !== null &&
      previous.length === boxes.length &&
      boxes.every(
        (b, i) =>
          near(b.x, previous[i].x) &&
          near(b.y, previous[i].y) &&
          near(b.width, previous[i].width) &&
          near(b.height, previous[i].height),
      );
    if (same) return;
    // Remembered first, so a failed call is not repeated until the boxes change.
    lastBoxes = boxes;
    call(CMD_SET_PILL_HIT_RECT, { rendererId, rects: boxes }).catch(() => {});
  }
  // Without a size observer nothing is reported: the core then takes clicks everywhere.
  const observing = Boolean(stack && deps.ResizeObserver);
  function reportHitRect(): void {
    if (hitQueued || !observing) return;
    hitQueued = true;
    deps.frame(measureHitBoxes);
  }

  if (stack && deps.ResizeObserver) {
    const observer = new deps.ResizeObserver(() => reportHitRect());
    observer.observe(stack);
    // A narrower child can change size without the stack changing.
    for (const child of Array.from(stack.children)) {
      if ((child as HTMLElement).dataset?.hit !== "none") observer.observe(child);
    }
    // A scale animation changes the measured box without resizing anything.
    const reportAtRest = () => {
      atRest = true;
      reportHitRect();
    };
    stack.addEventListener("animationend", reportAtRest);
    stack.addEventListener("animationcancel", reportAtRest);
  }
  pill?.addEventListener("animationend", (event) => {
    if ((event as AnimationEvent).animationName === "pillEnter") pill.classList.remove("entering");
  });

  // ---- geometry: the sides ----

  function metrics(): PillMetrics {
    const view = doc.defaultView;
    const style = view && stack ? view.getComputedStyle(stack) : null;
    const read = (name: string, fallback: number) => {
      const value = style ? parseFloat(style.getPropertyValue(name)) : NaN;
      return Number.isFinite(value) && value > 0 ? value : fallback;
    };
    return {
      anchorX: read("--pill-anchor-x", DEFAULT_METRICS.anchorX),
      anchorY: read("--pill-anchor-y", DEFAULT_METRICS.anchorY),
      collapsedWidth: read("--pill-collapsed-w", DEFAULT_METRICS.collapsedWidth),
      captionHeadroom: read("--pill-caption-headroom", DEFAULT_METRICS.captionHeadroom),
    };
  }

  async function measureGrowSide(): Promise<void> {
    try {
      const shellWindow = deps.shell?.window;
      if (!stack || !shellWindow) return;
      const win = shellWindow.getCurrentWindow();
      const [position, scale, monitor] = await Promise.all([
        win.outerPosition(),
        win.scaleFactor(),
        shellWindow.currentMonitor(),
      ]);
      const p = position as Point | null;
      const m = monitor as { position?: Point; size?: { width: number; height: number } } | null;
      if (!p || !isNumber(p.x) || !isNumber(p.y) || !isNumber(scale) || !(scale > 0)) return;
      if (!m || !m.position || !m.size || !isNumber(m.position.x) || !isNumber(m.size.width)) return;
      const sides = pillSides(p, scale, { ...m.position, ...m.size }, metrics());
      if (stack.dataset.grow !== sides.grow) {
        stack.dataset.grow = sides.grow;
        // The drawn box moved sideways without changing size.
        reportHitRect();
      }
      if (stack.dataset.caption !== sides.caption) stack.dataset.caption = sides.caption;
    } catch {
      // keeps the current sides
    }
  }
  stack?.addEventListener("mouseenter", () => void measureGrowSide());

  // ---- the drag ----

  let saveTimer: unknown = null;
  let releaseTimer: unknown = null;
  const clear = (handle: unknown) => {
    if (handle !== null) timers.clearTimeout(handle);
  };
  // Only a drag the user started moves the saved place: the window manager and
  // the core move the window too (mapping, sliding back on screen), and a
  // move of theirs saved as the user's choice sends the pill to the corner.
  let userDragging = false;
  let measureTimer: unknown = null;
  function armRelease(): void {
    clear(releaseTimer);
    releaseTimer = timers.setTimeout(() => {
      releaseTimer = null;
      userDragging = false;
      call(CMD_SET_PILL_INTERACTING, { active: false }).catch(() =>
        console.warn("[overlay] set_pill_interacting false failed"),
      );
    }, INTERACTION_RELEASE_MS);
  }

  const shellWindow = deps.shell?.window;
  const currentWindow = shellWindow && typeof shellWindow.getCurrentWindow === "function" ? shellWindow.getCurrentWindow() : null;
  if (!currentWindow || !stack) {
    console.warn("[overlay] the window functions are missing; dragging the pill is disabled");
  } else {
    stack.addEventListener("mousedown", async (event) => {
      const target = event.target as Element | null;
      if (event.button !== 0 || (target && target.closest("button"))) return;
      noteGesture("body");
      clear(saveTimer);
      clear(releaseTimer);
      saveTimer = null;
      releaseTimer = null;
      userDragging = true;
      try {
        await call(CMD_SET_PILL_INTERACTING, { active: true });
      } catch {
        console.warn("[overlay] set_pill_interacting true failed");
      }
      try {
        await currentWindow.startDragging();
      } catch {
        console.warn("[overlay] the window drag could not start");
      }
      // A drag may return at once, before the move ends: every move pushes this back.
      armRelease();
    });
    currentWindow
      .onMoved((event: ShellEvent) => {
        const p = event?.payload as Point | null | undefined;
        if (!p || !isNumber(p.x) || !isNumber(p.y)) return;
        if (!userDragging) {
          // Not the user's place to keep, but the sides may have changed.
          clear(measureTimer);
          measureTimer = timers.setTimeout(() => {
            measureTimer = null;
            void measureGrowSide();
          }, POSITION_SAVE_DEBOUNCE_MS);
          return;
        }
        clear(saveTimer);
        saveTimer = timers.setTimeout(() => {
          saveTimer = null;
          call(CMD_SET_PILL_POSITION, { x: Math.round(p.x), y: Math.round(p.y) }).catch(() =>
            console.warn("[overlay] set_pill_position failed"),
          );
          void measureGrowSide();
        }, POSITION_SAVE_DEBOUNCE_MS);
        armRelease();
      })
      .catch(() => console.warn("[overlay] the window's moves cannot be followed; its place will not be saved"));
  }

  // ---- boot ----

  async function boot(): Promise<void> {
    const events = deps.shell?.event;
    if (!events || typeof events.listen !== "function") {
      console.warn("[overlay] the shell's event interface is missing; the pill will not render");
      return;
    }
    // Registering is a round trip, and an event sent before it completes is lost.
    try {
      await events.listen(EV_PILL, (e) => applySnapshot(e?.payload));
    } catch {
      console.warn(
        "[overlay] the pill snapshot listener could not be registered; the pill will stay blank rather than freeze on one state",
      );
      return;
    }
    events.listen(EV_VAD, (e) => applyLevel(e?.payload)).catch(() => {});
    events.listen(EV_SOUND_CUE, (e) => playCue(e?.payload)).catch(() => {});
    events
      .listen(EV_LIVE_CAPTION, (e) => {
        captionSlot.receive(e?.payload);
        redrawCaption();
      })
      .catch(() => {});
    void measureGrowSide();
    try {
      applySnapshot(await call(CMD_SYNC_PILL, { rendererId }));
    } catch {
      console.warn("[overlay] sync_pill failed; the pill stays blank until the core sends a snapshot");
    }
  }

  return {
    rendererId,
    appliedRevision: () => appliedRevision,
    applySnapshot,
    shownSession,
    booted: boot(),
    measureGrowSide,
  };
}

// The media player lets go of its sound output as soon as a clip ends,
// dropping what the sound server still held: most of a 120 ms cue. Played
// with a quarter second of silence after it, the whole tone is heard.
export const CUE_TAIL_MS = 250;
export function withSilenceAfter(wav: ArrayBuffer, ms: number = CUE_TAIL_MS): ArrayBuffer {
  const view = new DataView(wav);
  // A plain PCM file as the cues are: "RIFF", "WAVE", a 16-byte "fmt " chunk, then "data".
  const text = (at: number) => String.fromCharCode(...new Uint8Array(wav, at, 4));
  if (wav.byteLength < 44 || text(0) !== "RIFF" || text(8) !== "WAVE" || text(36) !== "data") return wav;
  const rate = view.getUint32(24, true);
  const frame = view.getUint16(32, true);
  const extra = Math.round((rate * ms) / 1000) * frame;
  const data = view.getUint32(40, true);
  const out = new Uint8Array(44 + data + extra);
  out.set(new Uint8Array(wav, 0, Math.min(wav.byteLength, 44 + data)));
  const head = new DataView(out.buffer);
  head.setUint32(4, 36 + data + extra, true);
  head.setUint32(40, data + extra, true);
  return out.buffer;
}

// WebKitGTK's media player cannot load from the program's own page scheme,
// so a cue plays from a blob of the file's bytes, read once per cue.
const cueBlobs = new Map<string, Promise<string>>();
function cueFromBlob(file: string): Promise<string> {
  let address = cueBlobs.get(file);
  if (!address) {
    address = fetch(file)
      .then((response) => {
        if (!response.ok) throw new Error("missing");
        return response.arrayBuffer();
      })
      .then((bytes) => URL.createObjectURL(new Blob([withSilenceAfter(bytes)], { type: "audio/wav" })));
    // A failed read is tried again on the next cue.
    address.catch(() => cueBlobs.delete(file));
    cueBlobs.set(file, address);
  }
  return address;
}

// In the overlay window itself; a test builds the page with its own parts.
if (typeof window !== "undefined" && typeof document !== "undefined" && document.getElementById("pill-stack")) {
  bootOverlay({
    shell: window.__ZIDIVAR__,
    doc: document,
    timers: realTimers,
    frame: (fn) => window.requestAnimationFrame(() => fn()),
    makeAudio: () => new Audio(),
    cueAddress: cueFromBlob,
    ResizeObserver: typeof ResizeObserver === "function" ? ResizeObserver : undefined,
    caption: liveCaptionSlot(),
  });
}
