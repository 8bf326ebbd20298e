import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ClearAllGate, clearAllStrings, normalizeTypedCount, STRIP_SECONDS } from "../../src/ts/clear-all-confirm";
import { HistoryPage, findHistoryElements, historyMetaText, NAME_GONE_TEXT } from "../../src/ts/history-page";
import type { HistoryEntryView } from "../../src/ts/history-row";
import { historyPanelView, reportedLeftOnDisk, LEFT_ON_DISK_UNSPECIFIED } from "../../src/ts/history-hint";
import { FakeTimers } from "./fake-timers";

const html = readFileSync(join(dirname(__filename), "../../src/index.html"), "utf8");
const body = html.slice(html.indexOf("<body"), html.lastIndexOf("</body>"));

type Handler = (args: Record<string, unknown>) => unknown;

// An in-memory core answering the History page's commands.
class FakeCore {
  rows: HistoryEntryView[] = [];
  notice: Record<string, unknown> | null = null;
  heard: unknown[] = [];
  calls: [string, Record<string, unknown>][] = [];
  copyFails = false;
  handlers: Record<string, Handler> = {
    get_history: () => this.rows.map((r) => ({ ...r })),
    get_pending_notice: () => this.notice,
    get_history_recordings: () => [],
    get_history_heard: () => this.heard,
    get_recordings_usage: () => ({ enabled: true, usage: { bytes: 0, count: 0, dictations: 0 } }),
    get_history_disk_warning: () => null,
    get_settings: () => ({ history_size: 200, history_unlimited: false, persist_history: true }),
    get_data_dir: () => ({ history_file: "/home/u/.local/share/in.tovu.zidivar/history.json" }),
    delete_history_entry: ({ id }) => {
      this.rows = this.rows.filter((r) => r.id !== id);
      return null;
    },
    clear_pending_notice: ({ row }) => {
      if (this.notice?.row === row) this.notice = null;
      return null;
    },
    copy_to_clipboard: () => {
      if (this.copyFails) throw new Error("no clipboard");
      return null;
    },
    set_history_entry_name: ({ id, name }) => {
      const row = this.rows.find((r) => r.id === id);
      if (!row) return { found: false };
      row.name = name as string;
      return { found: true, name };
    },
    clear_history: () => {
      this.rows = [];
      return null;
    },
  };
  install(): void {
    window.__ZIDIVAR__ = {
      core: {
        invoke: async (command, args) => {
          this.calls.push([command, args ?? {}]);
          const h = this.handlers[command];
          if (!h) throw new Error(`unknown command ${command}`);
          return h(args ?? {});
        },
      },
    };
  }
  called(command: string): [string, Record<string, unknown>][] {
    return this.calls.filter(([c]) => c === command);
  }
}

const now = Date.now();
const row = (id: string, over: Partial<HistoryEntryView> = {}): HistoryEntryView => ({
  type: "transcription",
  id,
  text: `words of ${id}`,
  timestamp_ms: now - 1000,
  ...over,
});

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

let core: FakeCore;

function openPage(shown = true): HistoryPage {
  document.body.outerHTML = body + "</body>";
  const page = document.getElementById("history-page")!;
  page.classList.toggle("active", shown);
  document.getElementById("home-page")!.classList.toggle("active", !shown);
  const p = new HistoryPage(findHistoryElements(document)!);
  p.wire();
  p.applyRetention("asking", {});
  return p;
}

const items = () => Array.from(document.querySelectorAll<HTMLElement>("#history-list .history-item"));
const itemOf = (id: string) => items().find((li) => li.dataset.entryId === id)!;
const del = (id: string) => itemOf(id).querySelector<HTMLButtonElement>(".history-delete")!;

beforeEach(() => {
  core = new FakeCore();
  core.install();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the list", () => {
  it("draws a day of transcription, unheard and error rows with their tones and actions", async () => {
    core.rows = [
      row("t1"),
      row("u1", { unheard: true }),
      row("e1", { type: "error", severity: "problem", text: "The speech model isn't loaded." }),
      row("n1", { type: "error", severity: "notice", text: "Nothing was heard." }),
    ];
    const p = openPage();
    await p.loadHistory();
    expect(document.querySelector(".history-day")!.textContent).toBe("Today");
    expect(items().map((li) => [li.dataset.entryId, li.className.replace("history-item ", "")])).toEqual([
      ["n1", "history-absence is-latest"],
      ["e1", "history-error"],
      ["u1", "history-absence"],
      ["t1", "history-transcription"],
    ]);
    expect(itemOf("u1").textContent).toContain("Not typed — no speech heard");
    expect(itemOf("t1").querySelector(".history-copy")).not.toBeNull();
    expect(itemOf("e1").querySelector(".history-copy")).toBeNull();
    expect(itemOf("e1").querySelector(".history-add-name")).toBeNull();
    expect(itemOf("n1").getAttribute("aria-current")).toBe("true");
    expect(document.getElementById("history-meta")!.textContent).toBe("4 of 200 entries");
  });

  it("groups one dictation's segments under one label, oldest first", async () => {
    core.rows = [row("a", { session: "s#1" }), row("b", { session: "s#1" }), row("c", { session: "s#2" })];
    const p = openPage();
    await p.loadHistory();
    const list = document.getElementById("history-list")!;
    expect(list.querySelector(".history-group-label")!.textContent).toContain("One dictation · 2 segments");
    expect(items().map((li) => li.dataset.entryId)).toEqual(["c", "a", "b"]);
    expect(itemOf("b").classList.contains("group-last")).toBe(true);
  });

  it("paints only the newest load when two overlap", async () => {
    const p = openPage();
    let release!: (rows: unknown) => void;
    core.handlers.get_history = () => new Promise((r) => (release = r));
    const first = p.loadHistory();
    core.handlers.get_history = () => [row("new")];
    await p.loadHistory();
    release([row("old")]);
    await first;
    expect(items().map((li) => li.dataset.entryId)).toEqual(["new"]);
  });

  it("says why when the list could not be handed over, and keeps rows it has already drawn", async () => {
    const tooLarge = "ZidiVar's answer was too large for this window to take (40 MB), so it was not shown.";
    const refuse = () => Promise.reject(tooLarge);
    const p = openPage();
    core.handlers.get_history = refuse;
    await p.loadHistory();
    const list = document.getElementById("history-list")!;
    expect(list.querySelector(".history-empty")!.textContent).toBe(tooLarge);
    expect(items()).toHaveLength(0);

    core.handlers.get_history = () => [row("a")];
    await p.loadHistory();
    core.handlers.get_history = refuse;
    await p.loadHistory();
    expect(items().map((li) => li.dataset.entryId)).toEqual(["a"]);
    expect(list.querySelector(".history-empty")).toBeNull();
  });

  describe("the line under the title, when a listing is refused", () => {
    const tooLarge = "ZidiVar's answer was too large for this window to take (40 MB), so it was not shown.";
    const unreadable = "History could not be read (os error 13).";
    const bound = { cap: 200, unlimited: false };

    it.each([
      ["rows listed", { kind: "listed", rows: 3 }, bound, "3 of 200 entries"],
      ["rows listed, no limit", { kind: "listed", rows: 3 }, { cap: 200, unlimited: true }, "3 entries — no limit"],
      ["nothing listed", { kind: "listed", rows: 0 }, bound, "last 200 entries"],
      ["refused, earlier rows shown", { kind: "refused", sentence: tooLarge, earlierRows: true }, bound, tooLarge],
      ["refused, no rows shown", { kind: "refused", sentence: tooLarge, earlierRows: false }, bound, ""],
      ["refused without a sentence", { kind: "refused", sentence: null, earlierRows: true }, bound, ""],
    ] as const)("%s", (_name, listing, shown, text) => {
      expect(historyMetaText(listing, shown)).toBe(text);
    });

    // Each step is what the core answers or what the user does; the page is
    // painted first, as at start-up, so a stale "last 200 entries" shows.
    type Step =
      | { list: HistoryEntryView[] }
      | { refuse: string }
      | { search: string }
      | "select mode"
      | "no limit switch"
      | "size field";
    const cases: [string, Step[], { meta: string; ids: string[]; empty: string | null }][] = [
      ["listing ok", [{ list: [row("a"), row("b")] }], { meta: "2 of 200 entries", ids: ["b", "a"], empty: null }],
      ["refused at once", [{ refuse: tooLarge }], { meta: "", ids: [], empty: tooLarge }],
      ["refused, then a search", [{ refuse: tooLarge }, { search: "words" }, { search: "" }], { meta: "", ids: [], empty: tooLarge }],
      ["refused, then select mode", [{ refuse: unreadable }, "select mode"], { meta: "", ids: [], empty: unreadable }],
      ["refused, then the no-limit switch", [{ refuse: tooLarge }, "no limit switch"], { meta: "", ids: [], empty: tooLarge }],
      ["refused, then a new size", [{ refuse: tooLarge }, "size field"], { meta: "", ids: [], empty: tooLarge }],
      ["refused after an empty listing", [{ list: [] }, { refuse: tooLarge }], { meta: "", ids: [], empty: tooLarge }],
      ["refused after rows", [{ list: [row("a")] }, { refuse: tooLarge }], { meta: tooLarge, ids: ["a"], empty: null }],
      [
        "refused after rows, then a search and select mode",
        [{ list: [row("a"), row("b", { text: "other" })] }, { refuse: tooLarge }, { search: "words" }, "select mode"],
        { meta: tooLarge, ids: ["a"], empty: null },
      ],
      [
        "refused after rows, then the no-limit switch",
        [{ list: [row("a")] }, { refuse: tooLarge }, "no limit switch"],
        { meta: tooLarge, ids: ["a"], empty: null },
      ],
      ["ok after a refusal", [{ refuse: tooLarge }, { list: [row("a")] }], { meta: "1 of 200 entries", ids: ["a"], empty: null }],
      ["ok and empty after a refusal", [{ list: [row("a")] }, { refuse: tooLarge }, { list: [] }], {
        meta: "last 200 entries",
        ids: [],
        empty: "No transcriptions yet — press the shortcut to dictate.",
      }],
    ];

    it.each(cases)("%s", async (_name, steps, want) => {
      core.handlers.set_history_unlimited = () => null;
      core.handlers.set_history_size = ({ size }) => size;
      const p = openPage();
      p.paintHistory(false);
      const box = document.getElementById("history-search") as HTMLInputElement;
      for (const step of steps) {
        if (step === "select mode") {
          document.getElementById("history-select")!.click();
        } else if (step === "no limit switch") {
          const toggle = document.getElementById("history-unlimited") as HTMLInputElement;
          toggle.checked = !toggle.checked;
          toggle.dispatchEvent(new Event("change"));
          await settle();
        } else if (step === "size field") {
          const size = document.getElementById("history-size") as HTMLInputElement;
          size.value = "300";
          size.dispatchEvent(new Event("change"));
          await settle();
        } else if ("search" in step) {
          box.value = step.search;
          p.paintHistory(false);
        } else if ("list" in step) {
          core.handlers.get_history = () => step.list.map((r) => ({ ...r }));
          await p.loadHistory();
        } else {
          core.handlers.get_history = () => Promise.reject(step.refuse);
          await p.loadHistory();
        }
      }
      expect(document.getElementById("history-meta")!.textContent).toBe(want.meta);
      expect(items().map((li) => li.dataset.entryId)).toEqual(want.ids);
      const empty = document.querySelector("#history-list .history-empty:not(.history-no-matches)");
      expect(empty?.textContent ?? null).toBe(want.empty);
    });
  });

  it("only marks a hidden page stale, and loads it once when shown", async () => {
    core.rows = [row("a")];
    const p = openPage(false);
    await p.loadHistory();
    await p.loadHistory();
    expect(core.called("get_history")).toHaveLength(0);
    expect(p.isStale()).toBe(true);
    document.getElementById("history-page")!.classList.add("active");
    p.onShown();
    await settle();
    expect(core.called("get_history")).toHaveLength(1);
    expect(items()).toHaveLength(1);
  });

  it("draws a window of a long list and appends more near the end without disarming", async () => {
    core.rows = Array.from({ length: 2000 }, (_, i) => row(`r${i}`));
    const p = openPage();
    await p.loadHistory();
    expect(items()).toHaveLength(200);
    del("r1999").click();
    const pane = document.querySelector<HTMLElement>(".content-pane")!;
    Object.defineProperty(pane, "scrollHeight", { value: 10_000, configurable: true });
    Object.defineProperty(pane, "clientHeight", { value: 800, configurable: true });
    pane.scrollTop = 9_000;
    p.onScroll();
    expect(items()).toHaveLength(400);
    expect(del("r1999").textContent).toBe("Delete?");
    expect(document.getElementById("history-meta")!.textContent).toBe("2000 of 200 entries");
  });

  it("lays out the first screen at once and the rest of the window a frame later, or sooner when needed", async () => {
    core.rows = Array.from({ length: 2000 }, (_, i) => row(`r${i}`));
    const p = openPage();
    const pane = document.querySelector<HTMLElement>(".content-pane")!;
    const held = () => document.querySelectorAll("#history-list > .history-later").length;
    await p.loadHistory();
    expect(items()).toHaveLength(200);
    expect(itemOf("r1999").classList.contains("history-later")).toBe(false);
    expect(itemOf("r1800").classList.contains("history-later")).toBe(true);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(() => setTimeout(r, 0), 0)));
    expect(held()).toBe(0);
    // Held back only from the top of the list, where the reader sees no row move.
    pane.scrollTop = 500;
    p.paintHistory(false);
    expect(held()).toBe(0);
    pane.scrollTop = 0;
    p.paintHistory(false);
    expect(held()).toBeGreaterThan(100);
    p.onScroll();
    expect(held()).toBe(0);
    // Shown again after a change while hidden: the old rows wait past the
    // first screen until the new ones replace them.
    const page = document.getElementById("history-page")!;
    page.classList.remove("active");
    core.rows = core.rows.slice(0, -1);
    await p.loadHistory();
    page.classList.add("active");
    p.onShown();
    expect(held()).toBeGreaterThan(100);
    expect(items()[0].dataset.entryId).toBe("r1999");
    await settle();
    expect(items()).toHaveLength(200);
    expect(items()[0].dataset.entryId).toBe("r1998");
  });

  it("shows the held rows within a quarter second when the window draws no frames", async () => {
    core.rows = Array.from({ length: 2000 }, (_, i) => row(`r${i}`));
    const p = openPage();
    const frames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await p.loadHistory();
    const held = () => document.querySelectorAll("#history-list > .history-later").length;
    expect(held()).toBeGreaterThan(100);
    vi.advanceTimersByTime(249);
    expect(held()).toBeGreaterThan(100);
    vi.advanceTimersByTime(1);
    expect(held()).toBe(0);
    frames.mockRestore();
  });
});

describe("deleting a row", () => {
  it("asks twice on transcription rows, once on error rows, and one armed row at a time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    core.rows = [row("a"), row("b"), row("e", { type: "error", text: "x" })];
    const p = openPage();
    await p.loadHistory();
    del("a").click();
    expect(del("a").textContent).toBe("Delete?");
    expect(del("a").getAttribute("aria-label")).toBe("Delete this transcription — press again to confirm");
    del("b").click();
    expect(del("a").textContent).not.toBe("Delete?");
    expect(del("b").classList.contains("is-armed")).toBe(true);
    vi.advanceTimersByTime(4000);
    expect(del("b").classList.contains("is-armed")).toBe(false);
    del("b").click();
    del("b").click();
    await vi.runOnlyPendingTimersAsync();
    expect(core.called("delete_history_entry").map(([, a]) => a.id)).toEqual(["b"]);
    del("e").click();
    await vi.runOnlyPendingTimersAsync();
    expect(core.called("delete_history_entry").map(([, a]) => a.id)).toEqual(["b", "e"]);
    expect(items().map((li) => li.dataset.entryId)).toEqual(["a"]);
  });

  it("keeps the row and says so in the hint when the core cannot be reached", async () => {
    core.rows = [row("e", { type: "error", text: "x" })];
    core.handlers.delete_history_entry = () => {
      throw new Error("gone");
    };
    const p = openPage();
    await p.loadHistory();
    del("e").click();
    await settle();
    expect(items()).toHaveLength(1);
    expect(del("e").disabled).toBe(false);
    expect(document.getElementById("history-hint")!.textContent).toContain(
      "That entry was not deleted (ZidiVar could not be reached) — it is still in the list. Try again, or use Clear all.",
    );
  });
});

describe("deleting a row with its recording", () => {
  const A = "0000000000001-00000001";
  const B = "0000000000002-00000002";
  const report = (over: Record<string, unknown> = {}) => ({
    entries_deleted: 1,
    recordings_deleted: 1,
    bytes_deleted: 10,
    unknown_size: 0,
    failed: [],
    history_file: null,
    ...over,
  });

  it.each([
    ["its own recording goes with it", [row("a", { audio: A }), row("b", { audio: B })], "delete_history_entries", { ids: ["a"] }],
    ["a recording another row still plays stays", [row("a", { audio: A }), row("b", { audio: A })], "delete_history_entry", { id: "a" }],
    ["a row without a recording", [row("a"), row("b", { audio: B })], "delete_history_entry", { id: "a" }],
  ])("%s", async (_what, rows, command, args) => {
    core.rows = rows;
    core.handlers.delete_history_entries = ({ ids }) => {
      core.rows = core.rows.filter((r) => !(ids as string[]).includes(r.id));
      return report();
    };
    const p = openPage();
    await p.loadHistory();
    const usageAsked = core.called("get_recordings_usage").length;
    del("a").click();
    del("a").click();
    await settle();
    const sent = core.calls.filter(([c]) => c === "delete_history_entry" || c === "delete_history_entries");
    expect(sent).toEqual([[command, args]]);
    expect(items().map((li) => li.dataset.entryId)).toEqual(["b"]);
    if (command === "delete_history_entries") {
      expect(core.called("get_recordings_usage").length).toBeGreaterThan(usageAsked);
    }
  });

  it("keeps a row whose recording could not be removed and says why", async () => {
    core.rows = [row("a", { audio: A })];
    core.handlers.delete_history_entries = () =>
      report({ entries_deleted: 0, recordings_deleted: 0, failed: [{ entry_id: "a", reason: "it is still being saved" }] });
    const p = openPage();
    await p.loadHistory();
    del("a").click();
    del("a").click();
    await settle();
    expect(items()).toHaveLength(1);
    expect(document.getElementById("history-hint")!.textContent).toContain(
      "That entry was not deleted (it is still being saved) — it is still in the list. Try again, or use Clear all.",
    );
  });
});

describe("naming", () => {
  it("keeps the draft through a repaint, waits for a composition and saves once", async () => {
    core.rows = [row("a")];
    const p = openPage();
    await p.loadHistory();
    itemOf("a").querySelector<HTMLButtonElement>(".history-add-name")!.click();
    await settle();
    let field = document.querySelector<HTMLInputElement>(".history-name-input")!;
    expect(document.activeElement).toBe(field);
    field.value = "Groc";
    field.dispatchEvent(new Event("input"));
    await p.loadHistory();
    field = document.querySelector<HTMLInputElement>(".history-name-input")!;
    expect(field.value).toBe("Groc");
    field.dispatchEvent(new CompositionEvent("compositionstart"));
    field.value = "Groceries";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true }));
    await settle();
    expect(core.called("set_history_entry_name")).toHaveLength(0);
    expect(document.querySelector(".history-name-input")).toBe(field);
    field.dispatchEvent(new CompositionEvent("compositionend"));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    field.dispatchEvent(new FocusEvent("blur"));
    await settle();
    expect(core.called("set_history_entry_name").map(([, a]) => a)).toEqual([{ id: "a", name: "Groceries" }]);
    expect(itemOf("a").querySelector(".history-name")!.textContent).toBe("Groceries");
    expect(itemOf("a").classList.contains("has-name")).toBe(true);
  });

  it("cuts a long name as it is typed and says when the row went meanwhile", async () => {
    core.rows = [row("a")];
    const p = openPage();
    await p.loadHistory();
    itemOf("a").querySelector<HTMLButtonElement>(".history-add-name")!.click();
    await settle();
    const field = document.querySelector<HTMLInputElement>(".history-name-input")!;
    field.value = "x".repeat(90);
    field.dispatchEvent(new Event("input"));
    expect(field.value).toHaveLength(80);
    core.rows = [];
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    expect(document.getElementById("history-hint")!.textContent).toContain(NAME_GONE_TEXT);
  });
});

describe("search through the page", () => {
  it("filters, counts, marks and offers to clear a search that found nothing", async () => {
    core.rows = [row("a", { text: "buy apples" }), row("b", { text: "call mom" }), row("e", { type: "error", text: "apples" })];
    const p = openPage();
    await p.loadHistory();
    const box = document.getElementById("history-search") as HTMLInputElement;
    box.value = "APPLES";
    p.paintHistory(false);
    expect(items().map((li) => li.dataset.entryId)).toEqual(["a"]);
    expect(itemOf("a").querySelector("mark.search-hit")!.textContent).toBe("apples");
    expect(document.getElementById("history-search-count")!.textContent).toBe("1 dictation matches");
    box.value = "pears";
    p.paintHistory(false);
    const clear = document.querySelector<HTMLButtonElement>(".history-no-matches button")!;
    expect(clear.parentElement!.textContent).toContain("No transcripts match “pears”.");
    clear.click();
    expect(box.value).toBe("");
    expect(items()).toHaveLength(3);
    expect(document.activeElement).toBe(box);
  });
});

describe("the delivery notice", () => {
  it("shows its row even when a search hides it, and goes once the row is pinpointed", async () => {
    core.rows = [row("a", { text: "the lost words" }), row("b", { text: "other" })];
    core.notice = { message: "Not typed — saved in History.", headline: "h", detail: null, fault: false, row: "a" };
    const p = openPage();
    await p.loadHistory();
    const box = document.getElementById("history-search") as HTMLInputElement;
    box.value = "other";
    p.paintHistory(false);
    const notice = document.querySelector<HTMLElement>(".history-delivery-notice")!;
    expect(notice.getAttribute("role")).toBe("note");
    expect(notice.firstChild!.textContent).toBe("Not typed — saved in History.");
    const [, show] = notice.querySelectorAll<HTMLButtonElement>(".notice-action");
    show.click();
    expect(box.value).toBe("");
    expect(document.querySelector(".history-delivery-notice")).toBeNull();
    expect(itemOf("a").classList.contains("history-pinpointed")).toBe(true);
    expect(document.activeElement).toBe(itemOf("a"));
    await settle();
    expect(core.called("clear_pending_notice").map(([, a]) => a.row)).toEqual(["a"]);
  });

  it("keeps the notice when the copy fails, and clears it when the copy works", async () => {
    core.rows = [row("a")];
    core.notice = { message: "m", headline: "h", detail: null, fault: false, row: "a" };
    core.copyFails = true;
    const p = openPage();
    await p.loadHistory();
    let copy = document.querySelector<HTMLButtonElement>(".history-delivery-notice .notice-action")!;
    copy.click();
    await settle();
    expect(document.querySelector(".history-delivery-notice .notice-status")!.textContent).toBe(
      "Couldn't copy — try the copy button on the row below.",
    );
    expect(core.called("clear_pending_notice")).toHaveLength(0);
    core.copyFails = false;
    copy = document.querySelector<HTMLButtonElement>(".history-delivery-notice .notice-action")!;
    copy.click();
    await settle();
    expect(core.notice).toBeNull();
    expect(document.querySelector(".history-delivery-notice")).toBeNull();
  });

  it("copies only what did not arrive when typing stopped part-way, else the row's words", async () => {
    for (const [notTyped, copied] of [
      ["the rest of it.", "the rest of it."],
      [null, "words of a"],
    ] as const) {
      core = new FakeCore();
      core.install();
      core.rows = [row("a", { text: "words of a" })];
      core.notice = { message: "m", headline: "h", detail: null, fault: false, row: "a", not_typed: notTyped };
      const p = openPage();
      await p.loadHistory();
      document.querySelector<HTMLButtonElement>(".history-delivery-notice .notice-action")!.click();
      await settle();
      expect(core.called("copy_to_clipboard").map(([, a]) => a.text)).toEqual([copied]);
    }
  });

  it("is not painted for an error row", async () => {
    core.rows = [row("e", { type: "error", text: "x" })];
    core.notice = { message: "m", headline: "h", detail: null, fault: false, row: "e" };
    const p = openPage();
    await p.loadHistory();
    expect(document.querySelector(".history-delivery-notice")).toBeNull();
  });
});

describe("the changes chip on the page", () => {
  it("opens one panel beside the list and closes it again", async () => {
    core.rows = [row("a", { text: "so we go" })];
    core.heard = [{ id: "a", heard: "so um we go", fillers: ["um"] }];
    const p = openPage();
    await p.loadHistory();
    const chip = itemOf("a").querySelector<HTMLButtonElement>(".changes-chip")!;
    expect(chip.textContent).toBe("1 change ▹");
    chip.click();
    const panel = document.getElementById("history-said-typed")!;
    expect(panel.hidden).toBe(false);
    expect(panel.querySelector(".chg-why")!.textContent).toBe("Tidied away");
    await p.loadHistory();
    expect(panel.querySelector(".said-typed-detail")).not.toBeNull();
    panel.querySelector<HTMLButtonElement>(".said-typed-close")!.click();
    expect(panel.hidden).toBe(true);
  });
});

describe("retention and the hint", () => {
  it.each([
    ["asking", { group: "unknown", toggleChecked: false, toggleDisabled: true, toggleIndeterminate: true, retentionNoteHidden: false, inMemoryNoteHidden: true }],
    ["unknown", { group: "unknown", toggleChecked: false, toggleDisabled: true, toggleIndeterminate: true, retentionNoteHidden: false, inMemoryNoteHidden: true }],
    ["on", { group: "on", toggleChecked: true, toggleDisabled: false, toggleIndeterminate: false, retentionNoteHidden: true, inMemoryNoteHidden: true }],
    ["off", { group: "off", toggleChecked: false, toggleDisabled: false, toggleIndeterminate: false, retentionNoteHidden: true, inMemoryNoteHidden: false }],
  ] as const)("%s", (state, expected) => {
    expect(historyPanelView(state, {})).toMatchObject(expected);
  });

  it("makes no claim about the file while the state is unknown", () => {
    const p = openPage();
    p.applyRetention("unknown", { file_not_removed: "…/history.json: denied" });
    const hint = document.getElementById("history-hint")!;
    expect(hint.querySelector(".history-file-path")).toBeNull();
    expect(hint.textContent).not.toMatch(/Saved to|In-memory only/);
    expect(hint.textContent).toContain("Your transcripts are still on disk (…/history.json: denied).");
    expect(hint.textContent).not.toContain("Clearing again may work");
    expect(hint.querySelector(".notice-action")!.textContent).toBe("Clear all");
    p.applyRetention("on", {});
    expect(hint.querySelector(".history-file-path")!.textContent).toBe("history.json");
    expect(hint.querySelector(".notice-action")).toBeNull();
  });

  it("holds the switch until the core answers, so two flips never cross", async () => {
    const answers: [(v: unknown) => void, (e: unknown) => void][] = [];
    core.handlers.set_persist_history = () =>
      new Promise((resolve, reject) => answers.push([resolve, reject]));
    const p = openPage();
    p.applyRetention("on", {});
    const toggle = document.getElementById("persist-history") as HTMLInputElement;
    toggle.checked = false;
    toggle.dispatchEvent(new Event("change"));
    await settle();
    expect(toggle.disabled).toBe(true);
    p.repaintHint();
    expect(toggle.disabled).toBe(true);
    answers[0][0]({ setting_not_saved: null, file_not_removed: null });
    await settle();
    expect(toggle.disabled).toBe(false);
    expect(toggle.checked).toBe(false);
    toggle.checked = true;
    toggle.dispatchEvent(new Event("change"));
    await settle();
    answers[1][1](new Error("ZidiVar could not finish that"));
    await settle();
    expect(toggle.disabled).toBe(false);
    expect(toggle.checked).toBe(false);
    expect(core.called("set_persist_history").map(([, a]) => a.enabled)).toEqual([false, true]);
  });

  it("reads what a deletion left behind", () => {
    expect(reportedLeftOnDisk(null)).toBeNull();
    expect(reportedLeftOnDisk("")).toBe(LEFT_ON_DISK_UNSPECIFIED);
    expect(reportedLeftOnDisk("…/history.json: busy")).toBe("…/history.json: busy");
  });
});

describe("the selection bar", () => {
  it("offers a prompt and a note for the ticked dictations, and only when one has words", async () => {
    core.rows = [row("a", { session: "run#1" }), row("b", { session: "run#2" })];
    const p = openPage();
    await p.loadHistory();
    document.getElementById("history-select")!.click();
    await settle();
    const bar = () => document.querySelector<HTMLElement>(".history-select-strip")!;
    const prompt = () => bar().querySelector<HTMLButtonElement>(".history-bar-prompt")!;
    const note = () => bar().querySelector<HTMLElement>(".history-bar-save-note button")! as HTMLButtonElement;
    expect(prompt().textContent).toBe("With a prompt ▾");
    expect(note().textContent).toBe("Save as note ▾");
    expect(prompt().disabled).toBe(true);
    const box = itemOf("a").querySelector<HTMLInputElement>("input[type=checkbox]")!;
    box.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(prompt().disabled).toBe(false);
    expect(note().disabled).toBe(false);
  });
});

describe("Clear all", () => {
  const host = () => {
    document.body.innerHTML = `<header id="h">head</header><div id="strip"></div><div id="dialog"></div>`;
    return {
      doc: document,
      header: document.getElementById("h")!,
      stripMount: document.getElementById("strip")!,
      dialogMount: document.getElementById("dialog")!,
    };
  };
  const facts = { entries: 20412, recordings: { count: 3, bytes: 5 * 1024 * 1024, dictations: 2 }, hiddenBySearch: false };

  it("words its question from the facts", () => {
    expect(clearAllStrings(facts).question).toBe("Delete 20,412 transcripts and 3 recordings from 2 dictations (5.0 MB)?");
    expect(clearAllStrings({ ...facts, recordings: "unknown" }).question).toBe("Delete 20,412 transcripts and your saved recordings?");
    expect(clearAllStrings({ ...facts, entries: 1, recordings: { count: 0, bytes: 0, dictations: 0 } }).question).toBe("Delete 1 transcript?");
    const hidden = clearAllStrings({ ...facts, hiddenBySearch: true });
    expect(hidden.detail).toBe("This deletes all 20,412 transcripts, including those hidden by your search. Text, audio and history.json — this can't be undone.");
    expect(hidden.list).toEqual(["20,412 transcripts", "3 saved recordings from 2 dictations (5.0 MB)", "the history.json file on disk"]);
    expect(clearAllStrings({ ...facts, recordings: "unknown" }).list[1]).toBe("your saved recordings — ZidiVar couldn't determine how many");
    expect(clearAllStrings(facts).typeLabel).toBe("Type 20,412 — the number of entries — to confirm:");
  });

  it("asks without a number when no count is known", () => {
    const uncounted = { ...facts, entries: null };
    expect(clearAllStrings(uncounted).question).toBe("Delete all your transcripts and 3 recordings from 2 dictations (5.0 MB)?");
    expect(clearAllStrings({ ...uncounted, recordings: "unknown" }).question).toBe("Delete all your transcripts and your saved recordings?");
    const hidden = clearAllStrings({ ...uncounted, recordings: "unknown", hiddenBySearch: true });
    expect(hidden.detail).toBe("This deletes all your transcripts, including those hidden by your search. Text, audio and history.json — this can't be undone.");
    expect(hidden.list[0]).toBe("all your transcripts — ZidiVar couldn't count them");
    expect(hidden.typeLabel).toBe("Type delete to confirm:");
    for (const s of Object.values(hidden).flat()) expect(s).not.toMatch(/\d/);
  });

  // The count the question quotes is the listing's own, and after a refused
  // listing (a History too large for one answer) there is none: the rows
  // still drawn are an earlier listing's.
  it.each([
    ["listed", [[row("a"), row("b")]], "Delete 2 transcripts and your saved recordings?", "2"],
    ["refused with none drawn", ["refused"], "Delete all your transcripts and your saved recordings?", "delete"],
    ["refused after two rows", [[row("a"), row("b")], "refused"], "Delete all your transcripts and your saved recordings?", "Delete"],
    ["listed again after a refusal", [[row("a")], "refused", [row("a"), row("b"), row("c")]], "Delete 3 transcripts and your saved recordings?", "3"],
  ] as const)("%s: the question and the word to type are true", async (_, listings, question, typed) => {
    const tooLarge = "ZidiVar's answer was too large for this window to take (40 MB), so it was not shown.";
    const p = openPage();
    for (const listing of listings) {
      core.handlers.get_history = listing === "refused" ? () => Promise.reject(tooLarge) : () => listing.map((r) => ({ ...r }));
      await p.loadHistory();
    }
    await settle();
    document.getElementById("history-clear-all")!.click();
    expect(document.querySelector(".history-clear-strip .q")!.firstChild!.textContent).toBe(question);
    document.querySelector<HTMLButtonElement>(".history-clear-strip .btn-danger")!.click();
    const field = document.getElementById("clear-all-typed") as HTMLInputElement;
    const del = document.querySelector<HTMLButtonElement>(".clear-all-dialog .btn-danger")!;
    for (const wrong of ["1", "2", "0"].filter((w) => w !== typed)) {
      field.value = wrong;
      field.dispatchEvent(new Event("input"));
      expect(del.disabled).toBe(true);
    }
    field.value = typed;
    field.dispatchEvent(new Event("input"));
    expect(del.disabled).toBe(false);
    del.click();
    await settle();
    expect(core.called("clear_history")).toHaveLength(1);
  });

  it("closes a question already up when the next listing is refused", async () => {
    core.rows = [row("a")];
    const p = openPage();
    await p.loadHistory();
    document.getElementById("history-clear-all")!.click();
    expect(p.gateStage).toBe("strip");
    core.handlers.get_history = () => Promise.reject("refused");
    await p.loadHistory();
    expect(p.gateStage).toBe("closed");
    expect(document.getElementById("history-header")!.hidden).toBe(false);
  });

  it.each([
    ["20412", true],
    ["20,412", true],
    ["20 412", true],
    [" 20412 ", true],
    ["20413", false],
    ["2041", false],
  ])("typing %j unlocks Delete: %s", (typed, unlocks) => {
    expect(normalizeTypedCount(typed) === "20412").toBe(unlocks);
    const clock = new FakeTimers();
    const gate = new ClearAllGate(clock);
    const confirm = vi.fn();
    gate.open(host(), facts, confirm);
    document.querySelector<HTMLButtonElement>("#strip .btn-danger")!.click();
    const field = document.getElementById("clear-all-typed") as HTMLInputElement;
    field.value = typed;
    field.dispatchEvent(new Event("input"));
    const del = document.querySelector<HTMLButtonElement>("#dialog .btn-danger")!;
    expect(del.disabled).toBe(!unlocks);
    del.disabled = false; // its own press checks again
    del.click();
    expect(confirm).toHaveBeenCalledTimes(unlocks ? 1 : 0);
  });

  it("withdraws the strip after 8 seconds and spends the gate on every way out", () => {
    const clock = new FakeTimers();
    const gate = new ClearAllGate(clock);
    const h = host();
    const confirm = vi.fn();
    gate.open(h, facts, confirm);
    expect(h.header.hidden).toBe(true);
    expect(document.querySelector(".clear-all-countdown")!.textContent).toBe("8s");
    const stale = document.querySelector<HTMLButtonElement>("#strip .btn-danger")!;
    clock.advance((STRIP_SECONDS - 1) * 1000);
    expect(document.querySelector(".clear-all-countdown")!.textContent).toBe("1s");
    clock.advance(1000);
    expect(gate.stage).toBe("closed");
    expect(h.header.hidden).toBe(false);
    stale.click();
    expect(document.getElementById("clear-all-typed")).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
  });

  it("closes when the list repaints, deleting nothing", async () => {
    core.rows = [row("a")];
    const p = openPage();
    await p.loadHistory();
    document.getElementById("history-clear-all")!.click();
    expect(p.gateStage).toBe("strip");
    document.querySelector<HTMLButtonElement>(".history-clear-strip .btn-danger")!.click();
    expect(p.gateStage).toBe("dialog");
    core.rows.push(row("b"));
    await p.loadHistory();
    expect(p.gateStage).toBe("closed");
    expect(document.getElementById("clear-all-typed")).toBeNull();
    expect(document.getElementById("history-header")!.hidden).toBe(false);
    expect(core.called("clear_history")).toHaveLength(0);
  });

  it("clears after both stages and reloads the list", async () => {
    core.rows = [row("a"), row("b")];
    const p = openPage();
    await p.loadHistory();
    document.getElementById("history-clear-all")!.click();
    document.querySelector<HTMLButtonElement>(".history-clear-strip .btn-danger")!.click();
    const field = document.getElementById("clear-all-typed") as HTMLInputElement;
    field.value = "2";
    field.dispatchEvent(new Event("input"));
    document.querySelector<HTMLButtonElement>(".clear-all-dialog .btn-danger")!.click();
    await settle();
    expect(core.called("clear_history")).toHaveLength(1);
    expect(document.querySelector("#history-list .history-empty")!.textContent).toBe(
      "No transcriptions yet — press the shortcut to dictate.",
    );
  });
});
