// The key that starts dictation as the pages show it: the desktop's own key
// where it binds the chord and gave another one, the user's chord otherwise,
// and Home's sentence on a Wayland desktop where the chord works only inside
// ZidiVar's windows.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { desktopKey, otherKeyGiven, shortcutReach, shownKeys } from "../../src/ts/desktop-keys";
import { OnboardingTour } from "../../src/ts/onboarding";
import { HINT_RESET_MS, desktopKeyHint, wireSettingsPage } from "../../src/ts/settings-page";
import { FakeTimers } from "./fake-timers";
import { FakeCore, mainWindow, settingsPage, settle } from "./main-window";

const INDEX = readFileSync(resolve(__dirname, "../../src/index.html"), "utf8");
const BODY = INDEX.slice(INDEX.indexOf("<body"), INDEX.lastIndexOf("</body>") + "</body>".length);
const ASSIGNED = "zidivar://shortcut-assigned";
const SUPER_D = { trigger: "Press <Super>d", keys: ["Super", "D"] };
const WINDOW_ONLY = { desktop: "sway", command: "/opt/zidivar/zidivar --toggle" };

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__ZIDIVAR__;
});

describe("the core's word on the shortcut", () => {
  it.each([
    ["X11, where the chord is the key", null, { windowOnly: false, assigned: null }],
    ["an answer the page cannot read", "gnome", { windowOnly: false, assigned: null }],
    ["Wayland with the command to bind", WINDOW_ONLY, { windowOnly: true, assigned: null }],
    ["the desktop binding the chord, no key given yet", { assigned: null }, { windowOnly: false, assigned: null }],
    ["the desktop's own key", { assigned: SUPER_D }, { windowOnly: false, assigned: SUPER_D }],
  ])("%s", (_what, answer, reach) => {
    expect(shortcutReach(answer)).toEqual(reach);
  });

  it.each([
    [{ trigger: "F8", keys: ["F8"] }, true],
    [{ trigger: "F8", keys: [] }, false],
    [{ trigger: "F8", keys: ["F8", 3] }, false],
    [{ trigger: "F8", keys: [""] }, false],
    [{ keys: ["F8"] }, false],
    [{ trigger: "F8", keys: "F8" }, false],
  ])("a key of %j is %s taken", (value, taken) => {
    expect(desktopKey(value) !== null).toBe(taken);
  });

  it.each([
    ["CmdOrCtrl+Shift+U", null, ["Ctrl", "Shift", "U"], null],
    ["CmdOrCtrl+Shift+U", { trigger: "CTRL+SHIFT+u", keys: ["Ctrl", "Shift", "U"] }, ["Ctrl", "Shift", "U"], null],
    ["CmdOrCtrl+Shift+U", SUPER_D, ["Super", "D"], ["Super", "D"]],
    ["Ctrl+Alt+K", { trigger: "two-finger tap", keys: ["two-finger tap"] }, ["two-finger tap"], ["two-finger tap"]],
  ])("%s with the desktop's %j shows %j, another key %j", (chord, assigned, shown, other) => {
    expect(shownKeys(chord, assigned, false)).toEqual(shown);
    expect(otherKeyGiven(chord, assigned, false)).toEqual(other);
  });
});

// Home as the main window loads it, with a fake core behind the shell's interface.
async function startHome(core: FakeCore) {
  document.documentElement.innerHTML = BODY.replace(/^<body[^>]*>/, "").replace(/<\/body>$/, "");
  window.__ZIDIVAR__ = {
    core: { invoke: core.invoke },
    event: {
      listen: (name, handler) => {
        core.listen(name, (payload) => handler({ event: name, payload, id: 1 }));
        return Promise.resolve(() => {});
      },
    },
  };
  for (const c of ["get_stats", "get_history", "take_pending_route"]) core.answers[c] ??= c === "get_history" ? [] : null;
  vi.resetModules();
  const sync = await import("../../src/ts/shortcut-sync");
  await import("../../src/ts/navigation");
  await import("../../src/ts/home-ui");
  await settle();
  await settle();
  const keys = () => Array.from(document.querySelectorAll("#home-keys kbd"), (k) => k.textContent);
  const sentence = () => document.getElementById("home-shortcut")!.textContent;
  return { keys, sentence, sync };
}

describe("Home's shortcut line", () => {
  it.each([
    ["on X11", null, "Press Ctrl+Shift+U anywhere to dictate."],
    ["where the desktop binds the chord", { assigned: null }, "Press Ctrl+Shift+U anywhere to dictate."],
    [
      "on Wayland with nothing to bind the chord",
      WINDOW_ONLY,
      "Press Ctrl+Shift+U to dictate while a ZidiVar window has the keyboard. To dictate from any window, bind a key to ZidiVar's command: Settings shows how.",
    ],
  ])("%s", async (_where, answer, says) => {
    const core = new FakeCore();
    core.answers.get_shortcut_binding = answer;
    const home = await startHome(core);
    expect(home.sentence()).toBe(says);
  });

  it("names the user's own chord where the chord works only in ZidiVar's windows, and links to the card that shows how", async () => {
    const core = new FakeCore({ shortcut: "Ctrl+Alt+K" });
    core.answers.get_shortcut_binding = WINDOW_ONLY;
    const home = await startHome(core);
    expect(home.sentence()).toMatch(/^Press Ctrl\+Alt\+K to dictate while a ZidiVar window has the keyboard\./);
    const link = Array.from(document.querySelectorAll<HTMLElement>("#home-shortcut button")).find((b) => b.textContent === "Settings shows how");
    expect(link).toBeDefined();
    link!.click();
    expect(document.getElementById("general-page")!.hidden).toBe(false);
    expect(document.getElementById("shortcuts-card")!.classList.contains("card-flash")).toBe(true);
  });

  it("shows the key the desktop gave, follows the desktop's changes and a new chord, and falls back when the desktop takes its key away", async () => {
    const core = new FakeCore();
    core.answers.get_shortcut_binding = { assigned: SUPER_D };
    const home = await startHome(core);
    expect(home.keys()).toEqual(["Super", "D"]);
    expect(home.sentence()).toBe("Press Super+D anywhere to dictate.");

    core.emit(ASSIGNED, { trigger: "F8", keys: ["F8"] });
    expect(home.keys()).toEqual(["F8"]);

    // A new chord: Home reads the core again, which knows the desktop's key for it.
    core.record.shortcut = "Ctrl+Alt+J";
    core.answers.get_shortcut_binding = { assigned: { trigger: "Ctrl+Alt+Y", keys: ["Ctrl", "Alt", "Y"] } };
    home.sync.shortcutChanged();
    await settle();
    await settle();
    expect(home.keys()).toEqual(["Ctrl", "Alt", "Y"]);

    core.emit(ASSIGNED, null);
    expect(home.keys()).toEqual(["Ctrl", "Alt", "J"]);
  });

  it("keeps the user's chord when the core cannot say", async () => {
    const core = new FakeCore().refuse("get_shortcut_binding");
    const home = await startHome(core);
    expect(home.sentence()).toBe("Press Ctrl+Shift+U anywhere to dictate.");
  });
});

describe("the Settings shortcut card's hint", () => {
  async function openSettings(core: FakeCore) {
    const { doc, clock } = await settingsPage(core);
    return { doc, clock, hint: () => doc.getElementById("shortcut-hint")!.textContent ?? "" };
  }

  it("names the desktop's key while it differs from the chord, and only then", async () => {
    const core = new FakeCore();
    core.answers.get_shortcut_binding = { assigned: SUPER_D };
    const p = await openSettings(core);
    expect(p.hint()).toMatch(new RegExp("^" + desktopKeyHint("Super+D").replaceAll("+", "\\+")));
    expect(p.hint()).toContain("Click a shortcut, then press the keys you want");
    // The recorder keeps showing the user's own chord: it is what the desktop is asked for.
    expect(p.doc.getElementById("shortcut-btn")!.textContent).toBe("Ctrl+Shift+U");

    core.emit(ASSIGNED, { trigger: "Ctrl+Shift+U", keys: ["Ctrl", "Shift", "U"] });
    expect(p.hint()).toMatch(/^Click a shortcut/);
    core.emit(ASSIGNED, { trigger: "Meta+F8", keys: ["Super", "F8"] });
    expect(p.hint()).toBe(`${desktopKeyHint("Super+F8")} ${"Click a shortcut, then press the keys you want: at least one of Ctrl, Alt or Super and one more key, or Shift with an F key."}`);
  });

  it("lets a passing sentence stand its while, then shows the desktop's key for the new chord", async () => {
    const core = new FakeCore();
    core.answers.get_shortcut_binding = { assigned: null };
    const p = await openSettings(core);
    p.doc.getElementById("shortcut-btn")!.click();
    p.doc.body.dispatchEvent(
      new p.doc.defaultView!.KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "J", code: "KeyJ", ctrlKey: true, altKey: true }),
    );
    await settle();
    expect(p.hint()).toBe("Shortcut changed to Ctrl+Alt+J.");
    core.emit(ASSIGNED, { trigger: "Ctrl+Alt+Y", keys: ["Ctrl", "Alt", "Y"] });
    expect(p.hint()).toBe("Shortcut changed to Ctrl+Alt+J.");
    p.clock.advance(HINT_RESET_MS);
    expect(p.hint()).toMatch(new RegExp("^" + desktopKeyHint("Ctrl+Alt+Y").replaceAll("+", "\\+")));
  });
});

describe("the tour's try step", () => {
  it("asks for the key the desktop gave", async () => {
    const { doc } = mainWindow();
    const core = new FakeCore({ onboarding_seen: false });
    for (const c of ["set_onboarding_seen", "start_mic_test", "stop_mic_test"]) core.answers[c] = null;
    core.answers.get_shortcut_binding = { assigned: SUPER_D };
    const t = new OnboardingTour(doc.getElementById("onboarding") as HTMLElement, {
      invoke: core.invoke,
      listen: core.listen,
      timers: new FakeTimers(),
      mac: false,
    });
    await t.decide();
    t.showStep(3);
    const keys = () => Array.from(doc.querySelectorAll("#onboarding-keys kbd"), (k) => k.textContent);
    expect(keys()).toEqual(["Super", "D"]);
    core.emit(ASSIGNED, null);
    expect(keys()).toEqual(["Ctrl", "Shift", "U"]);
  });
});
