import { describe, expect, it } from "vitest";

import { APP_DETECT_NOTE, paintAppDetectNote } from "../../src/ts/app-detect-note";

describe("the note under the no-punctuation programs", () => {
  it.each([
    [{ can_detect: false }, true],
    [{ can_detect: true }, false],
    [null, false],
  ])("for %j is shown: %s", (choices, shown) => {
    const note = document.createElement("p");
    paintAppDetectNote(choices, note);
    expect(note.hidden).toBe(!shown);
    expect(note.textContent).toBe(shown ? APP_DETECT_NOTE : "");
  });

  it("says what is true on this desktop", () => {
    expect(APP_DETECT_NOTE).not.toMatch(/Windows|Mac/);
    expect(APP_DETECT_NOTE).toContain("changes nothing");
  });
});
