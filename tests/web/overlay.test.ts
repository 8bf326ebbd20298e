import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  FONT_WAIT_MS,
  freshMeter,
  makeRendererId,
  meterStep,
  QUEUED_LINE,
  UNCONFIRMED_TOOLTIP,
  withSilenceAfter,
} from "../../src/ts/overlay";
import { pillSides } from "../../src/ts/pill-sides";
import { advance, FakeShell, flush, mountOverlay, observers, rest, result, session } from "./pill-page";

let warnings: string[];
beforeEach(() => {
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((line: unknown) => void warnings.push(String(line)));
  vi.spyOn(console, "debug").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("pill page: boot", () => {
  it("registers the snapshot listener, and only once that is done asks for the snapshot", async () => {
    const fake = new FakeShell().answer("sync_pill", () => rest(3));
    fake.holdListen.add("zidivar://pill");
    const h = mountOverlay({ fake });
    await flush();
    expect(fake.order()).toEqual(["listen"]);
    expect(h.pill().face).toBeUndefined();
    fake.held.get("zidivar://pill")!.resolve();
    await h.page.booted;
    await flush();
    const order = fake.order();
    expect(order.indexOf("sync_pill")).toBeGreaterThan(0);
    expect(fake.sent("listen").map((a) => a.event)).toEqual(
      expect.arrayContaining(["zidivar://pill", "zidivar://vad", "zidivar://sound-cue", "zidivar://live-caption"]),
    );
    expect(fake.sent("sync_pill")).toEqual([{ rendererId: "pill-test" }]);
    expect(h.pill().face).toBe("rest");
    expect(fake.sent("pill_rendered")).toEqual([{ rendererId: "pill-test", revision: 3 }]);
  });

  it.each([
    ["the listener cannot be registered", { refuse: true, shell: true }, "could not be registered"],
    ["the shell has no event interface", { refuse: false, shell: false }, "will not render"],
  ])("stays blank for good when %s", async (_name, how, warning) => {
    const fake = new FakeShell().answer("sync_pill", () => rest(3));
    if (how.refuse) fake.refuseListen.add("zidivar://pill");
    const h = mountOverlay({ fake, withShell: how.shell });
    await h.page.booted;
    await flush();
    expect(fake.sent("sync_pill")).toEqual([]);
    expect(h.pill().face).toBeUndefined();
    expect(warnings.some((w) => w.includes(warning))).toBe(true);
    fake.emit("zidivar://pill", rest(4));
    expect(h.pill().face).toBeUndefined();
  });

  it("stays blank after a failed sync until the core sends a snapshot", async () => {
    const fake = new FakeShell().answer("sync_pill", () => {
      throw "refused";
    });
    const h = mountOverlay({ fake });
    await h.page.booted;
    expect(h.pill().face).toBeUndefined();
    expect(warnings.some((w) => w.includes("sync_pill"))).toBe(true);
    fake.emit("zidivar://pill", session(9));
    expect(h.pill().face).toBe("session");
  });

  it("makes a renderer id of the time and random digits", () => {
    expect(makeRendererId(1_700_000_000_000, 0.123456789)).toBe("pill-" + (1_700_000_000_000).toString(36) + "-" + (0.123456789).toString(36).slice(2, 8));
    expect(makeRendererId(0, 0.5)).toBe("pill-0-i");
  });
});

describe("pill page: revisions and receipts", () => {
  async function booted() {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => null) });
    await h.page.booted;
    return h;
  }

  it("keeps revision 5 when 4 arrives after it", async () => {
    const h = await booted();
    h.fake.emit("zidivar://pill", session(5, { phase: "typing" }));
    h.fake.emit("zidivar://pill", rest(4));
    await flush();
    expect(h.pill().face).toBe("session");
    expect(h.page.appliedRevision()).toBe(5);
    expect(h.fake.sent("pill_rendered").map((a) => a.revision)).toEqual([5]);
  });

  it("draws revision 5 once and acknowledges it twice", async () => {
    const h = await booted();
    h.fake.emit("zidivar://pill", session(5));
    h.el("label").textContent = "painted over";
    h.fake.emit("zidivar://pill", session(5, { phase: "typing" }));
    await flush();
    expect(h.el("label").textContent).toBe("painted over");
    expect(h.pill().phase).toBe("listening");
    expect(h.fake.sent("pill_rendered")).toEqual([
      { rendererId: "pill-test", revision: 5 },
      { rendererId: "pill-test", revision: 5 },
    ]);
  });

  it.each([
    ["a snapshot without a revision", { face: { face: "rest" } }],
    ["a revision that is text", { ...rest(0), revision: "6" }],
    ["nothing", null],
  ])("ignores %s", async (_name, snapshot) => {
    const h = await booted();
    h.fake.emit("zidivar://pill", snapshot);
    await flush();
    expect(h.pill().face).toBeUndefined();
    expect(h.fake.sent("pill_rendered")).toEqual([]);
  });

  it.each([
    ["its fonts have loaded", true, 40],
    ["its fonts are still not there at the end of the wait", false, FONT_WAIT_MS],
  ])("holds the receipt for a face drawn in a fallback font until %s", async (_name, arrives, sentAt) => {
    let loaded: () => void = () => {};
    const fonts = { status: "loading", ready: new Promise<void>((resolve) => (loaded = resolve)) };
    Object.defineProperty(document, "fonts", { configurable: true, value: fonts });
    try {
      const h = await booted();
      const attempts: number[] = [];
      h.fake.answer("pill_rendered", () => void attempts.push(h.clock.now));
      h.fake.emit("zidivar://pill", rest(2));
      await advance(h.clock, 40);
      expect(attempts).toEqual([]);
      if (arrives) {
        fonts.status = "loaded";
        loaded();
      }
      await advance(h.clock, FONT_WAIT_MS);
      expect(attempts).toEqual([sentAt]);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("retries a failed receipt after 150 ms and again 600 ms later, then gives up with a warning", async () => {
    const h = await booted();
    const attempts: number[] = [];
    h.fake.answer("pill_rendered", () => {
      attempts.push(h.clock.now);
      throw "refused";
    });
    h.fake.emit("zidivar://pill", rest(2));
    await advance(h.clock, 1000);
    expect(attempts).toEqual([0, 150, 750]);
    expect(warnings).toContain(
      "[overlay] pill_rendered failed after 3 attempts; a hidden pill will stay hidden until the next state change",
    );
  });

  it("stops retrying once a newer revision is applied, and stops at the first success", async () => {
    const h = await booted();
    let failing = true;
    h.fake.answer("pill_rendered", (a) => {
      if (failing && a.revision === 2) throw "refused";
      return null;
    });
    h.fake.emit("zidivar://pill", rest(2));
    await advance(h.clock, 100);
    h.fake.emit("zidivar://pill", rest(3));
    await advance(h.clock, 1000);
    expect(h.fake.sent("pill_rendered").map((a) => a.revision)).toEqual([2, 3]);
    expect(warnings).toEqual([]);

    h.fake.emit("zidivar://pill", rest(2 + 2));
    failing = false;
    await advance(h.clock, 1000);
    expect(h.fake.sent("pill_rendered").map((a) => a.revision)).toEqual([2, 3, 4]);
  });
});

describe("pill page: every face drawn whole", () => {
  type Expect = {
    attrs: Record<string, string>;
    label: string;
    sub?: string;
    issue?: string;
    keycaps?: string[];
    labelTitle?: string;
    startTitle?: string;
  };
  const base = (face: string) => ({ pinned: "false", keycaps: "shown", face });
  const cases: Array<[string, unknown, Expect]> = [
    ["rest, ready, with a chord and the slot", rest(1), {
      attrs: { ...base("rest"), start: "ready", extent: "expanded", slot: "open-zemopad", shortcut: "true" },
      label: "", keycaps: ["Ctrl", "Shift", "U"], startTitle: "Start dictation (Ctrl+Shift+U)",
    }],
    ["rest while the model loads, collapsed, pinned, highlighted", rest(1, { start: "model-loading", extent: "collapsed", attention: true, slot: null }, { presence: "pinned" }), {
      attrs: { ...base("rest"), pinned: "true", start: "model-loading", extent: "collapsed", attention: "true", shortcut: "true" },
      label: "Loading model…", keycaps: ["Ctrl", "Shift", "U"],
    }],
    ["rest with the chord unavailable", rest(1, { shortcut: { status: "unavailable" } }), {
      attrs: { ...base("rest"), start: "ready", extent: "expanded", slot: "open-zemopad" },
      label: "", keycaps: [], startTitle: "Start dictation",
    }],
    ["rest with the chord registered but its caps hidden", rest(1, {}, { keycaps: "hidden" }), {
      attrs: { ...base("rest"), keycaps: "hidden", start: "ready", extent: "expanded", slot: "open-zemopad", shortcut: "true" },
      label: "", keycaps: [],
    }],
    ["session starting", session(1, { phase: "starting" }), {
      attrs: { ...base("session"), session: "7", phase: "starting" }, label: "Starting…", startTitle: "Start dictation (Ctrl+Shift+U)",
    }],
    ["session listening until stopped", session(1, { cutoff: "explicit-stop" }), {
      attrs: { ...base("session"), session: "7", phase: "listening", mic: "stays-open" }, label: "Listening…",
    }],
    ["session awaiting", session(1, { phase: "awaiting" }), {
      attrs: { ...base("session"), session: "7", phase: "awaiting" }, label: "Nothing heard yet",
    }],
    ["session holding", session(1, { phase: "holding", cutoff: "explicit-stop" }), {
      attrs: { ...base("session"), session: "7", phase: "holding", mic: "stays-open" }, label: "Mic open",
    }],
    ["session with no signal", session(1, { phase: "nosignal" }), {
      attrs: { ...base("session"), session: "7", phase: "nosignal", twoline: "true" },
      label: "No sound from your microphone", sub: "Check it isn't muted",
    }],
    ["session with no signal from a fallback", session(1, { phase: "nosignal", fallback: { chosen: "USB Mic", using: "Built-in" } }), {
      attrs: { ...base("session"), session: "7", phase: "nosignal", twoline: "true", fallback: "true" },
      label: "No sound from your microphone", sub: "USB Mic not found",
    }],
    ["session listening on a fallback", session(1, { fallback: { chosen: "USB Mic", using: "Built-in" } }), {
      attrs: { ...base("session"), session: "7", phase: "listening", twoline: "true", fallback: "true" },
      label: "USB Mic not found", sub: "Using Built-in",
    }],
    ["session listening on the default microphone", session(1, { fallback: { chosen: "USB Mic", using: null } }), {
      attrs: { ...base("session"), session: "7", phase: "listening", twoline: "true", fallback: "true" },
      label: "USB Mic not found", sub: "Using the default microphone",
    }],
    ["session disconnected", session(1, { phase: "disconnected" }), {
      attrs: { ...base("session"), session: "7", phase: "disconnected" }, label: "Microphone disconnected",
    }],
    ["session disconnected while typing", session(1, { phase: "disconnected-typing" }), {
      attrs: { ...base("session"), session: "7", phase: "disconnected-typing", twoline: "true" },
      label: "Microphone disconnected", sub: "Typing what you said",
    }],
    ["session transcribing with the next one queued", session(1, { phase: "transcribing", queued: true }), {
      attrs: { ...base("session"), session: "7", phase: "transcribing", twoline: "true", queued: "true" },
      label: "Transcribing…", sub: QUEUED_LINE,
    }],
    ["session typing", session(1, { phase: "typing" }), {
      attrs: { ...base("session"), session: "7", phase: "typing" }, label: "Typing…",
    }],
    ["session finalizing with a delivery problem", session(1, { phase: "finalizing", issue: { message: "ZidiVar couldn't type into that window — it's saved in History." } }), {
      attrs: { ...base("session"), session: "7", phase: "finalizing", issue: "true" },
      label: "Finishing…", issue: "ZidiVar couldn't type into that window — it's saved in History.",
    }],
    ["a queued flag while the microphone is open is not drawn", session(1, { queued: true }), {
      attrs: { ...base("session"), session: "7", phase: "listening" }, label: "Listening…",
    }],
    ["result: cancelled, even if unconfirmed", result(1, { reason: "cancel", outcome: "unconfirmed" }), {
      attrs: { ...base("result"), session: "7", reason: "cancel", outcome: "unconfirmed" }, label: "Cancelled", startTitle: "Start dictation",
    }],
    ["result: not typed", result(1, { outcome: "problem" }), {
      attrs: { ...base("result"), session: "7", reason: "explicit", outcome: "problem" }, label: "Not typed",
    }],
    ["result: unconfirmed", result(1, { outcome: "unconfirmed" }), {
      attrs: { ...base("result"), session: "7", reason: "explicit", outcome: "unconfirmed" }, label: "Check History", labelTitle: UNCONFIRMED_TOOLTIP,
    }],
    ["result: nothing heard", result(1, { reason: "auto", outcome: "nothing-heard" }), {
      attrs: { ...base("result"), session: "7", reason: "auto", outcome: "nothing-heard" }, label: "Nothing heard",
    }],
    ["result: no sound", result(1, { outcome: "no-sound" }), {
      attrs: { ...base("result"), session: "7", reason: "explicit", outcome: "no-sound" }, label: "No sound from your microphone",
    }],
    ["result: auto-stopped and delivered", result(1, { reason: "auto" }), {
      attrs: { ...base("result"), session: "7", reason: "auto", outcome: "delivered" }, label: "Got it",
    }],
    ["result: stopped and delivered", result(1), {
      attrs: { ...base("result"), session: "7", reason: "explicit", outcome: "delivered" }, label: "Done!",
    }],
  ];

  // Whatever the previous face left: a rest face with everything on, then a
  // session with a problem, two lines and a queued dictation.
  const cluttered = [
    rest(0, { start: "model-loading", extent: "collapsed", attention: true }),
    session(0, { session_id: 3, phase: "nosignal", fallback: { chosen: "A", using: null }, issue: { message: "m" }, queued: true, cutoff: "explicit-stop" }),
  ];

  it.each(cases)("%s", async (_name, snapshot, want) => {
    for (const before of cluttered) {
      const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => ({ ...before, revision: 0 })) });
      await h.page.booted;
      h.page.applySnapshot(snapshot);
      expect({ ...h.pill() }).toEqual(want.attrs);
      expect(h.el("label").textContent).toBe(want.label);
      expect(h.el("label-sub").textContent).toBe(want.sub ?? "");
      expect(h.el("issue").textContent).toBe(want.issue ?? "");
      expect(h.el("issue").getAttribute("title")).toBe(want.issue ?? null);
      expect(h.el("label").getAttribute("title")).toBe(want.labelTitle ?? null);
      expect(Array.from(h.el("keycaps").querySelectorAll(".keycap")).map((k) => k.textContent)).toEqual(want.keycaps ?? []);
      expect(h.el("keycaps").children.length).toBe((want.keycaps ?? []).length);
      if (want.startTitle) {
        expect(h.el("start-btn").title).toBe(want.startTitle);
        expect(h.el("start-btn").getAttribute("aria-label")).toBe(want.startTitle);
        expect(h.el("stop-btn").title).toBe(want.startTitle.replace("Start", "End"));
      }
    }
  });

  it("runs the arrival animation once per session, on whichever face first shows it", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => rest(0)) });
    await h.page.booted;
    const pill = h.el("pill");
    expect(pill.classList.contains("entering")).toBe(false);
    h.page.applySnapshot(session(1, { session_id: 4 }));
    expect(pill.classList.contains("entering")).toBe(true);
    pill.dispatchEvent(Object.assign(new Event("animationend", { bubbles: true }), { animationName: "pillEnter" }));
    expect(pill.classList.contains("entering")).toBe(false);
    h.page.applySnapshot(session(2, { session_id: 4, phase: "transcribing" }));
    h.page.applySnapshot(result(3, { session_id: 4 }));
    expect(pill.classList.contains("entering")).toBe(false);
    h.page.applySnapshot(result(4, { session_id: 5 }));
    expect(pill.classList.contains("entering")).toBe(true);
  });

  it("keeps a result on screen past its finish animation until the core replaces it", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => result(0)) });
    await h.page.booted;
    await advance(h.clock, 3000, 100);
    expect(h.pill().face).toBe("result");
    expect(h.clock.pending()).toBe(0);
  });

  it("leaves the caption off until the live-caption script paints it", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => session(0)) });
    await h.page.booted;
    h.fake.emit("zidivar://live-caption", { sessionId: 7, revision: 1, text: "hello" });
    expect(h.el("caption").dataset.on).toBe("false");
    expect(h.el("caption-text").textContent).toBe("");
  });
});

describe("pill page: the meter", () => {
  it("follows the rolling peak, the centre weights and the smoothing", () => {
    const meter = freshMeter();
    // A first level of 0.05 against the starting peak is full scale.
    const first = meterStep(meter, 0.05);
    expect(first.map((h) => h.toFixed(1))).toEqual(["33.7", "42.2", "49.0", "42.2", "33.7"]);
    expect(meter.peak).toBe(0.05);
    // A loud frame lifts the peak; a quarter of it is half height perceptually.
    meterStep(meter, 0.8);
    expect(meter.peak).toBe(0.8);
    const quiet = meterStep(meter, 0.2);
    // The peak decays slowly, so a quarter of it reads as half height perceptually.
    expect(meter.peak).toBeCloseTo(0.796, 6);
    expect(quiet.map((h) => h.toFixed(1))).toEqual(["42.3", "54.7", "64.7", "54.7", "42.3"]);
    // Silence never pushes a bar under the floor.
    for (let i = 0; i < 200; i++) meterStep(meter, 0);
    expect(Math.min(...meterStep(meter, 0))).toBeGreaterThanOrEqual(15);
  });

  it("moves the bars only for the session it follows, and hands them back to the sheet after it", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => session(0, { session_id: 10 })) });
    await h.page.booted;
    // The style reads back "49%" for the "49.0%" written.
    const bars = () =>
      Array.from(document.querySelectorAll<HTMLElement>("#waveform .bar")).map((b) =>
        b.style.height === "" ? "" : parseFloat(b.style.height).toFixed(1) + "%",
      );
    h.fake.emit("zidivar://vad", { speech: true, session_id: 9, level: 0.5 });
    expect(bars()).toEqual(["", "", "", "", ""]);
    h.fake.emit("zidivar://vad", { speech: true, session_id: 10, level: "loud" });
    expect(bars()).toEqual(["", "", "", "", ""]);
    h.fake.emit("zidivar://vad", { speech: true, session_id: 10, level: 0.05 });
    expect(bars()).toEqual(["33.7%", "42.2%", "49.0%", "42.2%", "33.7%"]);
    h.fake.emit("zidivar://vad", { speech: true, level: 0.05 });
    expect(bars()[2]).not.toBe("49.0%");
    h.page.applySnapshot(result(1, { session_id: 10 }));
    expect(bars()).toEqual(["", "", "", "", ""]);
    h.fake.emit("zidivar://vad", { speech: true, session_id: 10, level: 0.5 });
    expect(bars()).toEqual(["", "", "", "", ""]);
  });
});

describe("pill page: sound cues", () => {
  it.each([
    ["a start cue for the session on the pill", 12, { cue: "start", session_id: 12 }, ["sounds/start.wav"]],
    ["a done cue for an older session", 12, { cue: "done", session_id: 11 }, []],
    ["a cue with no session id", 12, { cue: "done" }, ["sounds/done.wav"]],
    ["a cue while the pill shows no session", null, { cue: "done", session_id: 3 }, ["sounds/done.wav"]],
    ["a cue the page does not know", 12, { cue: "beep", session_id: 12 }, []],
  ])("%s", async (_name, shown, payload, played) => {
    const face = shown === null ? rest(0) : session(0, { session_id: shown });
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => face) });
    await h.page.booted;
    h.fake.emit("zidivar://sound-cue", payload);
    await flush();
    expect(h.audio.plays).toEqual(played);
    if (played.length > 0) {
      expect(h.audio.currentTime).toBe(0);
      expect(h.audio.preload).toBe("auto");
    }
  });

  it("only warns when a cue cannot play", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => rest(0)) });
    await h.page.booted;
    h.audio.fail = true;
    h.fake.emit("zidivar://sound-cue", { cue: "start", session_id: 1 });
    await flush();
    expect(warnings).toEqual(["[overlay] the start cue could not play"]);
  });

  it("plays a cue with a quarter second of silence after its tone, the file itself untouched", () => {
    const file = readFileSync(resolve(__dirname, "../../src/sounds/start.wav"));
    const bytes = file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength);
    const padded = new DataView(withSilenceAfter(bytes));
    const extra = Math.round(44100 * 0.25) * 2;
    expect(padded.byteLength).toBe(file.byteLength + extra);
    expect(padded.getUint32(4, true)).toBe(file.byteLength + extra - 8);
    expect(padded.getUint32(40, true)).toBe(5292 * 2 + extra);
    const tone = Array.from({ length: 5292 }, (_, i) => padded.getInt16(44 + i * 2, true));
    expect(tone).toEqual(Array.from({ length: 5292 }, (_, i) => file.readInt16LE(44 + i * 2)));
    const tail = Array.from({ length: extra / 2 }, (_, i) => padded.getInt16(44 + 5292 * 2 + i * 2, true));
    expect(tail.every((v) => v === 0)).toBe(true);
    // Something that is not a plain PCM file is played as it is.
    const other = new ArrayBuffer(20);
    expect(withSilenceAfter(other)).toBe(other);
  });

  it.each([
    ["start.wav", 880],
    ["done.wav", 440],
  ])("%s is a %i Hz tone of 120 ms, 16-bit mono at 44100 Hz, amplitude 614", (file, hz) => {
    const wav = readFileSync(resolve(__dirname, "../../src/sounds", file));
    expect(wav.toString("ascii", 0, 4)).toBe("RIFF");
    expect(wav.toString("ascii", 8, 12)).toBe("WAVE");
    expect([wav.readUInt16LE(20), wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt16LE(34)]).toEqual([1, 1, 44100, 16]);
    expect(wav.toString("ascii", 36, 40)).toBe("data");
    const count = wav.readUInt32LE(40) / 2;
    expect(count).toBe(5292);
    const samples = Array.from({ length: count }, (_, i) => wav.readInt16LE(44 + i * 2));
    expect(Math.max(...samples)).toBe(614);
    expect(Math.min(...samples)).toBe(-614);
    // No fade: the first cycle already reaches full amplitude.
    expect(Math.max(...samples.slice(0, Math.ceil(44100 / hz)))).toBeGreaterThan(610);
    let rises = 0;
    for (let i = 1; i < count; i++) if (samples[i - 1] < 0 && samples[i] >= 0) rises++;
    expect(rises).toBeGreaterThanOrEqual(Math.floor(hz * 0.12) - 1);
    expect(rises).toBeLessThanOrEqual(Math.ceil(hz * 0.12));
  });
});

describe("pill page: controls", () => {
  async function showing(snapshot: unknown) {
    const fake = new FakeShell().answer("sync_pill", () => snapshot);
    const h = mountOverlay({ fake });
    await h.page.booted;
    await flush();
    return h;
  }
  const click = (el: HTMLElement) => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  };

  it.each([
    ["Stop on the rest face", rest(4), "stop-btn", "stop_listening", { request: { session_id: null } }],
    ["Stop on a session", session(4, { session_id: 21 }), "stop-btn", "stop_listening", { request: { session_id: 21 } }],
    ["Cancel on a session", session(4, { session_id: 21 }), "cancel-btn", "cancel_listening", { request: { session_id: 21 } }],
    ["Cancel on a result", result(4, { session_id: 21 }), "cancel-btn", "cancel_listening", { request: { session_id: 21 } }],
    ["Start", rest(7), "start-btn", "start_listening", { request: { expected_pill_revision: 7 } }],
    ["the slot", rest(7), "slot-btn", "activate_pill_slot", { expectedPillRevision: 7 }],
    ["Pin on a summoned pill", rest(7), "pin-btn", "set_pill_pinned", { pinned: true }],
    ["Pin on a pinned pill", rest(7, {}, { presence: "pinned" }), "pin-btn", "set_pill_pinned", { pinned: false }],
  ])("%s sends what was painted", async (_name, snapshot, id, command, args) => {
    const h = await showing(snapshot);
    click(h.el(id));
    await flush();
    expect(h.fake.sent(command)).toEqual([args]);
    expect(h.fake.sent("note_pill_gesture")).toEqual([{ kind: "button" }]);
    // A press on a control is no drag.
    expect(h.fake.sent("set_pill_interacting")).toEqual([]);
    expect(h.fake.sent("start_dragging")).toEqual([]);
  });

  it("applies Pin's reply like a broadcast, and only acknowledges the broadcast copy", async () => {
    const h = await showing(rest(7));
    h.fake.answer("set_pill_pinned", () => rest(8, {}, { presence: "pinned" }));
    click(h.el("pin-btn"));
    await flush();
    expect(h.pill().pinned).toBe("true");
    h.el("label").textContent = "kept";
    h.fake.emit("zidivar://pill", rest(8, {}, { presence: "pinned" }));
    await flush();
    expect(h.el("label").textContent).toBe("kept");
    expect(h.fake.sent("pill_rendered").map((a) => a.revision)).toEqual([7, 8, 8]);
  });

  it("shows nothing when a stale Start is declined, and warns when a control's command fails", async () => {
    const h = await showing(rest(7));
    h.fake.answer("start_listening", () => ({ result: "declined", decline: "StalePill" }));
    click(h.el("start-btn"));
    await flush();
    expect(h.pill().face).toBe("rest");
    expect(warnings).toEqual([]);
    h.fake.answer("stop_listening", () => {
      throw "refused";
    });
    click(h.el("stop-btn"));
    await flush();
    expect(warnings).toEqual(["[overlay] stop-btn failed"]);
  });
});

describe("pill page: drag", () => {
  async function dragging() {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => session(0, { session_id: 3 })) });
    await h.page.booted;
    await flush();
    h.fake.calls.length = 0;
    return h;
  }
  const press = (el: HTMLElement, button = 0) =>
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button }));

  it("sets interacting before the window moves, and clears it 2 s after the last move", async () => {
    const h = await dragging();
    let interactingWhenDragged: unknown = null;
    h.fake.answer("start_dragging", () => {
      interactingWhenDragged = h.fake.sent("set_pill_interacting").at(-1);
      return null;
    });
    press(h.el("keycaps"));
    await flush();
    expect(h.fake.sent("note_pill_gesture")).toEqual([{ kind: "body" }]);
    expect(interactingWhenDragged).toEqual({ active: true });
    // A drag of 5 seconds, one move every half second.
    for (let t = 0; t < 5000; t += 500) {
      h.fake.moved!({ event: "shell://window-moved", payload: { x: 100 + t / 100, y: 200 }, id: 1 });
      await advance(h.clock, 500, 50);
      expect(h.fake.sent("set_pill_interacting")).toEqual([{ active: true }]);
    }
    await advance(h.clock, 1400, 50);
    expect(h.fake.sent("set_pill_interacting")).toEqual([{ active: true }]);
    await advance(h.clock, 200, 50);
    expect(h.fake.sent("set_pill_interacting")).toEqual([{ active: true }, { active: false }]);
  });

  it("clears interacting 2 s after a press that moved nothing", async () => {
    const h = await dragging();
    press(h.el("label"));
    await advance(h.clock, 1990);
    expect(h.fake.sent("set_pill_interacting")).toEqual([{ active: true }]);
    await advance(h.clock, 20);
    expect(h.fake.sent("set_pill_interacting")).toEqual([{ active: true }, { active: false }]);
  });

  it("saves the place once, 400 ms after the last move, and measures the sides then", async () => {
    const h = await dragging();
    press(h.el("pill"));
    await flush();
    h.fake.windowFacts.position = { x: 1280 - 331, y: 10 };
    for (const x of [500, 700, 949]) {
      h.fake.moved!({ event: "shell://window-moved", payload: { x, y: 10 }, id: 1 });
      await advance(h.clock, 300);
    }
    expect(h.fake.sent("set_pill_position")).toEqual([]);
    await advance(h.clock, 100);
    expect(h.fake.sent("set_pill_position")).toEqual([{ x: 949, y: 10 }]);
    await flush();
    expect(h.el("pill-stack").dataset.grow).toBe("left");
    expect(h.el("pill-stack").dataset.caption).toBe("above");
  });

  it("saves only a place the user dragged to, never a move the window manager or the core made", async () => {
    const h = await dragging();
    // Moves with no press: the window being mapped, placed, slid back on screen.
    for (const x of [0, 0, 640]) {
      h.fake.moved!({ event: "shell://window-moved", payload: { x, y: 0 }, id: 1 });
      await advance(h.clock, 100);
    }
    await advance(h.clock, 3000);
    expect(h.fake.sent("set_pill_position")).toEqual([]);
    expect(h.fake.sent("set_pill_interacting")).toEqual([]);

    press(h.el("pill"));
    await flush();
    h.fake.moved!({ event: "shell://window-moved", payload: { x: 300, y: 40 }, id: 1 });
    await advance(h.clock, 500);
    expect(h.fake.sent("set_pill_position")).toEqual([{ x: 300, y: 40 }]);
    // Once the drag is over, a later move of someone else's is not kept either.
    await advance(h.clock, 2000);
    h.fake.moved!({ event: "shell://window-moved", payload: { x: 0, y: 0 }, id: 1 });
    await advance(h.clock, 3000);
    expect(h.fake.sent("set_pill_position")).toEqual([{ x: 300, y: 40 }]);
  });

  it("ignores a press of another button, and a new press cancels the pending save", async () => {
    const h = await dragging();
    press(h.el("pill"), 2);
    await flush();
    expect(h.fake.sent("set_pill_interacting")).toEqual([]);
    press(h.el("pill"));
    await flush();
    h.fake.moved!({ event: "shell://window-moved", payload: { x: 5, y: 6 }, id: 1 });
    await advance(h.clock, 200);
    press(h.el("pill"));
    await advance(h.clock, 2500);
    expect(h.fake.sent("set_pill_position")).toEqual([]);
  });
});

describe("pill page: hit boxes", () => {
  type Box = { x: number; y: number; width: number; height: number };
  function boxes(map: Record<string, Box>) {
    for (const [id, b] of Object.entries(map)) {
      const el = document.getElementById(id)!;
      el.getBoundingClientRect = () =>
        ({ left: b.x, top: b.y, width: b.width, height: b.height, x: b.x, y: b.y, right: b.x + b.width, bottom: b.y + b.height }) as DOMRect;
    }
  }
  const none = { x: 0, y: 0, width: 0, height: 0 };
  async function mounted() {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => session(0, { phase: "typing", issue: { message: "wide" } })) });
    await h.page.booted;
    return h;
  }
  const report = (h: ReturnType<typeof mountOverlay>) => {
    observers[0].fire();
    while (h.frames.length) h.frames.shift()!();
  };

  it("watches the stack and each child but the caption", async () => {
    const h = await mounted();
    expect(observers[0].observed.map((e) => e.id)).toEqual(["pill-stack", "pill", "keycaps", "issue"]);
    void h;
  });

  it("reports the capsule and the sentence apart, never the caption or the empty keycap row", async () => {
    const h = await mounted();
    boxes({
      "pill-stack": { x: 289, y: 78, width: 260, height: 90 },
      pill: { x: 289, y: 78, width: 120, height: 40 },
      keycaps: none,
      issue: { x: 289, y: 124, width: 260, height: 44 },
      caption: { x: 289, y: 30, width: 200, height: 36 },
    });
    report(h);
    expect(h.fake.sent("set_pill_hit_rect")).toEqual([
      {
        rendererId: "pill-test",
        rects: [
          { x: 289, y: 78, width: 120, height: 40 },
          { x: 289, y: 124, width: 260, height: 44 },
        ],
      },
    ]);
  });

  it("sends nothing for a blank pill, once per frame, and nothing for a move under half a pixel", async () => {
    const h = await mounted();
    boxes({ "pill-stack": none, pill: none, keycaps: none, issue: none, caption: none });
    report(h);
    expect(h.fake.sent("set_pill_hit_rect")).toEqual([]);

    boxes({ "pill-stack": { x: 289, y: 78, width: 42, height: 40 }, pill: { x: 289, y: 78, width: 42, height: 40 } });
    observers[0].fire();
    observers[0].fire();
    h.el("pill-stack").dispatchEvent(new Event("animationend", { bubbles: true }));
    expect(h.frames.length).toBe(1);
    h.frames.shift()!();
    expect(h.fake.sent("set_pill_hit_rect").length).toBe(1);

    boxes({ pill: { x: 289.4, y: 78.3, width: 42.49, height: 40 } });
    report(h);
    expect(h.fake.sent("set_pill_hit_rect").length).toBe(1);
    boxes({ pill: { x: 289, y: 78, width: 80, height: 40 } });
    report(h);
    expect(h.fake.sent("set_pill_hit_rect").map((a) => a.rects)).toEqual([
      [{ x: 289, y: 78, width: 42, height: 40 }],
      [{ x: 289, y: 78, width: 80, height: 40 }],
    ]);
  });

  // Measured while the arrival's scale still ran: a hair short of the capsule at rest.
  it.each([
    ["a few hundredths", { x: 289.13, y: 78.04, width: 143.05, height: 39.93 }, { x: 289, y: 78, width: 143.2, height: 40 }],
    ["a few ten-thousandths", { x: 289.000336, y: 78.000092, width: 143.311829, height: 39.999817 }, { x: 289, y: 78, width: 143.3125, height: 40 }],
  ])("sends the box at rest when an animation ends, even %s from the report sent mid-animation", async (_, moving, rest) => {
    const h = await mounted();
    boxes({ "pill-stack": { x: 289, y: 78, width: 260, height: 90 }, pill: moving, keycaps: none, issue: none });
    report(h);
    boxes({ pill: rest });
    report(h);
    expect(h.fake.sent("set_pill_hit_rect").length).toBe(1);
    h.el("pill").dispatchEvent(new Event("animationend", { bubbles: true }));
    while (h.frames.length) h.frames.shift()!();
    expect(h.fake.sent("set_pill_hit_rect").map((a) => a.rects)).toEqual([[moving], [rest]]);
    // At rest and unchanged: nothing more.
    h.el("pill").dispatchEvent(new Event("animationend", { bubbles: true }));
    while (h.frames.length) h.frames.shift()!();
    expect(h.fake.sent("set_pill_hit_rect").length).toBe(2);
  });

  it("sends a failed report again only once the boxes change", async () => {
    const h = await mounted();
    h.fake.answer("set_pill_hit_rect", () => {
      throw "refused";
    });
    boxes({ "pill-stack": { x: 289, y: 78, width: 42, height: 40 }, pill: { x: 289, y: 78, width: 42, height: 40 } });
    report(h);
    report(h);
    await flush();
    expect(h.fake.sent("set_pill_hit_rect").length).toBe(1);
  });

  it("reports nothing where no size observer exists", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => rest(0)), resizeObserver: false });
    await h.page.booted;
    expect(h.frames.length).toBe(0);
    expect(h.fake.sent("set_pill_hit_rect")).toEqual([]);
  });
});

describe("pill page: which way it unfolds", () => {
  const monitor = { x: 0, y: 0, width: 1280, height: 800 };
  it.each([
    ["in the middle", { x: 330, y: 300 }, 1, monitor, "right", "above"],
    ["parked against the right edge", { x: 1280 - 331, y: 300 }, 1, monitor, "left", "above"],
    ["against the left edge", { x: -289, y: 300 }, 1, monitor, "right", "above"],
    ["on a monitor narrower than both sides", { x: -50, y: 300 }, 1, { x: 0, y: 0, width: 400, height: 800 }, "right", "above"],
    ["with the capsule 59 px under the top", { x: 330, y: -19 }, 1, monitor, "right", "below"],
    ["with the capsule 60 px under the top", { x: 330, y: -18 }, 1, monitor, "right", "above"],
    ["at scale 2 near the right edge of a second monitor", { x: 1280 + 2560 - 662, y: 1000 }, 2, { x: 1280, y: 800, width: 2560, height: 1600 }, "left", "above"],
    ["at scale 2, 100 physical px under the top", { x: 2000, y: 800 + 100 - 156 }, 2, { x: 1280, y: 800, width: 2560, height: 1600 }, "right", "below"],
  ] as const)("%s", (_name, win, scale, mon, grow, caption) => {
    expect(pillSides(win, scale, mon)).toEqual({ grow, caption });
  });

  it("reads the window and keeps the sides when a reading is missing", async () => {
    const fake = new FakeShell().answer("sync_pill", () => rest(0));
    fake.windowFacts.position = { x: 1280 - 331, y: -40 };
    const h = mountOverlay({ fake });
    await h.page.booted;
    await flush();
    const stack = h.el("pill-stack");
    expect([stack.dataset.grow, stack.dataset.caption]).toEqual(["left", "below"]);
    fake.windowFacts.scale = 0;
    fake.windowFacts.position = { x: 300, y: 300 };
    stack.dispatchEvent(new MouseEvent("mouseenter"));
    await flush();
    expect([stack.dataset.grow, stack.dataset.caption]).toEqual(["left", "below"]);
    fake.windowFacts.scale = 1;
    fake.windowFacts.monitor = null;
    await h.page.measureGrowSide();
    expect([stack.dataset.grow, stack.dataset.caption]).toEqual(["left", "below"]);
    fake.windowFacts.monitor = { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } };
    stack.dispatchEvent(new MouseEvent("mouseenter"));
    await flush();
    expect([stack.dataset.grow, stack.dataset.caption]).toEqual(["right", "above"]);
  });
});
