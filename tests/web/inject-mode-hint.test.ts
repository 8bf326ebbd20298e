import { describe, expect, it } from "vitest";

import { INJECT_MODE_HINTS, injectModeHint, paintInjectModeHint } from "../../src/ts/inject-mode-hint";

describe("the injection method's hint", () => {
  it.each([
    ["type", INJECT_MODE_HINTS.type],
    ["paste", INJECT_MODE_HINTS.paste],
    ["", null],
    ["Paste", null],
    ["toString", null],
    ["constructor", null],
  ])("%j gives its own description or none", (value, expected) => {
    expect(injectModeHint(value)).toBe(expected);
  });

  it("is hidden for an unknown method and shown again for a known one", () => {
    const hint = document.createElement("p");
    paintInjectModeHint("a word from a newer build", hint);
    expect(hint.hidden).toBe(true);
    expect(hint.textContent).toBe("");
    paintInjectModeHint("type", hint);
    expect(hint.hidden).toBe(false);
    expect(hint.textContent).toBe(INJECT_MODE_HINTS.type);
  });

  it("promises nothing this platform does not do", () => {
    expect(INJECT_MODE_HINTS.paste).not.toMatch(/Win\+V|Windows|cloud/);
    expect(INJECT_MODE_HINTS.paste).toContain("two seconds after the last paste");
  });
});
