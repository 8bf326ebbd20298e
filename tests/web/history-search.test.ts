import { describe, expect, it, vi } from "vitest";

import { renderUnits } from "../../src/ts/history-groups";
import {
  EXCERPT_LEAD,
  EXCERPT_LENGTH,
  countLabel,
  excerptAround,
  filterUnits,
  findMatches,
  highlightSegments,
  historyMatches,
  isFindChord,
  noMatchesLabel,
  paintExcerpt,
  paintSegments,
  searchGroupLabel,
  SEARCH_DEBOUNCE_MS,
  wireSearchBox,
  withGroupNameMatches,
} from "../../src/ts/search";

const hit = (text: string, query: string) => findMatches(text, query).map(([start, end]) => text.slice(start, end));

// The shared matcher's folding has its table with the settings palette's
// tests; these are the cases History's words add.
describe("folding for transcripts", () => {
  it.each([
    ["straße", "straße", ["straße"]],
    ["किताब", "काताब", []],
    ["नमस्ते दुनिया", "नमस्ते", ["नमस्ते"]],
  ])("%j searched for %j marks %j", (text, query, expected) => {
    expect(hit(text, query)).toEqual(expected);
  });

  it("keeps ranges on whole characters, never inside a surrogate pair", () => {
    expect(findMatches("x😀y😀", "😀")).toEqual([
      [1, 3],
      [4, 6],
    ]);
  });
});

describe("what a history search keeps", () => {
  const rows = [
    { type: "transcription", text: "first segment about apples", session: "s" , name: "Groceries" },
    { type: "transcription", text: "second segment", session: "s" },
    { type: "error", text: "The speech model isn't loaded apples" },
    { type: "transcription", text: "plain text", name: "Apples list" },
    { type: "transcription", text: "nothing", session: "t" },
  ];

  it("searches names and texts of transcriptions, never error rows", () => {
    const found = historyMatches(rows, "apples");
    expect([...found.keys()]).toEqual([0, 3]);
    expect(found.get(3)).toEqual([]);
    expect(historyMatches(rows, "  ").size).toBe(0);
    expect(historyMatches(rows, "loaded").size).toBe(0);
  });

  it("keeps a whole grouped dictation whose name matches", () => {
    const units = renderUnits(rows.map((r) => (r as { session?: string }).session));
    const found = withGroupNameMatches(units, rows, historyMatches(rows, "grocer"), "grocer");
    expect([...found.keys()].sort()).toEqual([0, 1]);
    const kept = filterUnits(units, (i) => found.has(i));
    expect(kept.map((u) => [u.start, u.members, u.total])).toEqual([[0, [0, 1], 2]]);
    expect(searchGroupLabel(2, 2)).toBe("One dictation · 2 segments");
    const partial = filterUnits(units, (i) => historyMatches(rows, "second").has(i));
    expect(searchGroupLabel(partial[0].members.length, partial[0].total)).toBe("One dictation · 1 of 2 segments match");
  });

  it("says how many dictations match and quotes a long query cut", () => {
    expect(countLabel(1, "x")).toBe("1 dictation matches");
    expect(countLabel(3, "x")).toBe("3 dictations match");
    expect(countLabel(3, "  ")).toBe("");
    const long = "a".repeat(70);
    expect(noMatchesLabel(`  ${long} `, "transcript")).toBe(`No transcripts match “${"a".repeat(60)}…”.`);
  });
});

describe("excerpts of a long transcript", () => {
  it("start at a word about 40 units before a late match, with both cuts marked", () => {
    const words = Array.from({ length: 300 }, (_, i) => `w${i}`).join(" ");
    const text = words.slice(0, 400) + " NEEDLE " + words.slice(400);
    const start = text.indexOf("NEEDLE");
    const ex = excerptAround(text, [[start, start + 6]], EXCERPT_LEAD, EXCERPT_LENGTH);
    expect([ex.cutStart, ex.cutEnd]).toEqual([true, true]);
    const from = text.indexOf(ex.text.slice(0, 20));
    expect(from).toBeGreaterThanOrEqual(start - EXCERPT_LEAD);
    expect(text[from - 1]).toBe(" ");
    expect(ex.text.slice(ex.ranges[0][0], ex.ranges[0][1])).toBe("NEEDLE");
    const el = document.createElement("div");
    paintExcerpt(el, ex);
    expect(el.textContent!.startsWith("… ")).toBe(true);
    expect(el.textContent!.endsWith(" …")).toBe(true);
    expect(el.querySelector("mark.search-hit")!.textContent).toBe("NEEDLE");
  });

  it("turn line breaks into spaces and never split a surrogate pair", () => {
    const text = "😀".repeat(100) + "\n" + "x".repeat(30) + "hit" + "\n" + "y".repeat(200);
    const start = text.indexOf("hit");
    const ex = excerptAround(text, [[start, start + 3]], EXCERPT_LEAD, EXCERPT_LENGTH);
    expect(ex.text).not.toMatch(/\n/);
    expect(ex.text).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
    expect(ex.text.slice(ex.ranges[0][0], ex.ranges[0][1])).toBe("hit");
  });
});

describe("painting and the find chord", () => {
  it("marks matches as text, never markup", () => {
    const el = document.createElement("div");
    const text = "<b>bold</b> and bold";
    paintSegments(el, highlightSegments(text, findMatches(text, "bold")));
    expect(el.querySelectorAll("mark.search-hit").length).toBe(2);
    expect(el.querySelector("b")).toBeNull();
    expect(el.textContent).toBe(text);
  });

  it.each([
    [{ key: "f", ctrlKey: true }, false, true],
    [{ key: "F", ctrlKey: true }, false, true],
    [{ key: "f", metaKey: true }, true, true],
    [{ key: "f", metaKey: true }, false, false],
    [{ key: "f", ctrlKey: true, shiftKey: true }, false, false],
    [{ key: "f", ctrlKey: true, altKey: true }, false, false],
  ])("%j (mac %s) is the find chord: %s", (init, mac, expected) => {
    expect(isFindChord(new KeyboardEvent("keydown", init), mac)).toBe(expected);
  });
});

describe("the search box", () => {
  it("repaints once after typing settles, and Escape clears a box that holds text", () => {
    vi.useFakeTimers();
    const box = document.createElement("input");
    document.body.append(box);
    const repaint = vi.fn();
    wireSearchBox(box, repaint);
    expect([box.placeholder, box.getAttribute("aria-label"), box.spellcheck]).toEqual(["Search transcripts…", "Search transcripts", false]);
    for (const v of ["a", "ap", "app"]) {
      box.value = v;
      box.dispatchEvent(new Event("input"));
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1);
    }
    expect(repaint).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(repaint).toHaveBeenCalledTimes(1);
    const esc = new KeyboardEvent("keydown", { key: "Escape", cancelable: true, bubbles: true });
    box.dispatchEvent(esc);
    expect([box.value, esc.defaultPrevented, repaint.mock.calls.length]).toEqual(["", true, 2]);
    const again = new KeyboardEvent("keydown", { key: "Escape", cancelable: true, bubbles: true });
    box.dispatchEvent(again);
    expect([again.defaultPrevented, repaint.mock.calls.length]).toEqual([false, 2]);
    vi.useRealTimers();
  });
});
