import { describe, expect, it } from "vitest";

import { dayKey, dayLabel } from "../../src/ts/day-label";
import { groupLabel, renderUnits, withDayHeaders } from "../../src/ts/history-groups";
import {
  deleteLabel,
  rowActions,
  rowClass,
  rowGlyph,
  rowNeedsConfirm,
  rowTone,
  type RowTone,
} from "../../src/ts/history-row";
import {
  HISTORY_WINDOW_ROWS,
  HistoryWindow,
  budgetForRepaint,
  nearEnd,
  nearTop,
  pageHidden,
  rowsThroughUnit,
  unitOfRow,
  unitsToPaint,
} from "../../src/ts/history-window";

const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo, d, h, mi).getTime();

describe("units and day headers", () => {
  it.each([
    [["A", "A", "B", "A"], [[0, 1, true], [2, 2, false], [3, 3, false]]],
    [[undefined, undefined], [[0, 0, false], [1, 1, false]]],
    [["A", null, "A"], [[0, 0, false], [1, 1, false], [2, 2, false]]],
    [[], []],
  ] as const)("keys %j group into %j", (keys, expected) => {
    expect(renderUnits(keys as (string | undefined | null)[]).map((u) => [u.start, u.end, u.grouped])).toEqual(expected);
  });

  it("puts a dictation that crosses midnight whole under the day it ended", () => {
    const rows = [at(2026, 7, 25, 23, 58), at(2026, 7, 26, 0, 1), at(2026, 7, 26, 9, 0)];
    const units = renderUnits(["s", "s", undefined]);
    const dayed = withDayHeaders(units, rows, at(2026, 7, 26, 10));
    expect(dayed.map((d) => [d.header, d.unit.start])).toEqual([
      ["Today", 2],
      [null, 0],
    ]);
  });

  it("gives the same calendar day a year apart two headers", () => {
    const rows = [at(2025, 7, 26), at(2026, 7, 26)];
    const dayed = withDayHeaders(renderUnits([undefined, undefined]), rows, at(2026, 9, 1));
    expect(dayed[0].header).not.toBeNull();
    expect(dayed[1].header).not.toBeNull();
    expect(dayed[0].header).toBe(dayed[1].header);
    expect(dayKey(rows[0])).not.toBe(dayKey(rows[1]));
  });

  it("names days from the reader's today", () => {
    const now = at(2026, 7, 26, 0, 5);
    expect(dayLabel(at(2026, 7, 26, 0, 1), now)).toBe("Today");
    expect(dayLabel(at(2026, 7, 25, 23, 59), now)).toBe("Yesterday");
    expect(dayLabel(at(2026, 7, 20), now)).not.toMatch(/Today|Yesterday/);
    expect(groupLabel(3)).toBe("One dictation · 3 segments");
  });
});

describe("row tones", () => {
  it.each([
    [{ type: "transcription" }, "transcription", "history-transcription", "●", true, "Delete this transcription", ["copy", "note", "rule", "prompt", "delete"]],
    [{ type: "transcription", unheard: true }, "unheard", "history-absence", "○", true, "Delete this transcription", ["copy", "note", "rule", "delete"]],
    [{ type: "error", severity: "notice" }, "notice", "history-absence", "○", false, "Remove this entry", ["delete"]],
    [{ type: "error", severity: "problem" }, "problem", "history-error", "!", false, "Remove this entry", ["delete"]],
    [{ type: "error" }, "problem", "history-error", "!", false, "Remove this entry", ["delete"]],
  ])("%j is %s", (row, tone, cls, glyph, confirm, label, actions) => {
    const t = rowTone(row);
    expect(t).toBe(tone);
    expect([rowClass(t as RowTone), rowGlyph(t as RowTone), rowNeedsConfirm(t as RowTone), deleteLabel(t as RowTone)]).toEqual([cls, glyph, confirm, label]);
    expect(rowActions(t as RowTone)).toEqual(actions);
  });
});

describe("the drawing window", () => {
  it.each([
    [[250, 1, 1], 200, 1],
    [[1, 1, 1], 0, 1],
    [[100, 100, 100], 200, 2],
    [[100, 99, 5], 200, 3],
    [[], 200, 0],
  ])("sizes %j with budget %i draw %i units", (sizes, rows, expected) => {
    expect(unitsToPaint(sizes, rows)).toBe(expected);
  });

  it("knows rows through a unit and the unit of a row", () => {
    expect(rowsThroughUnit([2, 3, 4], 1)).toBe(5);
    expect(rowsThroughUnit([2, 3, 4], 3)).toBeNull();
    expect(rowsThroughUnit([2, 3, 4], -1)).toBeNull();
    expect(unitOfRow([["a"], ["b", "c"]], "c")).toBe(1);
    expect(unitOfRow([["a"]], "z")).toBeNull();
  });

  it("measures the ends of the scroll and leaves unmeasurable values alone", () => {
    expect(nearEnd({ scrollTop: 400, clientHeight: 500, scrollHeight: 1500 })).toBe(true);
    expect(nearEnd({ scrollTop: 398, clientHeight: 500, scrollHeight: 1500 })).toBe(false);
    expect(nearEnd({ scrollTop: NaN, clientHeight: 500, scrollHeight: 1500 })).toBe(false);
    expect(nearTop(600)).toBe(true);
    expect(nearTop(601)).toBe(false);
    expect(nearTop(Number.NaN)).toBe(false);
    expect(budgetForRepaint(600, true, 100)).toBe(HISTORY_WINDOW_ROWS);
    expect(budgetForRepaint(600, true, 5000)).toBe(600);
    expect(budgetForRepaint(600, false, 100)).toBe(600);
  });

  it("grows by a step near the end, keeps a pinned row drawn and resets on a new query", () => {
    const w = new HistoryWindow();
    const sizes = Array.from({ length: 1000 }, () => 1);
    const ids = sizes.map((_, i) => [`r${i}`]);
    w.plan("", true, 0);
    expect(w.settle(sizes, ids, [])).toBe(200);
    expect(w.grow({ scrollTop: 0, clientHeight: 100, scrollHeight: 10_000 })).toEqual({ from: 200, to: 200 });
    expect(w.grow({ scrollTop: 9_400, clientHeight: 500, scrollHeight: 10_000 })).toEqual({ from: 200, to: 400 });
    expect(w.reveal("r700")).toEqual({ from: 400, to: 701 });
    // A fresh load far down keeps the pinned row's unit drawn.
    w.plan("", true, 9000);
    expect(w.settle(sizes, ids, [])).toBe(701);
    w.plan("word", false, 9000);
    expect(w.settle(sizes, ids, [])).toBe(200);
    expect(w.pinned).toBeNull();
    expect(w.reveal("nope")).toBeNull();
  });

  it("counts a tab page as hidden only when it is not the active one", () => {
    const el = document.createElement("section");
    el.className = "tab-page";
    expect(pageHidden(el.classList)).toBe(true);
    el.classList.add("active");
    expect(pageHidden(el.classList)).toBe(false);
    expect(pageHidden(document.createElement("div").classList)).toBe(false);
  });
});
