import { describe, expect, it } from "vitest";

import { CAPTION_DRAW_MAX, captionToShow, liveCaptionSlot, newerCaption } from "../../src/ts/live-caption";
import { FakeShell, mountOverlay, result, session } from "./pill-page";

const cap = (sessionId: number, revision: number, text: string) => ({ sessionId, revision, text });

describe("live caption: which caption is held", () => {
  it("keeps the newest session's newest revision and ignores malformed payloads", () => {
    const held = cap(5, 2, "two");
    const cases: Array<[unknown, ReturnType<typeof cap> | null]> = [
      [cap(5, 3, "three"), cap(5, 3, "three")],
      [cap(5, 1, "late"), held],
      [cap(5, 2, "same revision"), held],
      [cap(6, 1, "next session"), cap(6, 1, "next session")],
      [cap(4, 9, "older session"), held],
      [{ sessionId: 5, revision: "3", text: "x" }, held],
      [{ sessionId: 5, revision: 3 }, held],
      [null, held],
      ["text", held],
    ];
    for (const [incoming, expected] of cases) expect(newerCaption(held, incoming)).toEqual(expected);
    expect(newerCaption(null, cap(1, 1, "first"))).toEqual(cap(1, 1, "first"));
  });

  it("cuts an overlong text to its last code units", () => {
    const long = "a".repeat(50) + "b".repeat(CAPTION_DRAW_MAX);
    expect(newerCaption(null, cap(1, 1, long))?.text).toBe("b".repeat(CAPTION_DRAW_MAX));
  });
});

describe("live caption: what is shown", () => {
  it("shows the held text only over its own session while the microphone is open", () => {
    const held = cap(7, 1, "hello");
    expect(captionToShow(7, "listening", held)).toBe("hello");
    expect(captionToShow(7, "holding", held)).toBe("hello");
    expect(captionToShow(7, "transcribing", held)).toBe("");
    expect(captionToShow(8, "listening", held)).toBe("");
    expect(captionToShow(null, "listening", held)).toBe("");
    expect(captionToShow(7, null, held)).toBe("");
    expect(captionToShow(7, "listening", null)).toBe("");
  });

  it("draws the caption on the pill page and takes it down when the session moves on", async () => {
    const h = mountOverlay({ fake: new FakeShell().answer("sync_pill", () => session(0)), caption: liveCaptionSlot() });
    await h.page.booted;
    h.fake.emit("zidivar://live-caption", cap(7, 1, "hello"));
    expect(h.el("caption").dataset.on).toBe("true");
    expect(h.el("caption-text").textContent).toBe("hello");
    h.fake.emit("zidivar://live-caption", cap(7, 2, "hello world"));
    h.fake.emit("zidivar://live-caption", cap(7, 1, "stale"));
    expect(h.el("caption-text").textContent).toBe("hello world");

    h.page.applySnapshot(session(1, { session_id: 7, phase: "transcribing" }));
    expect(h.el("caption").dataset.on).toBe("false");
    h.page.applySnapshot(result(2, { session_id: 7 }));
    expect(h.el("caption-text").textContent).toBe("");

    h.fake.emit("zidivar://live-caption", cap(7, 3, ""));
    expect(h.el("caption").dataset.on).toBe("false");
  });
});
