import { describe, expect, it } from "vitest";

import { cleanupText, type CleanupPreview } from "../../src/ts/cleanup-panel";
import {
  BULK_UNCONFIRMED,
  confirmText,
  listingOf,
  resultView,
  ruleIds,
  selectionFacts,
  summaryText,
  DAY_MS,
} from "../../src/ts/history-select";
import type { HistoryEntryView } from "../../src/ts/history-row";

const MIB = 1 << 20;
function row(id: string, audio: string | undefined, t: number, text = `text ${id}`): HistoryEntryView {
  return { type: "transcription", id, text, timestamp_ms: t, audio, session: `s-${id}` };
}

describe("selection facts, summary and the four questions", () => {
  const rows = [row("a", "c1", 1), row("b", "c2", 2), row("c", undefined, 3), row("d", "gone", 4)];
  const listed = listingOf([{ id: "c1", bytes: MIB }, { id: "c2", bytes: 2 * MIB }], true);
  const failed = listingOf([{ id: "c1", bytes: MIB }], false);

  it("counts recordings on disk, hidden rows and unknowns", () => {
    const ticked = new Set(["d", "a", "c", "gone-row"]);
    const f = selectionFacts(rows, ticked, new Set(["a", "c"]), listed);
    expect(f.ids).toEqual(["a", "c", "d"]);
    expect(summaryText(f)).toBe("3 selected · 1 recording, 1.0 MB · 1 hidden by your search");
    expect(summaryText(selectionFacts(rows, ticked, new Set(["a", "c", "d"]), failed))).toBe("3 selected · recordings unknown");
    expect(summaryText(selectionFacts(rows, new Set(), new Set(), listed))).toBe("Tick dictations to act on them");
  });

  it.each([
    ["delete", listed, "Delete 2 dictations and 1 recording (1.0 MB)?", "Delete 2"],
    ["delete", failed, "Delete 2 dictations and their recordings?", "Delete 2"],
    ["recordings", listed, "Delete 1 recording (1.0 MB) from 2 selected dictations?", "Delete 1 recording"],
    ["recordings", failed, "Delete the recordings of 2 selected dictations?", "Delete recordings"],
  ] as const)("%s with a %s listing", (action, listing, question, button) => {
    const f = selectionFacts(rows, new Set(["a", "d"]), new Set(["a", "d"]), listing);
    const t = confirmText(action, f);
    expect(t.question).toBe(question);
    expect(t.button).toBe(button);
  });

  it("says which ticked rows have no recording", () => {
    const f = selectionFacts(rows, new Set(["a", "c"]), new Set(["a", "c"]), listed);
    expect(confirmText("recordings", f).detail).toBe(
      "The text stays in History. 1 of the selected has no recording, so nothing happens to it.",
    );
  });
});

describe("rules only tick recordings the listing shows", () => {
  const now = 100 * DAY_MS;
  const rows = [
    row("old", "c1", 10 * DAY_MS),
    row("shared-old", "c2", 10 * DAY_MS),
    row("shared-new", "c2", 99 * DAY_MS),
    row("undated", "c3", 0),
    row("no-file", "gone", 1),
  ];
  const listing = listingOf([{ id: "c1", bytes: 1 }, { id: "c2", bytes: 1 }, { id: "c3", bytes: 1 }], true);
  it("older than a month keeps shared clips whole and ignores undated rows", () => {
    expect(ruleIds(30, rows, listing, now)).toEqual(["old"]);
    expect(ruleIds("recording", rows, listing, now)).toEqual(["old", "shared-old", "shared-new", "undated"]);
    expect(ruleIds(30, rows, listing, Number.NaN)).toEqual([]);
    expect(ruleIds(30, rows, { ...listing, ok: false }, now)).toBeNull();
  });
});

describe("results", () => {
  const rows = [row("a", "c1", Date.UTC(2026, 8, 29, 10, 5, 7), "x".repeat(50))];
  it("a rejected command never claims nothing was deleted", () => {
    expect(resultView("delete", null, rows, true)).toMatchObject({ tone: "warn", lines: [BULK_UNCONFIRMED] });
  });
  it("failures name their row, and a history file line warns", () => {
    const report = {
      entries_deleted: 2,
      recordings_deleted: 1,
      bytes_deleted: 3 * MIB,
      unknown_size: 1,
      failed: [{ entry_id: "a", reason: "why" }],
      history_file: "…/history.json: disk full",
    };
    const v = resultView("delete", report, rows, true);
    expect(v.tone).toBe("warn");
    expect(v.lines[0]).toBe("Deleted 2 dictations from History, and 1 recording (3.0 MB + 1 of unknown size).");
    expect(v.lines[1]).toContain("…/history.json: disk full");
    expect(v.heading).toBe("1 recording couldn't be deleted, so its dictation was kept in History:");
    expect(v.failures[0]).toMatch(/^29 Sep 2026, \d\d:\d\d:\d\d: “x{39}…”: why$/);
    const clean = resultView("recordings", { ...report, failed: [], history_file: null }, rows, true);
    expect(clean.tone).toBe("ok");
    expect(clean.lines).toEqual([
      "Deleted 1 recording (3.0 MB + 1 of unknown size). The text stays in History.",
      "Saving audio is still on for new dictations.",
    ]);
  });
});

describe("cleanupText", () => {
  const ready = (over: Partial<Extract<CleanupPreview, { state: "ready" }>>): CleanupPreview => ({
    state: "ready",
    items: [],
    bytes: 0,
    cutoff_ms: null,
    others: { count: 0, bytes: 0 },
    after_bytes: null,
    after_is_floor: false,
    left_out: { count: 0, bytes: 0 },
    ...over,
  });
  const day = Date.UTC(2026, 8, 29, 12);
  const item = { entry_id: "a", timestamp_ms: day, bytes: 100 * MIB };

  it.each([
    ["refused", { state: "refused", reason: "No." } as CleanupPreview, "all", "No.", ""],
    ["all, none", ready({}), "all", "No recordings to delete.", "Nothing would be deleted."],
    [
      "age, none, shared",
      ready({ cutoff_ms: day, left_out: { count: 2, bytes: 5 } }),
      "older_than",
      "No recordings older than 1 month.",
      "Nothing would be deleted. 2 recordings shared with a newer dictation were left out.",
    ],
    [
      "age, items",
      ready({ items: [item], bytes: 100 * MIB, cutoff_ms: day }),
      "older_than",
      "1 recording · 100 MB · 29 Sep 2026",
      "Recordings from dictations made before 29 Sep 2026. Their text stays in History.",
    ],
    [
      "size, reached",
      ready({ items: [item], bytes: 100 * MIB, after_bytes: 201 * MIB }),
      "under_size",
      "1 recording · 100 MB · 29 Sep 2026",
      "The oldest recordings, until History uses less than 250 MB. Their text stays in History. Newer recordings are kept.",
    ],
    [
      "size, floor and left out",
      ready({ after_bytes: 300 * MIB, after_is_floor: true, left_out: { count: 1, bytes: 9 } }),
      "under_size",
      "No recordings can be listed to get History under 250 MB.",
      "Nothing would be deleted. History uses at least 300 MB. ZidiVar couldn’t read how much space the transcripts take. 1 recording without a date, or shared by two entries, was left out, so History may stay above 250 MB.",
    ],
    ["size, already under", ready({ after_bytes: MIB }), "under_size", "History already uses less than 250 MB.", "Nothing would be deleted."],
  ] as const)("%s", (_what, preview, kind, big, detail) => {
    const t = cleanupText(preview, kind, "1m", "250mb");
    expect(t.big).toBe(big);
    expect(t.detail).toBe(detail);
  });

  it("names files without a History entry", () => {
    expect(cleanupText(ready({ others: { count: 1, bytes: 2048 } }), "all", "1m", "500mb").orphan).toBe(
      "1 other file in the recordings folder (2 KB) has no History entry, so it isn't included.",
    );
  });
});
