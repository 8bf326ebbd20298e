import { describe, expect, it } from "vitest";

import { MIC_HINTS, MIC_LIST_TIMEOUT_MS, NO_SIGNAL_MS, OnboardingTour, WELCOME_READ_MS } from "../../src/ts/onboarding";
import { keepsHints, keepsStatusForPersist } from "../../src/ts/onboarding-keeps";
import { TOUR_RETRY_VALUE, barHeights, inputDevices, pickerRows, tourRows } from "../../src/ts/mic-list";
import { FakeTimers } from "./fake-timers";
import { FakeCore, mainWindow, settle } from "./main-window";

const dev = (name: string, is_default = false, chosen = false) => ({ name, is_default, chosen });

describe("microphone lists", () => {
  it.each([
    ["an unreadable reply", "nope", null, [["", "(System Default)"]], ""],
    ["no devices", [], null, [["", "(System Default)"]], ""],
    [
      "duplicates and the default marked",
      [dev("USB", false), dev("Built-in", true), dev("USB", true), { name: 3 }],
      null,
      [["", "(System Default)"], ["USB", "USB"], ["Built-in", "Built-in — default"]],
      "",
    ],
    ["the core's chosen entry without a stored name", [dev("A"), dev("B", false, true)], null, [["", "(System Default)"], ["A", "A"], ["B", "B"]], "B"],
    ["a stored device", [dev("A"), dev("B")], "B", [["", "(System Default)"], ["A", "A"], ["B", "B"]], "B"],
    [
      "a stored device that is gone",
      [dev("A", true)],
      "Old headset",
      [["", "(System Default)"], ["A", "A — default"], ["Old headset", "Old headset (not connected)"]],
      "Old headset",
    ],
  ] as const)("the picker with %s", (_name, reply, stored, rows, selected) => {
    const built = pickerRows(inputDevices(reply), stored);
    expect(built.rows.map((r) => [r.value, r.label])).toEqual(rows);
    expect(built.selected).toBe(selected);
  });

  it("the tour's list names the default and offers a retry only after a time-out", () => {
    expect(tourRows([dev("A", true)], false).map((r) => r.label)).toEqual(["System default microphone", "A (default)"]);
    expect(tourRows([], true).map((r) => r.value)).toEqual(["", TOUR_RETRY_VALUE]);
  });

  it("the meter's middle bars are tallest and silence keeps a floor", () => {
    const bars = barHeights(0.2);
    expect(bars).toHaveLength(24);
    expect(Math.max(...bars)).toBe(bars[11]);
    expect(bars[0]).toBeCloseTo(0.4 * 0.8);
    expect(barHeights(0).every((h) => h === 0.06)).toBe(true);
  });
});

describe("what ZidiVar keeps", () => {
  it.each([
    [50, "Off. History keeps your 50 most recent dictations, on this computer"],
    [0, "Off. History keeps your most recent dictations, on this computer"],
    [2.5, "Off. History keeps your most recent dictations, on this computer"],
  ])("a history size of %s", (size, start) => {
    expect(keepsHints({ saveAudio: true, keepAll: false, saveTranscripts: true, historySize: size }).history).toMatch(
      new RegExp("^" + start),
    );
  });
  it.each([
    [{ setting_not_saved: "x", file_not_removed: null }, "lasts only until ZidiVar quits"],
    [{ setting_not_saved: null, file_not_removed: "y" }, "could not be removed"],
    [{ setting_not_saved: null, file_not_removed: null }, ""],
  ])("the Save transcripts outcome %j", (outcome, says) => {
    expect(keepsStatusForPersist(outcome)).toContain(says);
  });
});

function tour(overrides: Record<string, unknown> = {}) {
  const { doc } = mainWindow();
  const core = new FakeCore(overrides);
  for (const c of ["set_onboarding_seen", "start_mic_test", "stop_mic_test", "set_history_unlimited"]) core.answers[c] = null;
  core.answers.set_persist_history = { setting_not_saved: null, file_not_removed: null };
  const timers = new FakeTimers();
  const root = doc.getElementById("onboarding") as HTMLElement;
  const t = new OnboardingTour(root, { invoke: core.invoke, listen: core.listen, timers, mac: false });
  const $ = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
  const click = (el: Element) => el.dispatchEvent(new doc.defaultView!.MouseEvent("click", { bubbles: true }));
  const visible = () => root.querySelector<HTMLElement>("[data-step]:not([hidden])");
  const next = () => click(visible()!.querySelector("[data-onboarding='next']")!);
  return { doc, core, timers, t, root, $, click, next };
}

describe("the welcome tour", () => {
  it("shows once per profile and marks it seen the moment it appears", async () => {
    const seen = tour({ onboarding_seen: true });
    await seen.t.decide();
    expect(seen.root.hidden).toBe(true);

    const fresh = tour({ onboarding_seen: false });
    await fresh.t.decide();
    expect(fresh.root.hidden).toBe(false);
    expect(fresh.core.sent("set_onboarding_seen")).toEqual([{ seen: true }]);
    expect(fresh.doc.querySelector(".app")?.hasAttribute("inert") ?? true).toBe(true);

    const unreadable = tour({ onboarding_seen: false });
    unreadable.core.refuse("get_settings");
    await unreadable.t.decide();
    expect(unreadable.root.hidden).toBe(true);
    expect(unreadable.core.sent("set_onboarding_seen")).toEqual([]);
  });

  it.each([
    ["Skip", (w: ReturnType<typeof tour>) => w.click(w.$("onboarding-skip"))],
    ["Escape", (w: ReturnType<typeof tour>) => w.root.dispatchEvent(new w.doc.defaultView!.KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["the backdrop", (w: ReturnType<typeof tour>) => w.click(w.root)],
  ])("%s during the microphone check ends the test and gives the window back", async (_name, leave) => {
    const w = tour({ onboarding_seen: false });
    await w.t.decide();
    w.next();
    expect(w.t.currentStep()).toBe(1);
    expect(w.core.sent("start_mic_test")).toHaveLength(1);
    leave(w);
    await settle();
    expect(w.root.hidden).toBe(true);
    expect(w.core.sent("stop_mic_test")).toHaveLength(1);
    expect(Array.from(w.doc.body.children).some((el) => el.hasAttribute("inert"))).toBe(false);
    expect(w.core.sent("set_onboarding_seen")).toHaveLength(2);
  });

  it("the check moves the meter, says when it hears something, and when it hears nothing", async () => {
    const w = tour({ onboarding_seen: false });
    await w.t.decide();
    await settle();
    w.next();
    const hint = w.$("onboarding-mic-hint");
    expect(hint.textContent).toBe(MIC_HINTS.listening);
    w.core.emit("zidivar://mic-level", { level: 0.04 });
    expect(hint.textContent).toBe(MIC_HINTS.listening);
    w.core.emit("zidivar://mic-level", { level: -1 });
    expect(hint.textContent).toBe(MIC_HINTS.cannotOpen);
    w.core.emit("zidivar://mic-level", { level: 0.3 });
    expect(hint.textContent).toBe(MIC_HINTS.good);
    const bar = w.$("onboarding-meter").children[11] as HTMLElement;
    expect(bar.style.transform).toMatch(/^scaleY\(0\.[0-9]{3}\)$/);

    // Another device that stays silent: the no-signal sentence after a while.
    w.$<HTMLSelectElement>("onboarding-mic").value = "USB Headset";
    w.$("onboarding-mic").dispatchEvent(new w.doc.defaultView!.Event("change"));
    await settle();
    expect(w.core.sent("set_input_device")).toEqual([{ name: "USB Headset" }]);
    w.core.emit("zidivar://mic-level", { level: 0.01 });
    w.timers.advance(NO_SIGNAL_MS);
    expect(hint.textContent).toBe(MIC_HINTS.noSignal);
  });

  it("a list that never answers offers a retry, and a refused choice goes back", async () => {
    const w = tour({ onboarding_seen: false, mic: "USB Headset" });
    w.core.invoke = ((inner) => (command: string, args?: Record<string, unknown>) =>
      command === "list_input_devices" && w.core.calls.filter(([c]) => c === command).length === 0
        ? (w.core.calls.push([command, args ?? {}]), new Promise(() => {}))
        : inner(command, args))(w.core.invoke);
    const t = new OnboardingTour(w.root, { invoke: w.core.invoke, listen: w.core.listen, timers: w.timers, mac: false });
    await t.decide();
    t.showStep(1);
    w.timers.advance(MIC_LIST_TIMEOUT_MS);
    await settle();
    const select = w.$<HTMLSelectElement>("onboarding-mic");
    expect(Array.from(select.options).map((o) => o.value)).toContain(TOUR_RETRY_VALUE);
    expect(w.$("onboarding-mic-hint").textContent).toBe(MIC_HINTS.timedOut);
    select.value = TOUR_RETRY_VALUE;
    select.dispatchEvent(new w.doc.defaultView!.Event("change"));
    await settle();
    expect(w.core.sent("set_input_device")).toEqual([]);
    expect(select.value).toBe("USB Headset");

    w.core.refuse("set_input_device");
    select.value = "Built-in Audio";
    select.dispatchEvent(new w.doc.defaultView!.Event("change"));
    await settle();
    expect(select.value).toBe("USB Headset");
    expect(w.$("onboarding-mic-hint").textContent).toBe(MIC_HINTS.unchanged);
  });

  it("the keeps switches write in order and a refused one goes back", async () => {
    const w = tour({ onboarding_seen: false, history_size: 50 });
    await w.t.decide();
    w.next();
    w.next();
    await settle();
    expect(w.$("onboarding-keeps-history-hint").textContent).toContain("your 50 most recent dictations");
    w.core.refuse("set_save_recordings");
    const audio = w.$<HTMLInputElement>("onboarding-keeps-audio");
    const all = w.$<HTMLInputElement>("onboarding-keeps-history");
    audio.checked = false;
    audio.dispatchEvent(new w.doc.defaultView!.Event("change"));
    all.checked = true;
    all.dispatchEvent(new w.doc.defaultView!.Event("change"));
    await settle();
    expect(w.core.calls.map(([c]) => c).filter((c) => c.startsWith("set_") && c !== "set_onboarding_seen")).toEqual([
      "set_save_recordings",
      "set_history_unlimited",
    ]);
    expect(audio.checked).toBe(true);
    expect(all.checked).toBe(true);
  });

  it("only a transcription on the try step reveals the success line", async () => {
    const w = tour({ onboarding_seen: false, pill_always_on: true });
    await w.t.decide();
    w.core.emit("zidivar://transcription", { text: "hello" });
    expect(w.$("onboarding-aha").hidden).toBe(true);
    w.t.showStep(3);
    expect(w.$("onboarding-keys").textContent).toContain("Ctrl");
    w.core.emit("zidivar://transcription", { text: "  " });
    expect(w.$("onboarding-aha").hidden).toBe(true);
    w.core.emit("zidivar://transcription", { text: "hello there" });
    await settle();
    expect(w.$("onboarding-aha").hidden).toBe(false);
    expect(w.$<HTMLInputElement>("onboarding-keep-pill-toggle").checked).toBe(true);
  });
  it.each([
    [true, "tucks ZidiVar into your system tray", "click ZidiVar's icon in the tray"],
    [false, "closing this window quits ZidiVar", "your launcher"],
  ])("the try step's closing sentence when the tray is shown: %s", async (shown, lead, strong) => {
    const w = tour({ onboarding_seen: false });
    w.core.answers.get_tray_shown = shown;
    await w.t.decide();
    w.t.showStep(3);
    await settle();
    const back = w.root.querySelector<HTMLElement>(".onboarding-back")!;
    expect(back.textContent).toContain(lead);
    expect(back.querySelector("strong")!.textContent).toContain(strong);
    expect(back.textContent).not.toMatch(shown ? /no tray/ : /tucks/);
  });

  it.each([
    [true, "The Didero in your tray — it waits silently"],
    [false, "ZidiVar waits silently"],
  ])("the welcome step's lead when the tray is shown: %s", async (shown, lead) => {
    const w = tour({ onboarding_seen: false });
    w.core.answers.get_tray_shown = shown;
    await w.t.decide();
    await settle();
    const text = w.root.querySelector<HTMLElement>('[data-step="0"] .onboarding-lead')!.textContent!;
    expect(text.startsWith(lead)).toBe(true);
    expect(text).toContain("your voice never leaves your machine");
    if (!shown) expect(text).not.toContain("tray");
  });

  it.each([
    ["the English model", { id: null, label: "Built-in · base.en (English, fastest)", installed: true, size_bytes: 0 }, null, "That's it — you're all set."],
    ["the stand-in", { id: null, label: "Built-in · stand-in", installed: true, size_bytes: 0, standin: true }, null, "Those words are meaningless"],
    ["a model file over the stand-in", { id: null, label: "Built-in · stand-in", installed: true, size_bytes: 0, standin: true }, "mine.bin", "That's it — you're all set."],
  ])("the try step's line after words arrive with %s", async (_name, builtin, model, line) => {
    const w = tour({ onboarding_seen: false, model });
    w.core.answers.list_models = [builtin, { id: "mine.bin", label: "mine.bin", installed: true, size_bytes: 5 }];
    await w.t.decide();
    w.t.showStep(3);
    await settle();
    w.core.emit("zidivar://transcription", { text: "pemilolo basulolo" });
    await settle();
    expect(w.$("onboarding-aha").hidden).toBe(false);
    expect(w.$("onboarding-aha").textContent!.startsWith(line)).toBe(true);
    // The sparkle is drawn, never a glyph a stock font may lack.
    expect(w.$("onboarding-aha").querySelector("svg") !== null).toBe(line.startsWith("That's it"));
  });

  it("opens with the welcome naming the tray only where the desktop shows one", async () => {
    const pageOwn = (w: ReturnType<typeof tour>) => w.root.querySelector<HTMLElement>('[data-step="0"] .onboarding-lead')!;
    for (const shown of [true, false]) {
      const w = tour({ onboarding_seen: false });
      w.core.answers.get_tray_shown = shown;
      const lead = pageOwn(w);
      let leadWhenOpened = "";
      new MutationObserver(() => {
        if (!w.root.hidden && leadWhenOpened === "") leadWhenOpened = lead.textContent ?? "";
      }).observe(w.root, { attributes: true, attributeFilter: ["hidden"] });
      await w.t.decide();
      await settle();
      expect(leadWhenOpened.startsWith(shown ? "The Didero in your tray" : "ZidiVar waits"), String(shown)).toBe(true);
      expect(lead.textContent).toBe(leadWhenOpened);
    }
  });

  it("waits for the tray's answer only so long before it opens", async () => {
    const w = tour({ onboarding_seen: false });
    const asked = w.core.invoke;
    const t = new OnboardingTour(w.root, {
      invoke: (command, args) => (command === "get_tray_shown" ? new Promise(() => {}) : asked(command, args)),
      listen: w.core.listen,
      timers: w.timers,
      mac: false,
    });
    const lead = w.root.querySelector<HTMLElement>('[data-step="0"] .onboarding-lead')!.textContent;
    const deciding = t.decide();
    await settle();
    expect(w.root.hidden).toBe(true);
    w.timers.advance(WELCOME_READ_MS);
    await deciding;
    expect(w.root.hidden).toBe(false);
    expect(w.root.querySelector<HTMLElement>('[data-step="0"] .onboarding-lead')!.textContent).toBe(lead);
    expect(w.core.sent("set_onboarding_seen")).toEqual([{ seen: true }]);
  });

  it("keeps the page's own closing sentence when the tray cannot be asked", async () => {
    const w = tour({ onboarding_seen: false });
    w.core.refuse("get_tray_shown");
    await w.t.decide();
    const before = w.root.querySelector<HTMLElement>(".onboarding-back")!.textContent;
    w.t.showStep(3);
    await settle();
    expect(w.root.querySelector<HTMLElement>(".onboarding-back")!.textContent).toBe(before);
  });
});
