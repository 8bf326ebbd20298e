import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { COPIED_TEXT, NOT_COPIED_TEXT } from "../../src/ts/copy-feedback";
import { bindingAdvice, swayChord } from "../../src/ts/shortcut-binding";
import { FakeCore, settingsPage, settle } from "./main-window";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const COMMAND = "/opt/zidivar/zidivar --toggle";

describe("the advice for binding the command", () => {
  it.each([
    ["gnome", /Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts/, COMMAND],
    ["kde", /System Settings → Shortcuts → Add New → Command or Script/, COMMAND],
    ["sway", /sway configuration/, `bindsym Ctrl+Shift+u exec ${COMMAND}`],
    ["hyprland", /your desktop's keyboard settings/, COMMAND],
  ])("on %s it names the desktop's own place and the text to copy", (desktop, place, copy) => {
    const advice = bindingAdvice({ desktop, command: COMMAND }, "CmdOrCtrl+Shift+U");
    expect(advice?.text).toMatch(/^On this Wayland desktop your shortcut works only while/);
    expect(advice?.text).toMatch(place);
    expect(advice?.copy).toBe(copy);
  });

  it.each([[null], [undefined], ["gnome"], [{ desktop: "gnome" }], [{ desktop: "gnome", command: "" }], [{ desktop: "gnome", command: 7 }]])(
    "an answer without a command (%j) gives none: the chord itself works there",
    (answer) => {
      expect(bindingAdvice(answer, "CmdOrCtrl+Shift+U")).toBeNull();
    },
  );

  it.each([
    ["CmdOrCtrl+Shift+U", "Ctrl+Shift+u"],
    ["Ctrl+Alt+Super+K", "Ctrl+Mod1+Mod4+k"],
    ["Shift+F9", "Shift+F9"],
    ["Alt+Space", "Mod1+space"],
  ])("sway's line names %s as %s", (chord, sway) => {
    expect(swayChord(chord)).toBe(sway);
  });
});

async function openPage(core: FakeCore) {
  const { doc, clock } = await settingsPage(core);
  const el = (id: string) => doc.getElementById(id) as HTMLElement;
  return { doc, clock, el };
}

describe("the Settings shortcut card on a desktop without a shortcut of its own", () => {
  it("stays as it is where the chord works everywhere, or the core cannot say", async () => {
    for (const core of [new FakeCore(), new FakeCore().refuse("get_shortcut_binding")]) {
      core.answers.get_shortcut_binding = null;
      const p = await openPage(core);
      expect(p.el("shortcut-binding").hidden).toBe(true);
      expect(p.el("shortcut-btn").textContent).toBe("Ctrl+Shift+U");
    }
  });

  it("says how to bind the command on GNOME and copies exactly the command", async () => {
    const core = new FakeCore();
    core.answers.get_shortcut_binding = { desktop: "gnome", command: COMMAND };
    core.answers.copy_to_clipboard = null;
    const p = await openPage(core);
    expect(p.el("shortcut-binding").hidden).toBe(false);
    expect(p.el("shortcut-binding-text").textContent).toContain("Custom Shortcuts");
    expect(p.el("shortcut-binding-command").textContent).toBe(COMMAND);
    p.el("shortcut-binding-copy").click();
    await settle();
    expect(core.sent("copy_to_clipboard")).toEqual([{ text: COMMAND }]);
    expect(p.el("shortcut-binding").querySelector(".copy-feedback")?.textContent).toBe(COPIED_TEXT);
  });

  it("a copy the core refuses says so beside the button", async () => {
    const core = new FakeCore().refuse("copy_to_clipboard");
    core.answers.get_shortcut_binding = { desktop: "kde", command: COMMAND };
    const p = await openPage(core);
    p.el("shortcut-binding-copy").click();
    await settle();
    expect(p.el("shortcut-binding").querySelector(".copy-feedback")?.textContent).toBe(NOT_COPIED_TEXT);
  });

  it("on sway the line to copy names the stored chord, and follows a newly recorded one", async () => {
    const core = new FakeCore({ shortcut: "Ctrl+Alt+K" });
    core.answers.get_shortcut_binding = { desktop: "sway", command: COMMAND };
    const p = await openPage(core);
    expect(p.el("shortcut-binding-command").textContent).toBe(`bindsym Ctrl+Mod1+k exec ${COMMAND}`);
    p.el("shortcut-btn").click();
    p.doc.body.dispatchEvent(
      new p.doc.defaultView!.KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "J", code: "KeyJ", ctrlKey: true, shiftKey: true }),
    );
    await settle();
    expect(core.sent("set_shortcut")).toEqual([{ combo: "Ctrl+Shift+J" }]);
    expect(p.el("shortcut-binding-command").textContent).toBe(`bindsym Ctrl+Shift+j exec ${COMMAND}`);
  });
});
