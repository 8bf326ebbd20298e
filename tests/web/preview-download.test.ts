import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import {
  boxView,
  initialState,
  onDownloadEvent,
  onRefusal,
  sizeLabel,
  wirePreviewDownload,
  type BoxState,
} from "../../src/ts/preview-download";

const SIZE = 136_791_914;
const MIB = 1_048_576;

describe("preview box: the view of each state", () => {
  it("labels sizes in whole MB rounded up", () => {
    expect(sizeLabel(SIZE)).toBe("131 MB");
    expect(sizeLabel(0)).toBe("1 MB");
    expect(sizeLabel(MIB)).toBe("1 MB");
    expect(sizeLabel(MIB + 1)).toBe("2 MB");
  });

  it("draws every state from the base view", () => {
    const cases: Array<[BoxState, Partial<ReturnType<typeof boxView>>]> = [
      [{ kind: "not-offered" }, { boxShown: false, button: null, switchEnabled: false }],
      [{ kind: "none" }, { boxShown: true, button: "Download (131 MB)", progress: null }],
      [
        { kind: "downloading", received: 52_428_800, total: SIZE },
        { progress: 38, progressLabel: "Downloading — 38% · 50 of 131 MB", cancelShown: true, button: null },
      ],
      [{ kind: "downloading", received: 10, total: 0 }, { progress: 0 }],
      [{ kind: "checking" }, { progress: 100, checking: true, progressLabel: "Checking the download…", button: null }],
      [
        { kind: "ready", justDone: true },
        {
          switchEnabled: true,
          readyLines: true,
          boxShown: false,
          doneText: "Downloaded. Your words will show above the dictation bar next time you dictate.",
        },
      ],
      [{ kind: "ready", justDone: false }, { doneText: null, switchEnabled: true }],
      [{ kind: "cancelled" }, { say: { text: "Download cancelled. Nothing was kept.", tone: "muted" } }],
      [
        { kind: "failed", reason: "connection", receivedAt: 52_428_800 },
        {
          say: {
            text: "The connection dropped at 50 of 131 MB. Nothing was kept. Try again when you’re online.",
            tone: "warning",
          },
          button: "Try again",
        },
      ],
      [
        { kind: "failed", reason: "connection", receivedAt: null },
        {
          say: { text: "The connection dropped. Nothing was kept. Try again when you’re online.", tone: "warning" },
        },
      ],
      [
        { kind: "busy" },
        { say: { text: "Another download is running. Try again when it has finished.", tone: "warning" } },
      ],
      [
        { kind: "no-space", needed: SIZE, free: 20 * MIB + 5 },
        {
          say: {
            text: "Not enough free space. The preview needs 131 MB free and the drive has 20 MB. Free some space, then try again.",
            tone: "warning",
          },
          button: "Try again",
        },
      ],
      [
        { kind: "remove-failed" },
        {
          switchEnabled: true,
          readyLines: true,
          boxShown: false,
          say: { text: "The preview model could not be removed. Close ZidiVar and try again.", tone: "warning" },
        },
      ],
    ];
    for (const [state, expected] of cases) expect(boxView(state, SIZE)).toMatchObject(expected);
  });

  it("starts from the core's view and moves by events and refusals", () => {
    expect(initialState({ offered: false, installed: true })).toEqual({ kind: "not-offered" });
    expect(initialState({ offered: true, installed: true })).toEqual({ kind: "ready", justDone: false });
    expect(initialState({ offered: true, installed: false, downloading: true, size_bytes: SIZE })).toEqual({
      kind: "downloading",
      received: 0,
      total: SIZE,
    });
    expect(initialState(null)).toEqual({ kind: "not-offered" });
    expect(onDownloadEvent({ status: "failed", reason: "connection" }, 7)).toEqual({
      kind: "failed",
      reason: "connection",
      receivedAt: 7,
    });
    expect(onDownloadEvent({ status: "failed", reason: "files" }, 7)).toEqual({
      kind: "failed",
      reason: "files",
      receivedAt: null,
    });
    expect(onDownloadEvent({ status: "failed", reason: "weird" }, 7)).toMatchObject({ reason: "other" });
    expect(onDownloadEvent({ status: "what" }, null)).toMatchObject({ kind: "failed", reason: "other" });
    expect(onRefusal({ kind: "already_installed" })).toEqual({ kind: "ready", justDone: false });
    expect(onRefusal({ kind: "this_one_downloading" })).toEqual({ kind: "downloading", received: 0, total: 0 });
    expect(onRefusal({ kind: "another_downloading" })).toEqual({ kind: "busy" });
    expect(onRefusal({ kind: "not_enough_space", needed_bytes: 5, free_bytes: 3 })).toEqual({
      kind: "no-space",
      needed: 5,
      free: 3,
    });
    expect(onRefusal("a text")).toEqual({ kind: "failed", reason: "other", receivedAt: null });
  });
});

// The main window's markup, so the box is drawn into the page it ships in.
const INDEX = readFileSync(resolve(__dirname, "../../src/index.html"), "utf8");

describe("preview box: on the page", () => {
  let handlers: Map<string, (payload: unknown) => void>;
  let calls: string[];
  beforeEach(() => {
    document.documentElement.innerHTML = INDEX.replace(/^[\s\S]*?<html[^>]*>/i, "").replace(/<\/html>[\s\S]*$/i, "");
    handlers = new Map();
    calls = [];
  });
  const el = (id: string) => document.getElementById(id) as HTMLElement;
  const toggle = () => el("show-live-preview") as HTMLInputElement;
  const mount = (answers: Record<string, () => Promise<unknown>>) =>
    wirePreviewDownload(
      document,
      (command) => {
        calls.push(command);
        return answers[command]?.() ?? Promise.resolve(null);
      },
      (event, handler) => handlers.set(event, handler),
    );
  const emit = (payload: unknown) => handlers.get("zidivar://preview-model-download")?.(payload);

  it("greys the switch and hides the box while the model is not offered", async () => {
    const box = mount({ get_preview_model_state: async () => ({ offered: false, installed: false, size_bytes: 0 }) });
    await box.ready;
    box.settingsArrived(true);
    expect(toggle().disabled).toBe(true);
    expect(toggle().checked).toBe(false);
    expect(el("preview-dl-box").hidden).toBe(true);
  });

  it("downloads, shows progress and the check, and turns the switch on when done", async () => {
    const box = mount({
      get_preview_model_state: async () => ({ offered: true, installed: false, downloading: false, size_bytes: SIZE }),
    });
    await box.ready;
    box.settingsArrived(false);
    expect(el("preview-dl-button").textContent).toBe("Download (131 MB)");
    expect(el("preview-remove").textContent).toBe("Remove the preview model (131 MB)");
    el("preview-dl-button").click();
    expect(calls).toContain("download_preview_model");
    expect(el("preview-dl-label").textContent).toBe("Downloading — 0% · 0 of 131 MB");
    emit({ status: "downloading", received: 52_428_800, total: SIZE, reason: null });
    expect((el("preview-dl-progress") as HTMLProgressElement).value).toBe(38);
    el("preview-dl-cancel").click();
    expect(calls).toContain("cancel_preview_model_download");
    emit({ status: "checking", received: SIZE, total: SIZE, reason: null });
    expect(el("preview-dl-progress").classList.contains("is-checking")).toBe(true);
    emit({ status: "done", received: SIZE, total: SIZE, reason: null });
    expect(toggle().disabled).toBe(false);
    expect(toggle().checked).toBe(true);
    expect(el("preview-dl-box").hidden).toBe(true);
    expect(el("preview-credit").hidden).toBe(false);
    expect(el("preview-dl-done").hidden).toBe(false);
  });

  it("says where a dropped connection stopped, and a refusal shows its sentence", async () => {
    let refuse: unknown = { kind: "another_downloading" };
    const box = mount({
      get_preview_model_state: async () => ({ offered: true, installed: false, size_bytes: SIZE }),
      download_preview_model: () => Promise.reject(refuse),
    });
    await box.ready;
    emit({ status: "downloading", received: 52_428_800, total: SIZE, reason: null });
    emit({ status: "failed", received: 0, total: SIZE, reason: "connection" });
    expect(el("preview-dl-say").textContent).toContain("dropped at 50 of 131 MB");
    expect(el("preview-dl-say").className).toBe("say warning");
    el("preview-dl-button").click();
    await Promise.resolve();
    await Promise.resolve();
    expect(el("preview-dl-say").textContent).toBe("Another download is running. Try again when it has finished.");
    refuse = "not an object";
    el("preview-dl-button").click();
    await Promise.resolve();
    await Promise.resolve();
    expect(el("preview-dl-say").textContent).toContain("The download didn’t finish.");
    expect(el("preview-dl-button").textContent).toBe("Try again");
  });

  it("removing turns the switch off and brings the box back; a failed removal says so", async () => {
    let fail = true;
    const box = mount({
      get_preview_model_state: async () => ({ offered: true, installed: true, size_bytes: SIZE }),
      remove_preview_model: () => (fail ? Promise.reject("x") : Promise.resolve(null)),
    });
    await box.ready;
    box.settingsArrived(false);
    expect(toggle().disabled).toBe(false);
    expect(toggle().checked).toBe(false);
    el("preview-remove").click();
    await Promise.resolve();
    await Promise.resolve();
    expect(el("preview-remove-say").hidden).toBe(false);
    expect(toggle().disabled).toBe(false);
    fail = false;
    el("preview-remove").click();
    await Promise.resolve();
    await Promise.resolve();
    expect(toggle().disabled).toBe(true);
    expect(el("preview-dl-box").hidden).toBe(false);
  });
});
