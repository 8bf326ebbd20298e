import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { chordFromKey, chordLabel, chordParts } from "../../src/ts/chord";
import { wireSaveBanner } from "../../src/ts/save-banner";
import { notSavedSentence, NOT_SAVED_EVENT } from "../../src/ts/save-banner-state";
import {
  HINT_RESET_MS,
  KEEPS,
  LISTENING_TEXT,
  NOT_ACTIVE_TEXT,
  RESET_POSITION_FAILED,
  STARTUP_HINT,
  dictationModeExplanation,
  wireSettingsPage,
} from "../../src/ts/settings-page";
import { focusLeavesWithPage, isTextElement, wireTextFocus } from "../../src/ts/text-focus";
import { FakeTimers } from "./fake-timers";
import { FakeCore, mainWindow, settle } from "./main-window";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

async function openPage(core: FakeCore) {
  const { doc, win } = mainWindow();
  const clock = new FakeTimers();
  const banner = wireSaveBanner(doc, core.invoke, core.listen);
  const announced: number[] = [];
  const shown: Array<(page: string) => void> = [];
  const page = wireSettingsPage(doc, {
    invoke: core.invoke,
    listen: core.listen,
    timers: clock,
    mac: false,
    sayNotSaved: (keeps) => banner.show(notSavedSentence(keeps)),
    sayBanner: (sentence) => banner.show(sentence),
    announceShortcut: () => announced.push(1),
    onPageShown: (l) => shown.push(l),
  })!;
  await page.ready;
  await settle();
  const el = <T extends HTMLElement = HTMLInputElement>(id: string) => doc.getElementById(id) as T;
  const bannerText = () => (el("settings-save-banner").hidden ? null : el("settings-save-banner-text").textContent);
  return { doc, win, clock, page, el, bannerText, announced, shown };
}

type Page = Awaited<ReturnType<typeof openPage>>;

function change(p: Page, id: string, value?: string) {
  const control = p.el<HTMLInputElement>(id);
  if (control.type === "checkbox") control.checked = !control.checked;
  else if (value !== undefined) control.value = value;
  control.dispatchEvent(new p.win.Event(control.type === "range" ? "change" : "change", { bubbles: true }));
}

describe("painting at load", () => {
  it("a fresh profile shows continuous listening with the slider and the hold switch disabled at 2.0 s", async () => {
    const p = await openPage(new FakeCore());
    expect(p.el("continuous-listening").checked).toBe(true);
    expect(p.el("silence-ms").disabled).toBe(true);
    expect(p.el("silence-ms").value).toBe("2000");
    expect(p.el("silence-value").textContent).toBe("2.0");
    expect(p.el("long-dictation-hold").disabled).toBe(true);
    expect(p.el("autostop-dep").classList.contains("is-inactive")).toBe(true);
    expect(p.el("continuous-mode-note").hidden).toBe(false);
  });

  it("paints every stored value onto its control", async () => {
    const p = await openPage(
      new FakeCore({
        silence_ms: 1800,
        dictation_mode: "instant",
        inject_mode: "type",
        trailing_space: false,
        sounds_enabled: true,
        show_live_preview: false,
        long_dictation_hold: false,
        show_shortcut_on_pill: false,
        pill_always_on: true,
        pill_slot: null,
        mic: "USB Headset",
        save_recordings: false,
        shortcut: "Ctrl+Alt+Super+K",
        open_window_shortcut: "Ctrl+Shift+O",
      }),
    );
    expect(p.el("continuous-listening").checked).toBe(false);
    expect(p.el("silence-ms").value).toBe("1800");
    expect(p.el("silence-value").textContent).toBe("1.8");
    expect(p.el("silence-ms").disabled).toBe(false);
    expect(p.el("continuous-mode-note").hidden).toBe(true);
    expect(p.el<HTMLSelectElement>("dictation-mode").value).toBe("instant");
    expect(p.el("dictation-mode-hint").textContent).toBe(dictationModeExplanation("instant"));
    expect(p.el<HTMLSelectElement>("inject-mode").value).toBe("type");
    expect(p.el("inject-mode-hint").textContent).toMatch(/^Types your words/);
    for (const [id, on] of [
      ["trailing-space", false],
      ["sounds-enabled", true],
      ["show-live-preview", false],
      ["long-dictation-hold", false],
      ["show-shortcut-on-pill", false],
      ["pill-pinned", true],
      ["save-recordings", false],
    ] as const) {
      expect(p.el(id).checked, id).toBe(on);
    }
    const radios = Array.from(p.doc.querySelectorAll<HTMLInputElement>('input[name="pill-slot"]'));
    expect(radios.find((r) => r.checked)?.value).toBe("");
    expect(p.el("pill-preview-slot").hidden).toBe(true);
    expect(p.el<HTMLSelectElement>("mic-device").value).toBe("USB Headset");
    expect(p.el("save-recordings-hint").textContent).toMatch(/^Off\./);
    expect(p.el("shortcut-btn").textContent).toBe("Ctrl+Alt+Super+K");
    expect(p.el("open-window-shortcut-btn").textContent).toBe("Ctrl+Shift+O");
    expect(p.el("data-dir-path").textContent).toBe("/home/u/.local/share/in.tovu.zidivar");
    expect(p.el("notes-dir-path").title).toBe("/home/u/.local/share/in.tovu.zidivar/notes");
  });

  it("tells a user of either method that terminals get typed text, naming terminals this desktop has", async () => {
    const p = await openPage(new FakeCore());
    const note = p.el("inject-terminal-note");
    expect(note.closest("section")).toBe(p.el("inject-mode").closest("section"));
    for (const mode of ["paste", "type"]) {
      const select = p.el<HTMLSelectElement>("inject-mode");
      select.value = mode;
      select.dispatchEvent(new Event("change"));
      await settle();
      expect(note.hidden, mode).toBe(false);
      expect(note.textContent).toMatch(/^In a terminal ZidiVar recognises — .*xterm.* — Ctrl\+V is not paste, so ZidiVar types there whichever you choose\.$/);
    }
    expect(note.textContent).not.toMatch(/Windows Terminal|PowerShell|cmd|mintty/);
  });

  it("never shows launch at login as on, whatever is stored", async () => {
    const p = await openPage(new FakeCore({ launch_at_login: true }));
    expect(p.el("launch-at-login").checked).toBe(false);
    expect(p.el("launch-at-login").disabled).toBe(true);
    expect(p.el("launch-at-login-hint").textContent).toBe(STARTUP_HINT);
  });

  it("a failed read still loads the microphone list, with nothing chosen", async () => {
    const p = await openPage(new FakeCore().refuse("get_settings"));
    const options = Array.from(p.el<HTMLSelectElement>("mic-device").options).map((o) => o.value);
    expect(options).toEqual(["", "Built-in Audio", "USB Headset"]);
    expect(p.el<HTMLSelectElement>("mic-device").value).toBe("");
    expect(p.el("data-dir-path").textContent).toBe("/home/u/.local/share/in.tovu.zidivar");
  });

  it("a failed data-folder answer leaves the placeholder", async () => {
    const p = await openPage(new FakeCore().refuse("get_data_dir"));
    expect(p.el("data-dir-path").textContent).toBe("…");
  });

  it.each([
    ["multilingual model", true, "hi", false, false, null],
    ["English-only model, English chosen", false, "en", true, true, null],
    ["English-only model, Hindi chosen", false, "hi", false, true, "Your choice, Hindi, comes back"],
    ["English-only model, auto chosen", false, "auto", false, true, "Your choice, Auto-detect, comes back"],
  ])("the Language card with a %s", async (_name, multilingual, language, cardHidden, selectHidden, line) => {
    const core = new FakeCore({ language });
    core.answers.get_model_status = { ok: true, multilingual };
    const p = await openPage(core);
    expect(p.el("language-card").hidden).toBe(cardHidden);
    if (cardHidden) return;
    expect(p.el("dictation-language-row").hidden).toBe(selectHidden);
    const said = p.el("dictation-language-english-only");
    if (line === null) expect(said.hidden).toBe(true);
    else expect(said.textContent).toContain(line);
  });

  it("the Language card waits for the model's answer, and a stored unknown language gets its own option", async () => {
    const core = new FakeCore({ language: "sw" });
    core.answers.get_model_status = null;
    const p = await openPage(core);
    expect(p.el("language-card").hidden).toBe(true);
    core.emit("zidivar://model-ready", { ok: true, multilingual: true });
    expect(p.el("language-card").hidden).toBe(false);
    const select = p.el<HTMLSelectElement>("dictation-language");
    expect(select.value).toBe("sw");
    expect(select.selectedOptions[0].textContent).toBe("Other language (sw)");
  });
});

describe("writing a change", () => {
  // control, new value, command, arguments sent, what the control shows after a refusal, banner after a refusal
  const cases: Array<[string, string | undefined, string, Record<string, unknown>, unknown, string | null, Record<string, unknown>?]> = [
    ["trailing-space", undefined, "set_trailing_space", { enabled: false }, true, notSavedSentence(KEEPS.trailing)],
    ["sounds-enabled", undefined, "set_sounds_enabled", { enabled: true }, false, notSavedSentence(KEEPS.sounds)],
    ["long-dictation-hold", undefined, "set_long_dictation_hold", { enabled: false }, true, notSavedSentence(KEEPS.hold), { silence_ms: 1500 }],
    ["show-live-preview", undefined, "set_show_live_preview", { enabled: false }, true, notSavedSentence(KEEPS.preview)],
    ["show-shortcut-on-pill", undefined, "set_show_shortcut_on_pill", { shown: false }, true, notSavedSentence(KEEPS.bar)],
    ["pill-pinned", undefined, "set_pill_pinned", { pinned: true }, false, notSavedSentence(KEEPS.bar)],
    ["dictation-mode", "instant", "set_dictation_mode", { mode: "instant" }, "flow", notSavedSentence(KEEPS.mode)],
    ["inject-mode", "type", "set_inject_mode", { mode: "type" }, "paste", notSavedSentence(KEEPS.inject)],
    ["mic-device", "USB Headset", "set_input_device", { name: "USB Headset" }, "", notSavedSentence(KEEPS.mic)],
    ["silence-ms", "3200", "set_silence_ms", { ms: 3200 }, "1500", null, { silence_ms: 1500 }],
    ["dictation-language", "hi", "set_language", { language: "hi" }, "en", null],
  ];

  const shown = (p: Page, id: string) => {
    const control = p.el<HTMLInputElement>(id);
    return control.type === "checkbox" ? control.checked : control.value;
  };
  const prepare = (overrides: Record<string, unknown> = {}) => {
    const core = new FakeCore(overrides);
    core.answers.get_model_status = { ok: true, multilingual: true };
    return core;
  };

  it.each(cases)("%s sends its command and keeps the new value", async (id, value, command, args, _back, _banner, overrides) => {
    const core = prepare(overrides);
    const p = await openPage(core);
    change(p, id, value);
    const want = p.el<HTMLInputElement>(id).type === "checkbox" ? p.el<HTMLInputElement>(id).checked : value;
    await settle();
    expect(core.sent(command)).toEqual([args]);
    expect(shown(p, id)).toBe(want);
    expect(p.bannerText()).toBeNull();
  });

  it.each(cases)("%s goes back to what the core holds when refused", async (id, value, command, _args, back, banner, overrides) => {
    const core = prepare(overrides).refuse(command, "the reason, never shown");
    const p = await openPage(core);
    change(p, id, value);
    await settle();
    expect(shown(p, id)).toBe(back);
    expect(p.bannerText()).toBe(banner);
    expect(console.error).toHaveBeenCalledWith(`[main] ${command} was refused`);
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain("the reason");
  });

  it("the mode explanation follows the select before the write is sent, and back after a refusal", async () => {
    const core = new FakeCore().refuse("set_dictation_mode");
    const p = await openPage(core);
    change(p, "dictation-mode", "instant");
    expect(p.el("dictation-mode-hint").textContent).toBe(dictationModeExplanation("instant"));
    await settle();
    expect(p.el("dictation-mode-hint").textContent).toBe(dictationModeExplanation("flow"));
  });

  it("the slot radios go back to the slot the core last accepted, with the preview", async () => {
    const core = new FakeCore({ pill_slot: null });
    const p = await openPage(core);
    const [rorover, nothing] = Array.from(p.doc.querySelectorAll<HTMLInputElement>('input[name="pill-slot"]'));
    core.refuse("set_pill_slot");
    rorover.checked = true;
    rorover.dispatchEvent(new p.win.Event("change", { bubbles: true }));
    await settle();
    expect(core.sent("set_pill_slot")).toEqual([{ action: "open-zemopad" }]);
    expect(nothing.checked).toBe(true);
    expect(p.el("pill-preview-slot").hidden).toBe(true);
    expect(p.bannerText()).toBe(notSavedSentence(KEEPS.bar));
  });

  it("turning continuous listening off shows the cutoff the core restores, not the slider's own", async () => {
    const core = new FakeCore();
    core.lastCutoff = 1500;
    const p = await openPage(core);
    change(p, "continuous-listening");
    expect(p.el("silence-ms").disabled).toBe(false);
    await settle();
    expect(core.sent("set_continuous_listening")).toEqual([{ on: false }]);
    expect(p.el("silence-ms").value).toBe("1500");
    expect(p.el("silence-value").textContent).toBe("1.5");
    expect(p.el("long-dictation-hold").disabled).toBe(false);
  });

  it("a refused continuous-listening switch re-reads the card and shows no banner", async () => {
    const core = new FakeCore().refuse("set_continuous_listening");
    const p = await openPage(core);
    change(p, "continuous-listening");
    await settle();
    expect(p.el("continuous-listening").checked).toBe(true);
    expect(p.el("silence-ms").disabled).toBe(true);
    expect(p.bannerText()).toBeNull();
  });

  it("dragging the slider only moves the readout; the release sends it", async () => {
    const core = new FakeCore({ silence_ms: 1500 });
    const p = await openPage(core);
    const slider = p.el("silence-ms");
    slider.value = "2700";
    slider.dispatchEvent(new p.win.Event("input"));
    expect(p.el("silence-value").textContent).toBe("2.7");
    expect(core.sent("set_silence_ms")).toEqual([]);
  });

  it("a refused Reset position says so in the banner", async () => {
    const core = new FakeCore().refuse("reset_pill_position");
    const p = await openPage(core);
    p.el("pill-reset-position").click();
    await settle();
    expect(p.bannerText()).toBe(RESET_POSITION_FAILED);
  });

  it("Save audio writes in order and paints from what the core holds after the last one", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    change(p, "save-recordings");
    change(p, "save-recordings");
    await settle();
    expect(core.sent("set_save_recordings")).toEqual([{ enabled: false }, { enabled: true }]);
    expect(p.el("save-recordings").checked).toBe(true);
    core.refuse("set_save_recordings");
    change(p, "save-recordings");
    await settle();
    expect(p.el("save-recordings").checked).toBe(true);
    expect(p.el("save-recordings-hint").textContent).toMatch(/^On\./);
  });

  it("a refused data folder open offers to copy the location, cleared when the page is shown again", async () => {
    const core = new FakeCore().refuse("open_data_dir");
    const p = await openPage(core);
    p.el("open-data-dir").click();
    await settle();
    const line = p.el("open-data-dir-failure");
    expect(line.hidden).toBe(false);
    expect(line.textContent).toContain("Couldn’t open the data folder. You can copy its location");
    // The copy goes through the core's clipboard command, with the location read at the press.
    core.answers.copy_to_clipboard = null;
    window.__ZIDIVAR__ = { core: { invoke: core.invoke } };
    try {
      line.querySelector("button")!.click();
      await settle();
    } finally {
      delete window.__ZIDIVAR__;
    }
    expect(core.sent("copy_to_clipboard")).toEqual([{ text: "/home/u/.local/share/in.tovu.zidivar" }]);
    expect(line.textContent).toContain("Copied");
  });
});

describe("staying in step with other surfaces", () => {
  it("a tray change of mode or microphone moves the selects, reloading the list for a new device", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    core.record.dictation_mode = "instant";
    core.record.mic = "Dock Mic";
    core.answers.list_input_devices = [{ name: "Dock Mic", is_default: false, chosen: true }];
    core.emit("zidivar://quick-settings-changed");
    await settle();
    expect(p.el<HTMLSelectElement>("dictation-mode").value).toBe("instant");
    expect(p.el("dictation-mode-hint").textContent).toBe(dictationModeExplanation("instant"));
    expect(p.el<HTMLSelectElement>("mic-device").value).toBe("Dock Mic");
  });

  it("opening Settings reads the microphone list again, keeping the choice, as its hint says", async () => {
    const core = new FakeCore({ mic: "USB Headset" });
    const p = await openPage(core);
    expect(p.el("mic-device").closest(".card")!.textContent).toContain("The list is read again each time you open Settings.");
    core.answers.list_input_devices = [
      { name: "USB Headset", is_default: false, chosen: true },
      { name: "Dock Mic", is_default: true, chosen: false },
    ];
    for (const l of p.shown) l("history");
    await settle();
    const options = () => Array.from(p.el<HTMLSelectElement>("mic-device").options).map((o) => o.value);
    expect(options()).not.toContain("Dock Mic");
    for (const l of p.shown) l("general");
    await settle();
    expect(options()).toContain("Dock Mic");
    expect(p.el<HTMLSelectElement>("mic-device").value).toBe("USB Headset");
  });

  it("the pin switch applies only snapshots not older than the last one applied", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    const pin = p.el("pill-pinned");
    for (const [revision, presence, expected] of [
      [5, "pinned", true],
      [3, "summoned", true],
      [5, "summoned", false],
      [9, "pinned", true],
    ] as const) {
      core.emit("zidivar://pill", { revision, presence, silence: "keep-listening" });
      expect(pin.checked, `revision ${revision}`).toBe(expected);
    }
  });

  it("a snapshot whose silence policy disagrees re-reads the Auto-stop card; one that agrees costs nothing", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    const reads = () => core.sent("get_settings").length;
    const before = reads();
    core.emit("zidivar://pill", { revision: 1, presence: "summoned", silence: "keep-listening" });
    expect(reads()).toBe(before);
    core.record.silence_ms = 2500;
    core.emit("zidivar://pill", { revision: 2, presence: "summoned", silence: "stops-on-silence" });
    await settle();
    expect(p.el("continuous-listening").checked).toBe(false);
    expect(p.el("silence-ms").value).toBe("2500");
  });

  it("the welcome tour's change of what is kept repaints Save audio", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    core.record.save_recordings = false;
    p.win.dispatchEvent(new p.win.Event("zidivar-keeps-changed"));
    await settle();
    expect(p.el("save-recordings").checked).toBe(false);
  });
});

describe("the keyboard shortcuts recorder", () => {
  const press = (p: Page, init: KeyboardEventInit) => {
    const event = new p.win.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    p.doc.body.dispatchEvent(event);
    return event;
  };

  it("records a chord with its modifiers in order, and ignores what cannot finish one", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    const button = p.el("shortcut-btn");
    button.click();
    expect(button.textContent).toBe(LISTENING_TEXT);
    expect(press(p, { key: "Shift", code: "ShiftLeft", shiftKey: true }).defaultPrevented).toBe(true);
    press(p, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    press(p, { key: "k", code: "KeyK" });
    expect(core.sent("set_shortcut")).toEqual([]);
    expect(button.textContent).toBe(LISTENING_TEXT);
    press(p, { key: "K", code: "KeyK", metaKey: true, altKey: true, shiftKey: true, ctrlKey: true });
    await settle();
    expect(core.sent("set_shortcut")).toEqual([{ combo: "Ctrl+Shift+Alt+Super+K" }]);
    expect(button.textContent).toBe("Ctrl+Shift+Alt+Super+K");
    expect(p.el("shortcut-hint").textContent).toBe("Shortcut changed to Ctrl+Shift+Alt+Super+K.");
    expect(p.announced).toHaveLength(1);
    p.clock.advance(HINT_RESET_MS);
    expect(p.el("shortcut-hint").textContent).toMatch(/^Click a shortcut/);
  });

  it("a refused chord redraws the stored one and says why in the error style", async () => {
    const core = new FakeCore().refuse("set_shortcut", "could not register 'Ctrl+Alt+T': taken. The previous shortcut 'CmdOrCtrl+Shift+U' is still active.");
    const p = await openPage(core);
    p.el("shortcut-btn").click();
    press(p, { key: "t", code: "KeyT", ctrlKey: true, altKey: true });
    await settle();
    expect(p.el("shortcut-btn").textContent).toBe("Ctrl+Shift+U");
    const hint = p.el("shortcut-hint");
    expect(hint.textContent).toBe(
      "Couldn't set Ctrl+Alt+T: could not register 'Ctrl+Alt+T': taken. The previous shortcut 'CmdOrCtrl+Shift+U' is still active. Try a different combo.",
    );
    expect(hint.classList.contains("is-error")).toBe(true);
    expect(p.announced).toHaveLength(1);
  });

  it.each([
    ["Shift+A", { key: "A", code: "KeyA", shiftKey: true }, null],
    ["Shift+Space", { key: " ", code: "Space", shiftKey: true }, null],
    ["Ctrl+Shift+U", { key: "U", code: "KeyU", shiftKey: true, ctrlKey: true }, "Ctrl+Shift+U"],
    ["Shift+F9", { key: "F9", code: "F9", shiftKey: true }, "Shift+F9"],
  ])("both recorders take %s only when it leaves typing alone", async (_name, init, sent) => {
    for (const [button, command] of [
      ["shortcut-btn", "set_shortcut"],
      ["open-window-shortcut-btn", "set_open_window_shortcut"],
    ]) {
      const core = new FakeCore();
      const p = await openPage(core);
      p.el(button).click();
      press(p, init);
      await settle();
      const hint = p.el("shortcut-hint");
      if (sent === null) {
        expect(core.sent(command)).toEqual([]);
        expect(hint.textContent).toBe("Add Ctrl, Alt or Super — Shift alone would take that key from your typing.");
        expect(hint.classList.contains("is-error")).toBe(true);
        expect(p.el(button).textContent).toBe(LISTENING_TEXT);
      } else {
        expect(core.sent(command)).toEqual([{ combo: sent }]);
        expect(hint.classList.contains("is-error")).toBe(false);
      }
    }
  });

  it("Escape or a second click cancels without sending; Reset sends the default chord", async () => {
    const core = new FakeCore({ shortcut: "Ctrl+Alt+D" });
    const p = await openPage(core);
    p.el("shortcut-btn").click();
    press(p, { key: "Escape", code: "Escape" });
    expect(p.el("shortcut-btn").textContent).toBe("Ctrl+Alt+D");
    p.el("shortcut-btn").click();
    p.el("shortcut-btn").click();
    expect(p.el("shortcut-btn").textContent).toBe("Ctrl+Alt+D");
    p.el("shortcut-reset").click();
    await settle();
    expect(core.sent("set_shortcut")).toEqual([{ combo: "CmdOrCtrl+Shift+U" }]);
  });

  it("the show-window chord: accepted, cleared, and refused with nothing bound", async () => {
    const core = new FakeCore({ open_window_shortcut: "Ctrl+Shift+O" });
    const p = await openPage(core);
    const button = p.el("open-window-shortcut-btn");
    button.click();
    press(p, { key: "w", code: "KeyW", ctrlKey: true, altKey: true });
    await settle();
    expect(core.sent("set_open_window_shortcut")).toEqual([{ combo: "Ctrl+Alt+W" }]);
    expect(p.el("shortcut-hint").textContent).toBe("Ctrl+Alt+W will now show the ZidiVar window.");
    p.el("open-window-shortcut-clear").click();
    await settle();
    expect(button.textContent).toBe("Not set");
    expect(p.el("shortcut-hint").textContent).toBe("Cleared — the tray icon still opens ZidiVar.");
    core.record.open_window_shortcut = "Ctrl+Shift+O";
    core.refuse("set_open_window_shortcut", { message: "Something else is already using that combination, so no show-window shortcut is set. The tray icon still opens ZidiVar.", bound: null });
    button.click();
    press(p, { key: "j", code: "KeyJ", ctrlKey: true });
    await settle();
    expect(button.textContent).toBe("Not set");
    expect(p.el("shortcut-hint").textContent).toMatch(/^Something else is already using/);
    expect(p.el("shortcut-hint").classList.contains("is-error")).toBe(true);
  });

  it.each([
    [true, "Cleared — the tray icon still opens ZidiVar.", "The tray icon still opens ZidiVar."],
    [false, "Cleared — starting ZidiVar again from your launcher still brings its window back.", "Starting ZidiVar again from your launcher still brings its window back."],
  ])("with the tray shown %s, the show-window sentences point where the window comes back from", async (shown, cleared, notActive) => {
    const core = new FakeCore({ open_window_shortcut: "Ctrl+Alt+O" });
    core.answers.get_tray_shown = shown;
    core.answers.get_open_window_shortcut_active = false;
    const p = await openPage(core);
    expect(p.el("shortcut-hint").textContent).toBe(
      `This shortcut is not active — something else is using it. Pick a different combination. ${notActive}`,
    );
    p.el("open-window-shortcut-clear").click();
    await settle();
    expect(p.el("shortcut-hint").textContent).toBe(cleared);
    if (!shown) expect(p.el("shortcut-hint").textContent).not.toContain("tray");
    core.refuse("set_open_window_shortcut", {
      message: "Something else is already using that combination, so no show-window shortcut is set. The tray icon still opens ZidiVar.",
      bound: null,
    });
    p.el("open-window-shortcut-btn").click();
    press(p, { key: "j", code: "KeyJ", ctrlKey: true });
    await settle();
    expect(p.el("shortcut-hint").textContent).toBe(
      `Something else is already using that combination, so no show-window shortcut is set. ${notActive}`,
    );
  });

  it("a stored show-window chord the system refused warns that it is not active", async () => {
    const core = new FakeCore({ open_window_shortcut: "Ctrl+Shift+U" });
    core.answers.get_open_window_shortcut_active = false;
    const p = await openPage(core);
    expect(p.el("shortcut-hint").textContent).toBe(NOT_ACTIVE_TEXT);
    expect(p.el("shortcut-hint").classList.contains("is-error")).toBe(true);
  });

  it.each([
    [{ key: "u", code: "KeyU", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+U"],
    [{ key: "!", code: "Digit1", shiftKey: true, altKey: true }, "Shift+Alt+1"],
    [{ key: "F5", code: "F5", metaKey: true }, "Super+F5"],
    [{ key: " ", code: "Space", ctrlKey: true }, "Ctrl+Space"],
    [{ key: "/", code: "Slash", altKey: true }, "Alt+Slash"],
    [{ key: "u", code: "KeyU" }, null],
    [{ key: "Control", code: "ControlLeft", ctrlKey: true }, null],
    [{ key: "Meta", code: "MetaLeft", metaKey: true }, null],
    [{ key: "ArrowLeft", code: "ArrowLeft", ctrlKey: true }, null],
  ])("the press %o records %s", (init, combo) => {
    const event = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...init };
    expect(chordFromKey(event, false)).toBe(combo);
  });

  it("chords are drawn with this desktop's key names", () => {
    expect(chordParts("cmdorctrl+shift+u", false)).toEqual(["Ctrl", "Shift", "u"]);
    expect(chordLabel("Meta+Alt+K", false)).toBe("Super+Alt+K");
    expect(chordLabel("Cmd+K", false)).toBe("Super+K");
    expect(chordLabel("Cmd+Alt+K", true)).toBe("Cmd+Option+K");
  });
});

describe("the save banner", () => {
  it.each([
    ["a sentence left before the window opened", "That change was not saved. ZidiVar could not write to your settings file.", "That change was not saved. ZidiVar could not write to your settings file."],
    ["no sentence", null, null],
  ])("at load with %s", async (_name, sentence, shown) => {
    const core = new FakeCore();
    core.answers.get_save_banner = sentence;
    const p = await openPage(core);
    expect(p.bannerText()).toBe(shown);
  });

  it("follows the two save events and the in-window not-saved request", async () => {
    const core = new FakeCore();
    const p = await openPage(core);
    core.emit("zidivar://settings-save-failed", { message: "That change was not saved. Your settings file is not the one ZidiVar loaded, so saving now could erase settings it never read. Restart ZidiVar and try again." });
    expect(p.bannerText()).toMatch(/^That change was not saved. Your settings file is not the one/);
    core.emit("zidivar://settings-save-ok");
    expect(p.bannerText()).toBeNull();
    core.emit("zidivar://settings-save-failed", {});
    expect(p.bannerText()).toBe("That change was not saved.");
    core.emit("zidivar://settings-save-ok");
    p.win.dispatchEvent(new p.win.CustomEvent(NOT_SAVED_EVENT, { detail: notSavedSentence("the statistics stay as they were") }));
    expect(p.bannerText()).toBe(notSavedSentence("the statistics stay as they were"));
  });

  it("a refused banner query shows nothing; the banner's one button opens the data folder", async () => {
    const core = new FakeCore().refuse("get_save_banner").refuse("open_data_dir");
    const p = await openPage(core);
    expect(p.bannerText()).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[main] get_save_banner was refused");
    core.emit("zidivar://settings-save-failed", { message: "x" });
    const buttons = p.el("settings-save-banner").querySelectorAll("button");
    expect(Array.from(buttons).map((b) => b.textContent)).toEqual(["Open the data folder"]);
    buttons[0].click();
    await settle();
    expect(p.el("settings-save-banner").textContent).toContain("That folder could not be opened.");
  });
});

describe("text-focus reports", () => {
  it.each([
    ['<input type="text">', true],
    ["<input>", true],
    ['<input type="number">', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ["<textarea></textarea>", true],
    ['<div contenteditable="true"></div>', true],
    ["<button>b</button>", false],
    ["<select></select>", false],
  ])("%s is a text element: %s", (html, expected) => {
    const { doc } = mainWindow();
    doc.body.innerHTML = html;
    expect(isTextElement(doc.body.firstElementChild)).toBe(expected);
  });

  it("focus moves report what the newly focused element is, and a page switch blurs what it hides", () => {
    const { doc } = mainWindow();
    const sent: boolean[] = [];
    wireTextFocus(doc, (_c, a) => {
      sent.push(a!.focused as boolean);
      return Promise.resolve(null);
    });
    const field = doc.createElement("input");
    doc.getElementById("general-page")!.append(field);
    field.focus();
    (doc.querySelector(".sidebar-link") as HTMLElement).focus();
    expect(sent).toEqual([true, false, false]);
    const pages = Array.from(doc.querySelectorAll(".tab-page"));
    expect(focusLeavesWithPage(field, pages, doc.getElementById("home-page"))).toBe(true);
    expect(focusLeavesWithPage(field, pages, doc.getElementById("general-page"))).toBe(false);
    expect(focusLeavesWithPage(doc.querySelector(".sidebar-link"), pages, doc.getElementById("home-page"))).toBe(false);
  });
});
