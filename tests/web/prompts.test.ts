import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { HistoryPage, findHistoryElements } from "../../src/ts/history-page";
import { selectionPromptButton, selectionScope, NOT_TYPED_TEXT } from "../../src/ts/history-ai";
import { HistoryReplies } from "../../src/ts/history-reply";
import type { HistoryEntryView } from "../../src/ts/history-row";
import { barMenuItems, barResultLines, selectionSaveNoteButton } from "../../src/ts/history-save-note";
import { copyNoteWithPrompt, countWords } from "../../src/ts/prompt-export";
import { closePromptMenu, openPromptMenu, placeMenu } from "../../src/ts/prompt-menu";
import { charCount, copyName, draftProblem, moveBy, moveTo, newPromptId, type PromptLibrary } from "../../src/ts/prompts";
import { initPromptsCard, setAsideLine } from "../../src/ts/prompts-ui";

const html = readFileSync(join(dirname(__filename), "../../src/index.html"), "utf8");
const body = html.slice(html.indexOf("<body"), html.lastIndexOf("</body>"));

const BUILTINS = [
  { id: "builtin:summarize", name: "Summarize", body: "S {{note}}", builtin: true },
  { id: "builtin:action-items", name: "Action items", body: "A {{note}}", builtin: true },
  { id: "builtin:clean-up", name: "Clean up my writing", body: "C {{note}}", builtin: true },
  { id: "builtin:email", name: "Draft an email", body: "E {{note}}", builtin: true },
];

function library(over: Partial<PromptLibrary> = {}): PromptLibrary {
  return {
    prompts: BUILTINS.map((p) => ({ ...p })),
    default_id: "builtin:summarize",
    placeholder: "{{note}}",
    limits: { max_prompts: 50, max_name_chars: 80, max_body_chars: 8000 },
    set_aside: 0,
    ...over,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

// An in-memory core that keeps a prompt library the way the real one answers.
class FakeCore {
  custom: { id: string; name: string; body: string }[] = [];
  defaultId: string | null = null;
  order: string[] = [];
  refuseOrder = false;
  rows: HistoryEntryView[] = [];
  copied: string[] = [];
  noteTitles = new Map<string, number>();
  saveFails = false;
  calls: [string, Record<string, unknown>][] = [];
  view(): PromptLibrary {
    const natural = [...BUILTINS, ...this.custom.map((p) => ({ ...p, builtin: false }))];
    const placed = this.order.map((id) => natural.find((p) => p.id === id)!).filter(Boolean);
    const rest = natural.filter((p) => !placed.includes(p));
    const ids = natural.map((p) => p.id);
    return library({
      prompts: [...placed, ...rest],
      default_id: this.defaultId && ids.includes(this.defaultId) ? this.defaultId : "builtin:summarize",
    });
  }
  handlers: Record<string, Handler> = {
    get_prompts: () => this.view(),
    set_prompts: ({ custom, defaultId }) => {
      this.custom = custom as typeof this.custom;
      this.defaultId = defaultId as string | null;
      return this.view();
    },
    set_prompt_order: ({ order }) => {
      if (this.refuseOrder) throw "refused";
      this.order = order as string[];
      return this.view();
    },
    reset_prompts: () => {
      this.custom = [];
      this.defaultId = null;
      this.order = [];
      return this.view();
    },
    open_prompts_page: () => null,
    render_history_prompt: ({ ids, promptId }) => {
      const rows = this.rows.filter((r) => (ids as string[]).includes(r.id));
      if (rows.length !== (ids as string[]).length) throw "Some of those dictations are no longer in History, so nothing was sent. Try again from the list.";
      const p = this.view().prompts.find((x) => x.id === promptId)!;
      return { name: p.name, text: `${p.name}: ${rows.map((r) => r.text).join("\n\n")}` };
    },
    copy_to_clipboard: ({ text }) => {
      this.copied.push(text as string);
      return null;
    },
    save_history_as_notes: ({ ids }) => {
      if (this.saveFails) return { saved: [], failed_rows: ids, failed: 1, left_out: 0 };
      const base = "Saved words";
      const n = (this.noteTitles.get(base) ?? 0) + 1;
      this.noteTitles.set(base, n);
      return { saved: [{ id: `note-${n}`, title: n === 1 ? base : `${base} ${n}`, rows: ids }], failed_rows: [], failed: 0, left_out: 0 };
    },
    get_history: () => this.rows,
    get_pending_notice: () => null,
    get_history_recordings: () => [],
    get_history_heard: () => [],
    get_recordings_usage: () => ({ enabled: true, usage: { bytes: 0, count: 0, dictations: 0 } }),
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
  called(command: string) {
    return this.calls.filter(([c]) => c === command);
  }
}

async function settle(): Promise<void> {
  for (let i = 0; i < 40; i += 1) await Promise.resolve();
}

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  core.install();
  document.body.outerHTML = body + "</body>";
});
afterEach(() => {
  closePromptMenu();
  vi.useRealTimers();
});

describe("the draft check and the pure helpers", () => {
  it("finds the first thing wrong with a draft, as the core would", () => {
    const lib = library({ prompts: [...BUILTINS, { id: "mine", name: "Mine", body: "x", builtin: false }] });
    const emoji = "😀";
    const cases: [string, string, string | null, string | null][] = [
      ["  ", "b", null, "Give the prompt a name."],
      ["a\nb", "b", null, "Keep the name on one line."],
      [emoji + "a".repeat(80), "b", null, "Keep the name to 80 characters or fewer."],
      [emoji + "a".repeat(79), "b", null, null],
      [" summarize ", "b", null, "Another prompt already has that name."],
      ["MINE", "b", "mine", null],
      ["New", "  \n", null, "Write the prompt before saving it."],
      ["New", "x".repeat(8001), null, "Keep the prompt to 8,000 characters or fewer."],
    ];
    for (const [name, text, editing, problem] of cases) expect(draftProblem(name, text, lib, editing), name).toBe(problem);
    const full = library({ prompts: [...BUILTINS, ...Array.from({ length: 50 }, (_, i) => ({ id: `p${i}`, name: `P${i}`, body: "x", builtin: false }))] });
    expect(draftProblem("New", "x", full, null)).toBe("You can keep up to 50 prompts of your own.");
    expect(draftProblem("New", "x", full, "p1")).toBeNull();
    expect(charCount(emoji + "ab")).toBe(3);
  });

  it("names copies past the taken ones, moves ids, and makes ids the core accepts", () => {
    const lib = library({
      prompts: [...BUILTINS, { id: "a", name: "summarize (copy)", body: "x", builtin: false }, { id: "b", name: "Summarize (Copy 2)", body: "x", builtin: false }],
    });
    expect(copyName(" Summarize ", lib)).toBe("Summarize (copy 3)");
    expect(moveBy(["a", "b", "c"], "a", -1)).toBeNull();
    expect(moveBy(["a", "b", "c"], "zz", 1)).toBeNull();
    expect(moveBy(["a", "b", "c"], "a", 1)).toEqual(["b", "a", "c"]);
    expect(moveTo(["a", "b", "c"], 2, 0)).toEqual(["c", "a", "b"]);
    expect(newPromptId()).toMatch(/^p-[A-Za-z0-9-]+$/);
    expect(countWords("  one\ttwo \n three ")).toBe(3);
    expect(countWords("   ")).toBe(0);
  });

  it("words the set-aside line for one and for many", () => {
    expect(setAsideLine(1)).toBe(
      'One prompt in your settings file couldn\'t be used — probably edited by hand — so ZidiVar set it aside. It is still in the file, unchanged. "Reset to built-in prompts" removes it.',
    );
    expect(setAsideLine(3)).toContain("3 prompts in your settings file");
    expect(setAsideLine(3)).toContain("set them aside. They are still");
  });
});

describe("the Prompts card", () => {
  const rows = () => Array.from(document.querySelectorAll<HTMLElement>("#prompts-list .prompt-row"));
  const names = () => rows().map((r) => r.querySelector(".prompt-name")!.textContent);
  const status = () => document.getElementById("prompts-status")!.textContent;
  const rowOf = (name: string) => rows().find((r) => r.querySelector(".prompt-name")!.textContent === name)!;

  it("groups the counter's thousands even where the system's own locale groups none", async () => {
    // A web view started under LANG=C formats numbers the POSIX way: "8000".
    const own = Number.prototype.toLocaleString;
    const posix = vi.spyOn(Number.prototype, "toLocaleString").mockImplementation(function (
      this: number,
      locales?: Intl.LocalesArgument,
      options?: Intl.NumberFormatOptions,
    ) {
      return locales === undefined ? String(this.valueOf()) : own.call(this, locales, options);
    });
    try {
      initPromptsCard(document)!;
      await settle();
      document.getElementById("prompts-add")!.click();
      const text = document.querySelector<HTMLTextAreaElement>(".prompt-editor-body")!;
      text.value = "x".repeat(1234);
      text.dispatchEvent(new Event("input"));
      expect(document.querySelector(".prompt-editor-hint")!.textContent).toContain("1,234 / 8,000 characters");
      expect(draftProblem("New", "x".repeat(8001), library(), null)).toBe("Keep the prompt to 8,000 characters or fewer.");
    } finally {
      posix.mockRestore();
    }
  });

  it("adds a prompt through the editor, makes it the default, and deleting it hands the default back", async () => {
    const card = initPromptsCard(document)!;
    await settle();
    expect(names()).toEqual(["Summarize", "Action items", "Clean up my writing", "Draft an email"]);
    document.getElementById("prompts-add")!.click();
    const name = document.querySelector<HTMLInputElement>(".prompt-editor-name")!;
    const text = document.querySelector<HTMLTextAreaElement>(".prompt-editor-body")!;
    const save = document.querySelector<HTMLButtonElement>(".prompt-save")!;
    expect(save.disabled).toBe(true);
    name.value = "Meeting notes";
    name.dispatchEvent(new Event("input"));
    text.value = "Turn this into minutes.";
    text.dispatchEvent(new Event("input"));
    expect(document.querySelector(".prompt-editor-hint")!.textContent).toContain("No {{note}} yet — your note will be added at the end.");
    expect(document.querySelector(".prompt-editor-hint")!.textContent).toContain("23 / 8,000 characters");
    expect(save.disabled).toBe(false);
    save.click();
    await settle();
    expect(status()).toBe("Prompt added.");
    expect(core.custom).toEqual([{ id: expect.stringMatching(/^p-/), name: "Meeting notes", body: "Turn this into minutes." }]);
    rowOf("Meeting notes").querySelector<HTMLButtonElement>(".prompt-make-default")!.click();
    await settle();
    expect(status()).toBe('"Copy with prompt" now uses Meeting notes.');
    expect(rowOf("Meeting notes").textContent).toContain("Default");
    rowOf("Meeting notes").querySelector<HTMLButtonElement>(".prompt-edit")!.click();
    const del = document.querySelector<HTMLButtonElement>(".prompt-delete")!;
    del.click();
    expect(del.textContent).toBe("Delete? Click again");
    del.click();
    await settle();
    expect(status()).toBe("Prompt deleted.");
    expect(core.called("set_prompts").at(-1)![1]).toEqual({ custom: [], defaultId: null });
    expect(card.library!.default_id).toBe("builtin:summarize");
  });

  it("a refused order write redraws the list from the core's answer", async () => {
    initPromptsCard(document);
    await settle();
    rowOf("Summarize").querySelector<HTMLButtonElement>(".prompt-down")!.click();
    await settle();
    expect(names().slice(0, 2)).toEqual(["Action items", "Summarize"]);
    expect(status()).toBe("Summarize moved down.");
    core.refuseOrder = true;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    rowOf("Summarize").querySelector<HTMLButtonElement>(".prompt-up")!.click();
    await settle();
    expect(names().slice(0, 2)).toEqual(["Action items", "Summarize"]);
    expect(status()).toBe("Couldn't save the order of your prompts.");
    expect(error).toHaveBeenCalledWith("[prompts-ui] the order was refused");
    error.mockRestore();
  });

  it("Reset asks a second press; a press elsewhere disarms it", async () => {
    core.custom = [{ id: "a", name: "A", body: "x" }];
    initPromptsCard(document);
    await settle();
    const reset = document.getElementById("prompts-reset") as HTMLButtonElement;
    expect(reset.disabled).toBe(false);
    reset.click();
    expect(reset.textContent).toBe("Remove your prompts? Click again");
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(reset.textContent).toBe("Reset to built-in prompts");
    reset.click();
    reset.click();
    await settle();
    expect(status()).toBe("Back to the built-in prompts.");
    expect(reset.disabled).toBe(true);
  });
});

describe("the prompt chooser", () => {
  it("lists the library's order with focus on the default's row; Escape returns focus", () => {
    const control = document.createElement("button");
    document.body.append(control);
    const lib = library({ default_id: "builtin:email" });
    const picks: string[] = [];
    const menu = openPromptMenu(control, lib, { pick: (id) => picks.push(id), manage: () => {} })!;
    const labels = Array.from(menu.querySelectorAll(".prompt-menu-item")).map((b) => b.textContent);
    expect(labels).toEqual(["Summarize", "Action items", "Clean up my writing", "Draft an email (default)", "Manage prompts…"]);
    expect(menu.getAttribute("aria-label")).toBe("Copy with which prompt");
    expect(document.activeElement!.textContent).toBe("Draft an email (default)");
    menu.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    expect(document.activeElement!.textContent).toBe("Manage prompts…");
    menu.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
    expect(document.activeElement!.textContent).toBe("Summarize");
    menu.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.querySelector(".prompt-menu")).toBeNull();
    expect(document.activeElement).toBe(control);
    expect(openPromptMenu(control, lib, { pick: (id) => picks.push(id), manage: () => {} })).not.toBeNull();
    expect(openPromptMenu(control, lib, { pick: () => {}, manage: () => {} })).toBeNull();
    expect(document.querySelector(".prompt-menu")).toBeNull();
  });

  it("sits under the control's right edge, inside the window, above it near the bottom", () => {
    expect(placeMenu({ left: 300, right: 400, top: 100, bottom: 120 }, { width: 200, height: 150 }, { width: 1000, height: 800 })).toEqual({ left: 200, top: 126 });
    expect(placeMenu({ left: 0, right: 50, top: 100, bottom: 120 }, { width: 200, height: 150 }, { width: 1000, height: 800 })).toEqual({ left: 8, top: 126 });
    expect(placeMenu({ left: 300, right: 400, top: 700, bottom: 720 }, { width: 200, height: 150 }, { width: 1000, height: 800 })).toEqual({ left: 200, top: 544 });
  });
});

describe("Copy with prompt for a note", () => {
  it("says so for an empty note without asking the core, and counts the words copied", async () => {
    const render = vi.fn(async () => ({ name: "Summarize", text: "rendered" }));
    const copy = vi.fn(async () => {});
    expect(await copyNoteWithPrompt({ body: "  \n", title: "" }, null, { render, copy })).toEqual({ status: "Nothing to copy yet", refused: false });
    expect(render).not.toHaveBeenCalled();
    expect((await copyNoteWithPrompt({ body: "one two three", title: "" }, null, { render, copy })).status).toBe(
      "Copied with “Summarize” · 3 words — paste it into your AI tool",
    );
    const refused = await copyNoteWithPrompt({ body: "x", title: "" }, null, { render, copy: async () => Promise.reject(new Error("no")) });
    expect(refused).toEqual({ status: "Couldn't copy", refused: true });
    expect((await copyNoteWithPrompt({ body: "x", title: "" }, "gone", { render: () => Promise.reject("That prompt no longer exists."), copy })).status).toBe(
      "That prompt no longer exists.",
    );
  });
});

describe("History's prompt and note actions", () => {
  const now = Date.now();
  const row = (id: string, over: Partial<HistoryEntryView> = {}): HistoryEntryView => ({
    type: "transcription",
    id,
    text: `words of ${id}`,
    timestamp_ms: now - 1000,
    ...over,
  });
  async function openHistory(): Promise<HistoryPage> {
    const page = document.getElementById("history-page")!;
    page.classList.add("active");
    document.getElementById("home-page")!.classList.remove("active");
    const p = new HistoryPage(findHistoryElements(document)!);
    p.wire();
    p.applyRetention("asking", {});
    await p.loadHistory();
    return p;
  }
  const item = (id: string) => Array.from(document.querySelectorAll<HTMLElement>(".history-item")).find((li) => li.dataset.entryId === id)!;
  const reply = () => document.querySelector(".history-reply");

  it("a row's prompt copies its words inside the pick, and the line goes after 7 seconds", async () => {
    core.rows = [row("r1")];
    const p = await openHistory();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    item("r1").querySelector<HTMLButtonElement>(".history-with-prompt")!.click();
    await settle();
    const menu = document.querySelector(".prompt-menu")!;
    Array.from(menu.querySelectorAll<HTMLButtonElement>(".prompt-menu-item")).find((b) => b.textContent === "Draft an email")!.click();
    await settle();
    expect(core.called("render_history_prompt")[0][1]).toEqual({ ids: ["r1"], promptId: "builtin:email" });
    expect(core.copied).toEqual(["Draft an email: words of r1"]);
    expect(reply()!.textContent).toBe("Copied with “Draft an email”. Paste it into any AI chat.");
    expect(reply()!.getAttribute("role")).toBe("status");
    p.paintHistory(false);
    expect(item("r1").nextElementSibling!.classList.contains("history-reply")).toBe(true);
    vi.advanceTimersByTime(7000);
    expect(reply()).toBeNull();
  });

  it("a group with an unheard segment prompts with the others but saves them all, and a second save is another copy", async () => {
    core.rows = [row("g1", { session: "s#1" }), row("g2", { session: "s#1", unheard: true }), row("g3", { session: "s#1" })];
    await openHistory();
    const header = document.querySelector<HTMLElement>(".history-group-label")!;
    header.querySelector<HTMLButtonElement>(".history-with-prompt")!.click();
    await settle();
    document.querySelector<HTMLButtonElement>(".prompt-menu-item")!.click();
    await settle();
    expect(core.called("render_history_prompt")[0][1]).toEqual({ ids: ["g1", "g3"], promptId: "builtin:summarize" });
    expect(reply()!.textContent).toBe("Copied the whole dictation with “Summarize”. Paste it into any AI chat.");
    const note = () => document.querySelector<HTMLElement>(".history-group-label")!.querySelector<HTMLButtonElement>(".history-save-note")!;
    note().click();
    await settle();
    expect(core.called("save_history_as_notes")[0][1]).toEqual({ ids: ["g1", "g2", "g3"], together: true });
    expect(reply()!.textContent).toBe("Saved to RoroVer as Saved words · Open");
    expect(note().title).toBe("Saved. Click to save another copy");
    note().click();
    await settle();
    expect(reply()!.textContent).toBe("Saved another copy as Saved words 2 · Open");
  });

  it("a failed save stays on the row with Try again", async () => {
    core.rows = [row("f1")];
    core.saveFails = true;
    await openHistory();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    item("f1").querySelector<HTMLButtonElement>(".history-save-note")!.click();
    await settle();
    expect(reply()!.textContent).toBe("Couldn't save to RoroVer. Your words are still here. Try again");
    expect(reply()!.getAttribute("role")).toBe("alert");
    vi.advanceTimersByTime(10000);
    expect(reply()).not.toBeNull();
    core.saveFails = false;
    reply()!.querySelector<HTMLButtonElement>("button")!.click();
    await settle();
    expect(reply()!.textContent).toContain("Saved to RoroVer as");
  });

  it("the bar's scope, menu and result lines", () => {
    const rows = [row("a", { session: "s" }), row("b", { session: "s" }), row("u", { unheard: true }), row("c")];
    expect(selectionScope(rows, new Set(["u"]))).toMatchObject({ ids: [], onlyNotTyped: true, enabled: true });
    expect(selectionScope(rows, new Set(["a", "b", "c"]))).toMatchObject({ ids: ["a", "b", "c"], dictations: 2, enabled: true });
    // One dictation counts once, whatever is left out between its ticked segments.
    const long = [row("p", { session: "s" }), row("q", { session: "s" }), row("w", { session: "s", unheard: true }), row("r", { session: "s" }), row("t", { session: "t" })];
    for (const [ticked, dictations] of [[["p", "r"], 1], [["p", "w", "r"], 1], [["p", "r", "t"], 2], [["w"], 0]] as const)
      expect(selectionScope(long, new Set(ticked)).dictations, ticked.join(",")).toBe(dictations);
    expect(NOT_TYPED_TEXT).toContain("Nothing was sent.");
    expect(barMenuItems(3).map((i) => i.detail)).toEqual(["All 3 in one note, oldest first", "3 separate notes"]);
    expect(barResultLines({ saved: [{ id: "n", title: "T", rows: ["a", "b", "c"] }], failed_rows: [], failed: 0, left_out: 0 }, true)).toEqual({
      lines: ["Saved 3 dictations to RoroVer as one note, “T”."],
      tone: "ok",
    });
    expect(
      barResultLines({ saved: [{ id: "n", title: "T", rows: ["a"] }, { id: "m", title: "U", rows: ["b"] }], failed_rows: [], failed: 0, left_out: 1 }, false),
    ).toEqual({ lines: ["Saved 2 notes to RoroVer.", "1 selected row was left out: no words to save, or no longer in History."], tone: "ok" });
    expect(barResultLines({ saved: [], failed_rows: ["a"], failed: 1, left_out: 0 }, true)).toEqual({
      lines: ["Couldn't save to RoroVer. Nothing was saved, and your dictations are unchanged."],
      tone: "warning",
    });
    expect(barResultLines({ saved: [], failed_rows: [], failed: 0, left_out: 0 }, true).lines).toEqual(["There were no words to save in what you selected."]);
  });

  it("the bar's prompt button answers a selection of only unheard rows without a list; three rows copy oldest first", async () => {
    core.rows = [row("x1", { session: "s" }), row("x2", { session: "s" }), row("xu", { unheard: true }), row("x3")];
    const bar = document.createElement("div");
    const result = document.createElement("div");
    bar.append(result);
    document.body.append(bar);
    let ticked = new Set(["xu"]);
    const replies = new HistoryReplies(() => document.getElementById("history-list"));
    const { button, refresh } = selectionPromptButton(document, replies, { rows: () => core.rows, ticked: () => ticked }, result);
    bar.append(button);
    expect(button.disabled).toBe(false);
    button.click();
    await settle();
    expect(document.querySelector(".prompt-menu")).toBeNull();
    expect(result.textContent).toBe(NOT_TYPED_TEXT);
    ticked = new Set(["x3", "x1", "x2"]);
    refresh();
    button.click();
    await settle();
    document.querySelector<HTMLButtonElement>(".prompt-menu-item")!.click();
    await settle();
    expect(core.called("render_history_prompt").at(-1)![1]).toEqual({ ids: ["x1", "x2", "x3"], promptId: "builtin:summarize" });
    expect(result.textContent).toBe("Copied 2 dictations with “Summarize”, oldest first. Paste it into any AI chat.");
    ticked = new Set(["e"]);
    core.rows.push(row("e", { type: "error", text: "failed" }));
    refresh();
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("None of the selected rows has words to use");
  });

  it("the bar's Save as note saves the ticked rows as one note and keeps a failure's Try again", async () => {
    core.rows = [row("y1"), row("y2"), row("y3")];
    const result = document.createElement("div");
    document.body.append(result);
    const ticked = new Set(["y1", "y2", "y3"]);
    const { element, button } = selectionSaveNoteButton(document, { rows: () => core.rows, ticked: () => ticked }, result);
    document.body.append(element);
    button.click();
    const items = Array.from(element.querySelectorAll<HTMLButtonElement>(".prompt-menu-item"));
    expect(items.map((b) => b.textContent)).toEqual(["One note All 3 in one note, oldest first", "A note each 3 separate notes"]);
    expect(document.activeElement).toBe(items[0]);
    items[0].click();
    expect(result.textContent).toBe("Saving…");
    await settle();
    expect(core.called("save_history_as_notes").at(-1)![1]).toEqual({ ids: ["y1", "y2", "y3"], together: true });
    expect(result.textContent).toBe("Saved 3 dictations to RoroVer as one note, “Saved words”.");
    core.handlers.save_history_as_notes = () => Promise.reject("ZidiVar could not finish that");
    button.click();
    element.querySelectorAll<HTMLButtonElement>(".prompt-menu-item")[1].click();
    await settle();
    expect(result.textContent).toContain("ZidiVar couldn't confirm the notes were saved.");
    expect(result.dataset.tone).toBe("warning");
    expect(result.querySelector("button")!.textContent).toBe("Try again");
  });

  it("the bar's two actions share one result place: the newest answer takes it, and a repaint brings no older one back", async () => {
    core.rows = [row("z1"), row("z2")];
    const result = document.createElement("div");
    document.body.append(result);
    const ticked = new Set(["z1", "z2"]);
    const selection = { rows: () => core.rows, ticked: () => ticked };
    const replies = new HistoryReplies(() => document.getElementById("history-list"));
    const prompt = selectionPromptButton(document, replies, selection, result);
    const note = selectionSaveNoteButton(document, selection, result);
    document.body.append(prompt.button, note.element);
    const copy = async () => {
      prompt.button.click();
      await settle();
      document.querySelector<HTMLButtonElement>(".prompt-menu-item")!.click();
      await settle();
    };
    const save = async () => {
      note.button.click();
      note.element.querySelector<HTMLButtonElement>(".prompt-menu-item")!.click();
      await settle();
    };
    await copy();
    expect(result.textContent).toBe("Copied 2 dictations with “Summarize”, oldest first. Paste it into any AI chat.");
    await save();
    replies.place();
    expect(result.textContent).toBe("Saved 2 dictations to RoroVer as one note, “Saved words”.");
    expect(prompt.button.getAttribute("aria-expanded")).toBe("false");
    await copy();
    expect(result.textContent).toBe("Copied 2 dictations with “Summarize”, oldest first. Paste it into any AI chat.");
  });
});
