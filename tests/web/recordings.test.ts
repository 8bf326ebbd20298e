// Saved recordings on the page: the player's ticket rules, the sentences, the
// two Save audio switches and the chips on History's rows.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ClipPlayer, PLAYBACK_GENERIC_ERROR, type AudioSink, type PlaybackState } from "../../src/ts/clip-player";
import { formatBytes } from "../../src/ts/format-bytes";
import { HistoryPage, findHistoryElements } from "../../src/ts/history-page";
import { SAVE_FAILED_TEXT, exportRecording } from "../../src/ts/recording-chip";
import { RECORDINGS_HINTS, paintRecordingsHints, recordingsHint } from "../../src/ts/recordings-hint";
import { RecordingsControls } from "../../src/ts/recordings-ui";
import { spaceMeter, spaceMeterText } from "../../src/ts/space-meter";
import {
  OLD_NOTES_UNKNOWN,
  USAGE_UNKNOWN,
  WRITER_GONE,
  oldNotesText,
  recordingsUsageText,
  storageSummaryText,
  type RecordingsUsage,
} from "../../src/ts/recordings-usage-text";

const html = readFileSync(join(dirname(__filename), "../../src/index.html"), "utf8");
const body = html.slice(html.indexOf("<body"), html.lastIndexOf("</body>"));

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A player whose fetches and play starts the test settles one by one.
function rig() {
  const fetches: { clipId: string; d: ReturnType<typeof deferred<ArrayBuffer>> }[] = [];
  const plays: ReturnType<typeof deferred<void>>[] = [];
  const created: string[] = [];
  const revoked: string[] = [];
  const states: PlaybackState[] = [];
  let n = 0;
  const audio: AudioSink & { paused: boolean } = {
    src: "",
    currentTime: 5,
    paused: true,
    play() {
      const d = deferred<void>();
      plays.push(d);
      return d.promise.then(() => void (audio.paused = false));
    },
    pause() {
      audio.paused = true;
    },
  };
  const player = new ClipPlayer({
    fetchBytes: (clipId) => {
      const d = deferred<ArrayBuffer>();
      fetches.push({ clipId, d });
      return d.promise;
    },
    createUrl: () => {
      const url = `blob:clip-${++n}`;
      created.push(url);
      return url;
    },
    revokeUrl: (url) => void revoked.push(url),
    audio,
    onState: (s) => void states.push(s),
  });
  return { player, audio, fetches, plays, created, revoked, states };
}

describe("the clip player", () => {
  it("a press on B before A's bytes arrive: A never sounds, its late bytes make no URL, B plays", async () => {
    const r = rig();
    r.player.toggle("a");
    r.player.toggle("b");
    r.fetches[0].d.resolve(new ArrayBuffer(4));
    await settle();
    expect(r.created).toEqual([]);
    r.fetches[1].d.resolve(new ArrayBuffer(4));
    await settle();
    r.plays[0].resolve();
    await settle();
    expect(r.created).toEqual(["blob:clip-1"]);
    expect(r.plays).toHaveLength(1);
    expect(r.player.current_state()).toEqual({ kind: "playing", clipId: "b" });
    expect(r.audio.src).toBe("blob:clip-1");
  });

  it("a press on B while A starts: A's late start revokes only its own URL and B keeps playing", async () => {
    const r = rig();
    r.player.toggle("a");
    r.fetches[0].d.resolve(new ArrayBuffer(4));
    await settle();
    r.player.toggle("b"); // A's play() has not settled yet
    expect(r.revoked).toEqual(["blob:clip-1"]);
    expect(r.audio.src).toBe("");
    r.fetches[1].d.resolve(new ArrayBuffer(4));
    await settle();
    r.plays[0].resolve(); // A's start completes late
    await settle();
    r.plays[1].resolve();
    await settle();
    expect(r.revoked).toEqual(["blob:clip-1"]);
    expect(r.audio.src).toBe("blob:clip-2");
    expect(r.player.current_state()).toEqual({ kind: "playing", clipId: "b" });
  });

  it("clearing the source raises an error event that marks no clip as failed; a real failure marks its own", async () => {
    const r = rig();
    r.player.toggle("a");
    r.fetches[0].d.resolve(new ArrayBuffer(4));
    await settle();
    r.plays[0].resolve();
    await settle();
    r.player.toggle("b"); // releases A: the element's source becomes ""
    r.player.onElementError();
    expect(r.player.current_state()).toEqual({ kind: "loading", clipId: "b" });
    r.fetches[1].d.resolve(new ArrayBuffer(4));
    await settle();
    r.plays[1].resolve();
    await settle();
    r.player.onElementError(); // B's bytes do not decode
    expect(r.player.current_state()).toEqual({ kind: "error", clipId: "b", message: PLAYBACK_GENERIC_ERROR });
    expect(r.revoked).toEqual(["blob:clip-1", "blob:clip-2"]);
  });

  it("pause, resume and a clip that ended play again without a second fetch", async () => {
    const r = rig();
    r.player.toggle("a");
    r.fetches[0].d.resolve(new ArrayBuffer(4));
    await settle();
    expect(r.audio.currentTime).toBe(0);
    r.plays[0].resolve();
    await settle();
    r.player.toggle("a");
    expect(r.player.current_state()).toEqual({ kind: "paused", clipId: "a" });
    r.player.toggle("a");
    r.plays[1].resolve();
    await settle();
    expect(r.player.current_state()).toEqual({ kind: "playing", clipId: "a" });
    r.audio.currentTime = 3;
    r.player.onEnded();
    expect(r.player.current_state()).toEqual({ kind: "paused", clipId: "a" });
    expect(r.audio.currentTime).toBe(0);
    r.player.toggle("a");
    r.plays[2].resolve();
    await settle();
    expect(r.fetches).toHaveLength(1);
    expect(r.player.current_state()).toEqual({ kind: "playing", clipId: "a" });
    r.player.stop();
    expect(r.player.current_state()).toEqual({ kind: "idle" });
    expect(r.revoked).toEqual(["blob:clip-1"]);
  });

  it("a refusal shows the core's sentence, anything else the generic one; a failed start releases", async () => {
    const r = rig();
    r.player.toggle("a");
    r.fetches[0].d.reject("that recording is no longer on disk");
    await settle();
    expect(r.player.current_state()).toEqual({ kind: "error", clipId: "a", message: "that recording is no longer on disk" });
    r.player.toggle("a");
    r.fetches[1].d.reject(new Error("gone"));
    await settle();
    expect(r.player.current_state()).toEqual({ kind: "error", clipId: "a", message: PLAYBACK_GENERIC_ERROR });
    r.player.toggle("a");
    r.fetches[2].d.resolve(new ArrayBuffer(4));
    await settle();
    r.plays[0].reject(new Error("NotAllowedError"));
    await settle();
    expect(r.player.current_state()).toEqual({ kind: "error", clipId: "a", message: PLAYBACK_GENERIC_ERROR });
    expect(r.revoked).toEqual(["blob:clip-1"]);
    expect(r.audio.src).toBe("");
  });
});

describe("the usage sentences", () => {
  const answer = (over: Partial<RecordingsUsage> = {}): RecordingsUsage => ({
    enabled: true,
    usage: { bytes: 0, count: 0, dictations: 0 },
    writer_alive: true,
    old_notes: { bytes: 0, count: 0 },
    ...over,
  });

  it("formatBytes at its edges", () => {
    const cases: [number, string][] = [
      [0, "0 B"], [44, "44 B"], [1023, "1023 B"], [1024, "1 KB"], [831488, "812 KB"], [1572864, "1.5 MB"],
      [3670016, "3.5 MB"], [15728640, "15 MB"], [1610612736, "1.5 GB"],
    ];
    for (const [bytes, text] of cases) expect(formatBytes(bytes), String(bytes)).toBe(text);
  });

  it("never says there are no recordings when the store is unknown, and says a dead writer too", () => {
    const cases: [RecordingsUsage | null, string][] = [
      [null, USAGE_UNKNOWN],
      [answer({ usage: null }), USAGE_UNKNOWN],
      [answer({ usage: null, writer_alive: false }), `${USAGE_UNKNOWN} ${WRITER_GONE}`],
      [answer(), "No recordings saved yet."],
      [answer({ enabled: false, writer_alive: false }), `No recordings saved. ${WRITER_GONE}`],
      [answer({ usage: { bytes: 44, count: 1, dictations: 1 } }), "1 dictation, 44 B on disk."],
      [answer({ usage: { bytes: 3670016, count: 4, dictations: 2 } }), "2 dictations, 3.5 MB on disk."],
      [answer({ usage: { bytes: 831488, count: 1, dictations: 1 } }), "1 dictation, 812 KB on disk."],
    ];
    for (const [a, text] of cases) expect(recordingsUsageText(a)).toBe(text);
  });

  it("the old-notes line: unknown is said, none is hidden, one and many agree in number", () => {
    expect(oldNotesText(null)).toBe(OLD_NOTES_UNKNOWN);
    expect(oldNotesText(answer({ old_notes: null }))).toBe(OLD_NOTES_UNKNOWN);
    expect(oldNotesText(answer())).toBeNull();
    expect(oldNotesText(answer({ old_notes: { count: 1, bytes: 2048 } }))).toBe(
      "Also 1 old note recording (2 KB) from before 18 Aug, in the recordings folder under “notes”. Clear all doesn't remove it; ZidiVar leaves it for you.",
    );
    expect(oldNotesText(answer({ old_notes: { count: 3, bytes: 100 } }))).toContain("3 old note recordings (100 B)");
    expect(oldNotesText(answer({ old_notes: { count: 3, bytes: 100 } }))).toContain("doesn't remove them; ZidiVar leaves them");
  });

  it("the Storage summary names where text is kept and what is known of the audio", () => {
    const cases: [Parameters<typeof storageSummaryText>, string][] = [
      [["asking", { kind: "asking" }], "Checking where text is kept · checking audio"],
      [["unknown", { kind: "unavailable" }], "Where text is kept: unknown · audio: couldn't determine"],
      [["on", { kind: "answered", usage: answer({ usage: { bytes: 44, count: 1, dictations: 1 } }) }], "Text saved to disk · audio on · 1 dictation, 44 B"],
      [["off", { kind: "answered", usage: answer({ usage: null }) }], "Text in memory only · audio on, size unknown"],
      [["on", { kind: "answered", usage: answer() }], "Text saved to disk · audio on, none yet"],
      [["on", { kind: "answered", usage: answer({ enabled: false }) }], "Text saved to disk · audio off"],
    ];
    for (const [args, text] of cases) expect(storageSummaryText(...args)).toBe(text);
  });

  it("the space meter is drawn only from a known store, and splits its bar only when both halves are known", () => {
    const MiB = 1024 * 1024;
    const cases: [string, RecordingsUsage | null, ReturnType<typeof spaceMeter>, [string, string, string] | null][] = [
      ["no answer", null, null, null],
      ["store unknown", answer({ usage: null, transcripts: { bytes: 10, count: 1 } }), null, null],
      [
        "both known",
        answer({ usage: { bytes: 300 * MiB, count: 300, dictations: 300 }, transcripts: { bytes: MiB, count: 300 } }),
        { total: 301 * MiB, recordings: { bytes: 300 * MiB, count: 300, dictations: 300 }, transcripts: MiB, recordingsShare: 300 / 301 },
        ["301 MB", "Recordings: 300 dictations, 300 MB", "Transcripts: 1.0 MB"],
      ],
      [
        "transcripts unknown: a floor, no split",
        answer({ usage: { bytes: 44, count: 2, dictations: 1 }, transcripts: null }),
        { total: 44, recordings: { bytes: 44, count: 2, dictations: 1 }, transcripts: null, recordingsShare: null },
        ["at least 44 B", "Recordings: 1 dictation, 44 B", "Transcripts: size unknown"],
      ],
      [
        "nothing on disk",
        answer({ transcripts: { bytes: 0, count: 0 } }),
        { total: 0, recordings: { bytes: 0, count: 0, dictations: 0 }, transcripts: 0, recordingsShare: null },
        ["0 B", "Recordings: none", "Transcripts: 0 B"],
      ],
    ];
    for (const [name, a, meter, text] of cases) {
      const m = spaceMeter(a);
      expect(m, name).toEqual(meter);
      if (m && text) expect(Object.values(spaceMeterText(m)), name).toEqual(text);
    }
  });

  it("the hints paint every target from one answer and skip a missing one", () => {
    const a = document.createElement("p");
    const b = document.createElement("p");
    paintRecordingsHints("off", [a, null, b]);
    expect(a.innerHTML).toBe(RECORDINGS_HINTS.off);
    expect(b.innerHTML).toBe(a.innerHTML);
    expect(recordingsHint("asking")).toBe("Checking whether audio is being saved…");
  });
});

// A core holding the setting and the store's usage, with writes that may be held back.
class UsageCore {
  enabled = true;
  usage: unknown = { bytes: 0, count: 0, dictations: 0 };
  oldNotes: unknown = { bytes: 0, count: 0 };
  writerAlive = true;
  transcripts: unknown = null;
  failUsage = false;
  hold: ReturnType<typeof deferred<void>>[] = [];
  holding = false;
  sent: unknown[] = [];
  ask = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (command === "set_save_recordings") {
      this.sent.push(args.enabled);
      if (this.holding) {
        const d = deferred<void>();
        this.hold.push(d);
        await d.promise;
      }
      this.enabled = args.enabled as boolean;
      return null;
    }
    if (command === "get_recordings_usage") {
      if (this.failUsage) throw "no core";
      return { enabled: this.enabled, usage: this.usage, writer_alive: this.writerAlive, old_notes: this.oldNotes, transcripts: this.transcripts };
    }
    if (command === "open_recordings_dir") throw "could not open";
    throw new Error(`unknown ${command}`);
  };
}

describe("the two Save audio switches", () => {
  let core: UsageCore;
  let controls: RecordingsControls;
  const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  beforeEach(() => {
    document.body.outerHTML = body + "</body>";
    core = new UsageCore();
    controls = new RecordingsControls(document, core.ask);
    controls.wire();
  });

  it("a failed query before the settings were read paints both hints unknown and leaves the switches alone", async () => {
    el<HTMLInputElement>("save-recordings-history").checked = true;
    core.failUsage = true;
    await controls.refreshRecordingsUsage();
    expect(el("save-recordings-hint").innerHTML).toBe(RECORDINGS_HINTS.unknown);
    expect(el("save-recordings-history-hint").innerHTML).toBe(RECORDINGS_HINTS.unknown);
    expect(el<HTMLInputElement>("save-recordings").checked).toBe(false);
    expect(el<HTMLInputElement>("save-recordings-history").checked).toBe(true);
    expect(el("save-recordings-usage").textContent).toBe(USAGE_UNKNOWN);
    expect(el("history-recordings-usage").textContent).toBe(USAGE_UNKNOWN);
    expect(el("history-recordings-old-notes").hidden).toBe(false);
    expect(el("history-recordings-old-notes").textContent).toBe(`${OLD_NOTES_UNKNOWN} Open folder`);
    expect(el("history-storage-summary").textContent).toBe("Checking where text is kept · audio: couldn't determine");
    // Once the setting is known, a failed query no longer says it is unknown.
    controls.paintSetting(false);
    await controls.refreshRecordingsUsage();
    expect(el("save-recordings-hint").innerHTML).toBe(RECORDINGS_HINTS.off);
  });

  it("off then on quickly: the writes reach the core in order and both switches end on", async () => {
    controls.paintSetting(true);
    core.holding = true;
    const box = el<HTMLInputElement>("save-recordings");
    box.checked = false;
    box.dispatchEvent(new Event("change"));
    const other = el<HTMLInputElement>("save-recordings-history");
    other.checked = true;
    other.dispatchEvent(new Event("change"));
    await settle();
    expect(core.sent).toEqual([false]); // the second waits for the first
    core.hold[0].resolve();
    await settle();
    expect(core.sent).toEqual([false, true]);
    core.hold[1].resolve();
    await settle();
    expect(core.enabled).toBe(true);
    expect(box.checked).toBe(true);
    expect(other.checked).toBe(true);
    expect(el("save-recordings-history-hint").innerHTML).toBe(RECORDINGS_HINTS.on);
  });

  it("a refused write is undone on screen by the refresh that follows", async () => {
    controls.paintSetting(true);
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const refusing = new RecordingsControls(document, async (command, args) => {
      if (command === "set_save_recordings") throw "refused";
      return core.ask(command, args);
    });
    el<HTMLInputElement>("save-recordings").checked = false;
    await refusing.setSaveRecordings(false);
    expect(err).toHaveBeenCalledWith("[main] could not change the recordings setting");
    expect(el<HTMLInputElement>("save-recordings").checked).toBe(true);
    err.mockRestore();
  });

  it("a newer query's answer wins over an older one that arrives late", async () => {
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    const slow = new RecordingsControls(document, (command) => {
      const d = deferred<unknown>();
      if (command === "get_recordings_usage") answers.push(d);
      return d.promise;
    });
    const first = slow.refreshRecordingsUsage();
    const second = slow.refreshRecordingsUsage();
    answers[1].resolve({ enabled: true, usage: { bytes: 44, count: 1, dictations: 1 }, writer_alive: true, old_notes: { bytes: 0, count: 0 } });
    await second;
    answers[0].resolve({ enabled: false, usage: null, writer_alive: false, old_notes: null });
    await first;
    expect(el("save-recordings-usage").textContent).toBe("1 dictation, 44 B on disk.");
    expect(el<HTMLInputElement>("save-recordings").checked).toBe(true);
    expect(el("save-recordings-old-notes").hidden).toBe(true);
  });

  it("History's usage line steps back while the meter shows, and returns when it has more to say", async () => {
    const meter = el("history-space-meter");
    const line = el("history-recordings-usage");
    core.usage = { bytes: 2048, count: 2, dictations: 1 };
    core.transcripts = { bytes: 1024, count: 5 };
    await controls.refreshRecordingsUsage();
    expect(meter.hidden).toBe(false);
    expect(line.hidden).toBe(true);
    expect(meter.textContent).toContain("Space used by History");
    expect(meter.querySelector("[data-meter=total]")!.textContent).toBe("3 KB");
    expect(meter.querySelector("[data-meter=recordings]")!.textContent).toBe("Recordings: 1 dictation, 2 KB");
    expect(el("save-recordings-usage").hidden).toBe(false);

    // A dead writer is something the meter cannot say.
    core.writerAlive = false;
    await controls.refreshRecordingsUsage();
    expect([meter.hidden, line.hidden]).toEqual([false, false]);
    expect(line.textContent).toBe(`1 dictation, 2 KB on disk. ${WRITER_GONE}`);

    // An unknown store, or no answer at all: no meter, and the line says so.
    core.writerAlive = true;
    for (const fail of ["store", "query"]) {
      core.usage = fail === "store" ? null : { bytes: 1, count: 1, dictations: 1 };
      core.failUsage = fail === "query";
      await controls.refreshRecordingsUsage();
      expect([meter.hidden, line.hidden, line.textContent], fail).toEqual([true, false, USAGE_UNKNOWN]);
    }
  });

  it("the old-notes line offers the folder and says so when it cannot be opened", async () => {
    core.oldNotes = { count: 2, bytes: 2048 };
    await controls.refreshRecordingsUsage();
    const line = el("save-recordings-old-notes");
    expect(line.hidden).toBe(false);
    line.querySelector<HTMLButtonElement>("button")!.click();
    await settle();
    expect(line.textContent).toMatch(/Open folder ZidiVar couldn't open the folder\.$/);
  });
});

// The History page with a core that lists clips and hands out their bytes.
class RowsCore {
  clips = [{ id: "0000000000001-0a0a0a0a", bytes: 32044, duration_ms: 1000, created_ms: 1 }];
  rows = [
    { type: "transcription", id: "r1", text: "first", timestamp_ms: Date.now() - 2000, audio: "0000000000001-0a0a0a0a", session: "s#1" },
    { type: "transcription", id: "r2", text: "second", timestamp_ms: Date.now() - 1000, audio: "0000000000002-0b0b0b0b", session: "s#2" },
  ];
  listFails = false;
  calls: [string, Record<string, unknown>][] = [];
  handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
    get_history: () => this.rows,
    get_pending_notice: () => null,
    get_history_recordings: () => {
      if (this.listFails) throw "unlisted";
      return this.clips;
    },
    get_history_heard: () => [],
    get_recordings_usage: () => ({ enabled: true, usage: { bytes: 32044, count: 1, dictations: 1 }, writer_alive: true, old_notes: { bytes: 0, count: 0 } }),
    read_recording: () => new ArrayBuffer(32044),
    export_recording: () => "/home/u/zidivar-0000000000001-0a0a0a0a.wav",
    delete_history_recording: ({ clipId }) => {
      this.clips = this.clips.filter((c) => c.id !== clipId);
      return null;
    },
  };
  install(): void {
    window.__ZIDIVAR__ = {
      core: {
        invoke: async (command, args) => {
          this.calls.push([command, args ?? {}]);
          const h = this.handlers[command];
          if (!h) throw new Error(`unknown command ${command}`);
          return h(args ?? {});
        },
      },
    };
  }
}

describe("recordings on History's rows", () => {
  let core: RowsCore;
  beforeEach(() => {
    core = new RowsCore();
    core.install();
    let n = 0;
    window.URL.createObjectURL = vi.fn(() => `blob:test-${++n}`);
    window.URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  function openPage(): HistoryPage {
    document.body.outerHTML = body + "</body>";
    document.getElementById("history-page")!.classList.add("active");
    document.getElementById("home-page")!.classList.remove("active");
    const p = new HistoryPage(findHistoryElements(document)!);
    p.wire();
    p.applyRetention("on", {});
    return p;
  }
  const chipOf = (id: string) =>
    Array.from(document.querySelectorAll<HTMLElement>(".history-item")).find((li) => li.dataset.entryId === id)!
      .querySelector<HTMLElement>(".recording-chip");

  it("only a row whose clip is listed gets a chip, and its play control plays through the one element", async () => {
    const p = openPage();
    await p.loadHistory();
    await settle();
    expect(chipOf("r2")).toBeNull(); // its clip is not on disk
    const chip = chipOf("r1")!;
    expect(chip.querySelector(".recording-length")!.textContent).toBe("0:01");
    chip.querySelector<HTMLButtonElement>(".recording-play")!.click();
    await settle();
    expect(core.calls.filter(([c]) => c === "read_recording")).toEqual([["read_recording", { clipId: "0000000000001-0a0a0a0a" }]]);
    expect(document.querySelector<HTMLAudioElement>("#clip-audio")!.src).toBe("blob:test-1");
    expect(chipOf("r1")!.dataset.playback).toBe("playing");
    expect(document.getElementById("history-storage-summary")!.textContent).toBe("Text saved to disk · audio on · 1 dictation, 31 KB");
  });

  it("the Storage summary is a button named by its heading that says whether it is open", () => {
    openPage();
    const details = document.getElementById("history-storage") as HTMLDetailsElement;
    const summary = details.querySelector("summary")!;
    expect(summary.getAttribute("role")).toBe("button");
    expect(document.getElementById(summary.getAttribute("aria-labelledby")!)!.textContent).toBe("Storage");
    expect(summary.getAttribute("aria-describedby")).toBe("history-storage-summary");
    expect(summary.getAttribute("aria-expanded")).toBe("false");
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
    expect(summary.getAttribute("aria-expanded")).toBe("true");
  });

  it("deleting the playing clip stops it, and the list and usage are read again", async () => {
    const p = openPage();
    await p.loadHistory();
    await settle();
    chipOf("r1")!.querySelector<HTMLButtonElement>(".recording-play")!.click();
    await settle();
    const del = chipOf("r1")!.querySelector<HTMLButtonElement>(".recording-delete")!;
    del.click();
    expect(core.calls.some(([c]) => c === "delete_history_recording")).toBe(false); // the first press arms
    del.click();
    await settle();
    expect(p.recs.player!.current_state()).toEqual({ kind: "idle" });
    expect(window.URL.revokeObjectURL).toHaveBeenCalledWith("blob:test-1");
    expect(chipOf("r1")).toBeNull();
    expect(core.calls.filter(([c]) => c === "get_recordings_usage").length).toBeGreaterThanOrEqual(2);
  });

  it("a clip whose row leaves the list stops playing", async () => {
    const p = openPage();
    await p.loadHistory();
    await settle();
    chipOf("r1")!.querySelector<HTMLButtonElement>(".recording-play")!.click();
    await settle();
    core.rows = core.rows.filter((r) => r.id !== "r1");
    await p.loadHistory();
    expect(p.recs.player!.current_state()).toEqual({ kind: "idle" });
  });

  it("an unlisted store gives rows that name a clip the unchecked chip", async () => {
    core.listFails = true;
    const p = openPage();
    await p.loadHistory();
    expect(chipOf("r1")!.classList.contains("recording-unchecked")).toBe(true);
  });

  it("the Save control: busy while the dialog is open, Saved on a path, nothing on cancel, the sentence on refusal", async () => {
    vi.useFakeTimers();
    const button = document.createElement("button");
    const label = document.createElement("span");
    label.className = "recording-save-label";
    label.textContent = "Save";
    button.append(label);
    const answer = deferred<unknown>();
    const saving = exportRecording(() => answer.promise, "0000000000001-0a0a0a0a", button);
    expect(button.disabled).toBe(true);
    answer.resolve("/home/u/a.wav");
    await saving;
    expect(button.disabled).toBe(false);
    expect(label.textContent).toBe("Saved");
    vi.advanceTimersByTime(1600);
    expect(label.textContent).toBe("Save");
    await exportRecording(async () => null, "x", button);
    expect(label.textContent).toBe("Save");
    await exportRecording(async () => Promise.reject("That recording could not be saved there. Try again, or pick a different folder."), "x", button);
    expect(button.title).toBe("That recording could not be saved there. Try again, or pick a different folder.");
    expect(label.textContent).toBe("Couldn't save");
    vi.advanceTimersByTime(4000);
    expect(label.textContent).toBe("Save");
    await exportRecording(async () => Promise.reject(new Error("x")), "x", button);
    expect(button.title).toBe(SAVE_FAILED_TEXT);
  });
});
