import { describe, expect, it } from "vitest";

import { renderNotices } from "../../src/ts/about-notices";
import { chordParts, compactCount, durationText, greeting } from "../../src/ts/home-ui";
import { fadeEdges, parseRoute } from "../../src/ts/navigation";
import {
  modelDownloadStatus,
  updateCheckStatus,
  updateDownloadStatus,
  type CatalogEntryView,
  type PreviewModelView,
} from "../../src/ts/what-leaves";

const preview = (p: Partial<PreviewModelView> = {}): PreviewModelView => ({
  offered: false,
  installed: false,
  downloading: false,
  ...p,
});
const entry = (label: string, installed: boolean): CatalogEntryView => ({ label, installed });

describe("what leaves this PC", () => {
  it.each([
    ["a refused catalog", undefined, preview(), null, ["Couldn't check", "unknown", null]],
    ["a refused download slot", [], preview(), undefined, ["Couldn't check", "unknown", null]],
    ["the live model downloading", [], preview({ downloading: true }), "x", ["Downloading", "wait", "The live preview model is downloading"]],
    ["a speech model downloading", [], preview(), "base", ["Downloading", "wait", "A speech model is downloading"]],
    ["the live model installed", [entry("Small", true)], preview({ installed: true }), null, ["Downloaded", "good", "On this PC: the live preview model, Small"]],
    ["an empty catalog, live model offered", [], preview({ offered: true }), null, ["Nothing downloaded", "off", "The live preview model is offered under its switch in Settings"]],
    ["an empty catalog, nothing offered", [], preview(), null, ["Nothing to download", "off", "This version offers no model to download."]],
    ["nothing installed", [entry("Small", false)], preview(), null, ["Nothing downloaded", "off", null]],
    ["one installed", [entry("Small", true), entry("Large", false)], preview(), null, ["1 downloaded", "good", "On this PC: Small"]],
    ["two installed", [entry("Small", true), entry("Large", true)], preview(), null, ["2 downloaded", "good", "On this PC: Small, Large"]],
  ] as const)("model card with %s", (_name, catalog, live, inProgress, [chip, tone, line]) => {
    expect(modelDownloadStatus(catalog as CatalogEntryView[] | undefined, live, inProgress)).toEqual({ chip, tone, line });
  });

  it.each([
    [true, { state: "current", checked_at: "09:41" }, "On at launch", "on", "Last checked 09:41: up to date"],
    [false, { state: "idle" }, "Off at launch", "off", "Not checked since ZidiVar started"],
    [undefined, undefined, "Couldn't check", "unknown", "Couldn't check when it last ran"],
    [true, { state: "available", candidate: { version: "1.2.0" } }, "On at launch", "on", "The last check found version 1.2.0"],
    [true, { state: "failed" }, "On at launch", "on", "The last check or download didn't finish"],
  ])("update check %#", (auto, update, chip, tone, line) => {
    expect(updateCheckStatus(auto, update)).toEqual({ chip, tone, line });
  });

  it.each([
    [{ state: "downloading", candidate: { version: "2.0" } }, "Downloading 2.0", "wait", null],
    [{ state: "ready", candidate: { version: "2.0" }, restored: true }, "Downloaded, not installed", "wait", "Version 2.0, kept from an earlier download; its signature is checked when you install"],
    [{ state: "ready", candidate: { version: "2.0" }, restored: false }, "Downloaded, not installed", "wait", "Version 2.0, signature checked"],
    [{ state: "failed", retry: "install", candidate: { version: "2.0" } }, "Downloaded, not installed", "wait", "Version 2.0"],
    [{ state: "failed", retry: "check", candidate: null }, "Nothing downloaded", "off", null],
    [{ state: "idle", kept_version: "1.9" }, "Kept from earlier", "wait", "Version 1.9, not installed; a check must find it before it can be"],
    [{ state: "available", candidate: { version: "2.0" } }, "Nothing downloaded", "off", "Version 2.0 is available"],
    [{ state: "something-new" }, "Couldn't check", "unknown", null],
    [undefined, "Couldn't check", "unknown", null],
  ])("update download %#", (update, chip, tone, line) => {
    expect(updateDownloadStatus(update)).toEqual({ chip, tone, line });
  });
});

describe("home", () => {
  it.each([
    [56, "56"],
    [1000, "1K"],
    [1234, "1.2K"],
    [12345, "12K"],
  ])("compact count of %i", (n, text) => expect(compactCount(n)).toBe(text));

  it.each([
    [-5, "—"],
    [Number.NaN, "—"],
    [30_000, "<1 min"],
    [45 * 60_000, "45 min"],
    [90 * 60_000, "1.5 hr"],
    [120 * 60_000, "2 hr"],
    [12 * 3_600_000, "12 hr"],
  ])("duration of %d ms", (ms, text) => expect(durationText(ms)).toBe(text));

  it("names chord parts for this platform and drops empty parts", () => {
    expect(chordParts("CmdOrCtrl+Shift+U", false)).toEqual(["Ctrl", "Shift", "U"]);
    expect(chordParts("CmdOrCtrl+Shift+U", true)).toEqual(["Cmd", "Shift", "U"]);
    expect(chordParts("super+ALT++Space", false)).toEqual(["Super", "Alt", "Space"]);
  });

  it.each([
    [0, "Good morning"],
    [12, "Good afternoon"],
    [18, "Good evening"],
    [null, "Welcome back"],
  ])("greets hour %s", (hour, text) => expect(greeting(hour)).toBe(text));
});

describe("navigation", () => {
  it.each([
    ["ai#prompts-section", "ai", "prompts-section"],
    ["history", "history", null],
    ["ai#", "ai", null],
    ["a#b#c", "a", "b#c"],
  ])("parses %s", (route, tab, card) => expect(parseRoute(route)).toEqual({ tab, card }));

  it.each([
    [0, 100, 100, false, false],
    [0, 100, 300, false, true],
    [199.5, 100, 300, true, false],
    [1, 100, 300, false, true],
  ])("edges at %d of %d/%d", (top, client, height, fadeTop, fadeBottom) => {
    expect(fadeEdges(top, client, height)).toEqual({ top: fadeTop, bottom: fadeBottom });
  });
});

describe("open-source notices", () => {
  it("draws names, authors and joined licences as plain text", () => {
    const list = document.createElement("ul");
    renderNotices(list, [
      { name: "sherpa-onnx and ONNX Runtime", by: "Next-gen Kaldi, Microsoft", licences: ["Apache 2.0", "MIT"] },
      { name: "<b>fonts</b>", by: "", licences: ["OFL 1.1"] },
    ]);
    const items = list.querySelectorAll("li");
    expect(items.length).toBe(2);
    expect(items[0].querySelector(".notice-name .notice-by")!.textContent).toBe("Next-gen Kaldi, Microsoft");
    expect(items[0].querySelector(".notice-licences")!.textContent).toBe("Apache 2.0, MIT");
    expect(items[1].querySelector(".notice-by")).toBeNull();
    expect(items[1].querySelector("b")).toBeNull();
    expect(items[1].querySelector(".notice-name")!.textContent).toBe("<b>fonts</b>");
  });
});
