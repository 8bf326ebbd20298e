import { describe, expect, it } from "vitest";

import {
  CONTAINMENT_NOTICE,
  READ_FAILED_NOTICE,
  editorStatus,
  fmtDatePart,
  fmtTimePart,
  fmtUpdated,
  listHealth,
  listNotices,
  matchesSearch,
  previewOf,
  sortedNotes,
  type ListedNote,
} from "../../src/ts/note-list";
import { readFailedFromListing } from "../../src/ts/rorover-read-failed";

const SEC = 1000;
const MIN = 60 * SEC;
const HR = 60 * MIN;
const DAY = 24 * HR;

describe("which listings count as unreadable", () => {
  it.each([
    ["nothing at all", undefined, true],
    ["null", null, true],
    ["a text", "ready", true],
    ["notes that are no list", { notes: {}, status: "ready" }, true],
    ["a failed read", { notes: [], status: "read_failed" }, true],
    ["an empty ready folder", { notes: [], status: "ready" }, false],
    ["the start-up read still running", { notes: [], status: "not_yet_loaded" }, false],
  ])("%s", (_name, listing, failed) => {
    expect(readFailedFromListing(listing)).toBe(failed);
  });
});

describe("the notices above a list", () => {
  it("says every problem in order, and nothing when all is well", () => {
    const rows = listNotices({ readFailed: true, containmentChecked: false, skippedCount: 3 });
    expect(rows).toHaveLength(3);
    expect(rows[0]).toBe(READ_FAILED_NOTICE);
    expect(rows[1]).toBe(CONTAINMENT_NOTICE);
    expect(rows[2].startsWith("3 files in your notes folder aren't shown here")).toBe(true);
    expect(listNotices({ readFailed: false, containmentChecked: true, skippedCount: 0 })).toEqual([]);
    expect(listNotices({ readFailed: false, containmentChecked: true, skippedCount: 1 })[0]).toMatch(
      /^1 file in your notes folder isn't shown here/,
    );
  });

  it("reads a listing of an older build that lacks keys as checked and complete", () => {
    expect(listHealth({ notes: [] }, false)).toEqual({ readFailed: false, containmentChecked: true, skippedCount: 0 });
    expect(listHealth({ containment_checked: false, skipped: 2 }, true)).toEqual({
      readFailed: true,
      containmentChecked: false,
      skippedCount: 2,
    });
  });
});

describe("the order of a list", () => {
  const n = (id: string, updated_ms: number, pinned?: boolean): ListedNote => ({
    id,
    title: id,
    body: "",
    updated_ms,
    ...(pinned === undefined ? {} : { pinned }),
  });

  it("puts pins first, then the newest, keeping the folder's order for ties", () => {
    const notes = [n("a", 5), n("b", 5), n("old-pin", 1, true), n("new", 9), n("no-flag", 9)];
    const before = notes.map((x) => x.id);
    expect(sortedNotes(notes).map((x) => x.id)).toEqual(["old-pin", "new", "no-flag", "a", "b"]);
    expect(notes.map((x) => x.id)).toEqual(before);
  });
});

describe("search and preview", () => {
  const note = (title: string, body: string): ListedNote => ({ id: "x", title, body, updated_ms: 0 });

  it("matches title or body without regard to case or accents", () => {
    expect(matchesSearch(note("Café plans", ""), "  CAFE ")).toBe(true);
    expect(matchesSearch(note("", "the résumé draft"), "resume")).toBe(true);
    expect(matchesSearch(note("Groceries", "milk"), "bread")).toBe(false);
    expect(matchesSearch(note("Groceries", "milk"), "   ")).toBe(true);
  });

  it.each([
    ["a title with the first line as snippet", "Plan", "  step one\nstep two", "Plan", "step one"],
    ["no title: the first line titles the row", "", "  First line\nSecond", "First line", null],
    ["nothing at all", "  ", " \n ", "Untitled note", null],
  ])("%s", (_name, title, body, shown, snippet) => {
    expect(previewOf(note(title, body))).toEqual({ title: shown, snippet });
  });
});

describe("age labels", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  it.each([
    [44 * SEC, "just now"],
    [45 * SEC, "1 min ago"],
    [30 * MIN, "30 min ago"],
    [89 * MIN, "1 hr ago"],
    [5 * HR, "5 hrs ago"],
    [30 * HR, "yesterday"],
    [36 * HR, "2 days ago"],
    [6.6 * DAY, "1 week ago"],
    [29 * DAY, "4 weeks ago"],
    [30 * DAY, "1 month ago"],
    [364 * DAY, "12 months ago"],
    [365 * DAY, "1 year ago"],
    [3 * 365 * DAY, "3 years ago"],
    [-5 * MIN, "just now"],
  ])("%d ms old reads %s", (age, label) => {
    expect(fmtUpdated(now - age, now)).toBe(label);
  });

  it("claims Saved only for a write this window made", () => {
    expect(editorStatus(false, now, now)).toBe("");
    expect(editorStatus(true, now - 2 * MIN, now)).toBe("Saved · 2 min ago");
  });

  it("names today, yesterday and other years, and never the text of an invalid date", () => {
    const local = new Date(2026, 5, 15, 18, 30).getTime();
    expect(fmtDatePart(new Date(2026, 5, 15, 8, 0).getTime(), local)).toBe("Today");
    expect(fmtDatePart(new Date(2026, 5, 14, 22, 0).getTime(), local)).toBe("Yesterday");
    expect(fmtDatePart(new Date(2024, 1, 3).getTime(), local)).toMatch(/2024/);
    expect(fmtDatePart(new Date(2026, 1, 3).getTime(), local)).not.toMatch(/2026/);
    expect(fmtDatePart(Number.NaN, local)).toBe("");
    expect(fmtTimePart(Number.NaN)).toBe("");
    expect(fmtTimePart(local)).toMatch(/30/);
  });
});
