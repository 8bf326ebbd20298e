import { beforeEach, describe, expect, it, vi } from "vitest";

import { paintMarkedText, planMarks } from "../../src/ts/dictionary-marks";
import { expandedRows, fixPlan, namingRows, pruneFixSets, renderFixStrip } from "../../src/ts/fix-chips";
import type { FixSummaryView, HistoryEntryView } from "../../src/ts/history-row";
import { caretPlace, heardAsText, selectionLabel } from "../../src/ts/rule-from-history";
import { RulesCore, leave, openWindow, settle, type } from "./rules-window";

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const $$ = <T extends HTMLElement = HTMLElement>(sel: string) => Array.from(document.querySelectorAll<T>(sel));

const row = (id: string, text: string, fixes?: FixSummaryView, over: Partial<HistoryEntryView> = {}): HistoryEntryView => ({
  type: "transcription",
  id,
  text,
  timestamp_ms: Date.now() - 1000,
  fixes,
  ...over,
});
const c = (from: string, to: string, count = 1) => ({ from, to, count });
const three = [c("jason", "JSON"), c("cuber", "Kubernetes", 2), c("git hub", "GitHub")];

function strip(r: HistoryEntryView, openSnippet?: (t: string) => void): HTMLElement | null {
  return renderFixStrip(document, r, openSnippet ? { openSnippet } : {});
}
const pieces = (s: HTMLElement | null) => Array.from(s?.querySelectorAll<HTMLElement>(".fix-item > *") ?? []);
const texts = (s: HTMLElement | null) => pieces(s).map((p) => p.textContent);
const names = (s: HTMLElement | null) => pieces(s).map((p) => p.getAttribute("aria-label"));

beforeEach(() => {
  expandedRows.clear();
  namingRows.clear();
});

describe("the fix strip", () => {
  it.each([
    ["no fixes", undefined, null],
    ["nothing fired", { corrections: [], snippets: 0, tidied: 0 }, null],
    ["two corrections", { corrections: three.slice(0, 2) }, ["jason → JSON", "cuber → Kubernetes ×2"]],
    ["three corrections", { corrections: three }, ["jason → JSON", "cuber → Kubernetes ×2", "+1 more"]],
    [
      "three corrections, a snippet and tidied",
      { corrections: three, snippets: 1, tidied: 3 },
      ["jason → JSON", "cuber → Kubernetes ×2", "+1 more", "Snippet", "3 tidied"],
    ],
    ["snippets counted by their triggers", { snippets: 1, snippets_fired: [{ trigger: "sig", count: 2 }, { trigger: "addr", count: 1 }] }, ["Snippet ×3 ▾"]],
    ["only nameless triggers", { snippets: 2, snippets_fired: [{ trigger: "", count: 2 }] }, ["Snippet ×2"]],
    ["tidied alone", { tidied: 1 }, ["1 tidied"]],
  ] as const)("%s", (_name, fixes, shown) => {
    const s = strip(row("r", "t", fixes as FixSummaryView | undefined));
    expect(s === null ? null : texts(s)).toEqual(shown);
  });

  it("names every chip for a screen reader", () => {
    const s = strip(row("r", "t", { corrections: three, snippets: 2, tidied: 1 }));
    expect(names(s)).toEqual([
      "Dictionary replaced “jason” with “JSON”, once",
      "Dictionary replaced “cuber” with “Kubernetes”, 2 times",
      "Show 1 more dictionary correction",
      "2 snippets expanded",
      "Cleanup removed 1 filler word or backtrack",
    ]);
    expect(names(strip(row("r", "t", { tidied: 2, snippets: 1 })))).toEqual(["A snippet expanded", "Cleanup removed 2 filler words or backtracks"]);
  });

  it("expands and folds in place, with the focus on the new button; two corrections never expand", () => {
    const r = row("r", "t", { corrections: three, snippets: 1 });
    document.body.replaceChildren(strip(r)!);
    document.querySelector<HTMLButtonElement>(".fix-more")!.click();
    const open = document.querySelector<HTMLElement>(".fix-strip")!;
    expect(texts(open)).toEqual(["jason → JSON", "cuber → Kubernetes ×2", "git hub → GitHub", "Show fewer", "Snippet"]);
    expect(document.activeElement?.textContent).toBe("Show fewer");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Show fewer dictionary corrections");
    expandedRows.add("two");
    expect(texts(strip(row("two", "t", { corrections: three.slice(0, 2) })))).toEqual(["jason → JSON", "cuber → Kubernetes ×2"]);
  });

  it("names its triggers when pressed and links each to its snippet", () => {
    const opened: string[] = [];
    const fired = [{ trigger: "sig", count: 2 }, { trigger: "addr", count: 1 }, { trigger: "", count: 4 }];
    document.body.replaceChildren(strip(row("r", "t", { snippets: 1, snippets_fired: fired }), (t) => opened.push(t))!);
    const chip = document.querySelector<HTMLButtonElement>(".fix-snippet")!;
    expect(chip.getAttribute("aria-label")).toBe("3 snippets expanded. Show which");
    chip.click();
    const s = document.querySelector<HTMLElement>(".fix-strip")!;
    expect(texts(s)).toEqual(["Snippets: sig ×2, addr ▴", "→ sig", "→ addr"]);
    expect(names(s)).toEqual([
      "Snippets expanded: “sig”, 2 times; “addr”",
      "Show the snippet “sig”",
      "Show the snippet “addr”",
    ]);
    s.querySelectorAll<HTMLButtonElement>(".fix-snippet-link")[1].click();
    expect(opened).toEqual(["addr"]);
    namingRows.add("one");
    expect(texts(strip(row("one", "t", { snippets_fired: [{ trigger: "sig", count: 1 }] }), () => {}))).toEqual(["Snippet: sig ▴", "→"]);
  });

  it("keeps its open states only for rows still painted", () => {
    expandedRows.add("a").add("b");
    namingRows.add("b");
    pruneFixSets(["b"]);
    expect([...expandedRows, ...namingRows]).toEqual(["b", "b"]);
    expect(fixPlan({ corrections: three }, true)?.hidden).toBe(0);
  });
});

describe("correction marks", () => {
  const text = "Send 😀 JSON to Ada";
  const at = (piece: string) => ({ start: text.indexOf(piece), end: text.indexOf(piece) + piece.length });
  const fixes = (marks: unknown[], snippet_marks: unknown[] = []): FixSummaryView =>
    ({
      corrections: [c("jason", "JSON"), c("ada", "Ada")],
      snippets_fired: [{ trigger: "sig", count: 1 }, { trigger: "", count: 1 }],
      marks,
      snippet_marks,
    }) as FixSummaryView;

  it.each([
    ["a span that reads its write-as, after an emoji", [{ ...at("JSON"), pair: 0 }], [], [["dictionary", "JSON"]]],
    ["a span one unit off", [{ start: at("JSON").start - 1, end: at("JSON").end - 1, pair: 0 }], [], []],
    ["a pair that names no correction", [{ ...at("JSON"), pair: 5 }], [], []],
    ["a pair that is not a whole number", [{ ...at("JSON"), pair: 0.5 }], [], []],
    ["a span past the end", [{ start: 15, end: 99, pair: 1 }], [], []],
    ["a mark before the end of the one before it", [{ ...at("JSON"), pair: 0 }, { start: at("JSON").start, end: at("JSON").end, pair: 0 }], [], [["dictionary", "JSON"]]],
    ["a snippet mark overlapping a dictionary mark", [{ ...at("Ada"), pair: 1 }], [{ start: at("to Ada").start, end: text.length, pair: 0 }], [["snippet", "to Ada"]]],
    ["a snippet mark whose trigger is empty", [], [{ ...at("Ada"), pair: 1 }], []],
  ])("%s", (_name, marks, snippetMarks, kept) => {
    const plan = planMarks(row("r", text, fixes(marks, snippetMarks)));
    expect(plan.map((m) => [m.kind, text.slice(m.start, m.end)])).toEqual(kept);
  });

  it("paints no marks on an error row", () => {
    expect(planMarks(row("r", text, fixes([{ ...at("JSON"), pair: 0 }]), { type: "error" }))).toEqual([]);
  });

  it("wraps the marked words in one link with a search hit inside, and says what each one is", () => {
    const el = document.createElement("div");
    const pressed: number[] = [];
    const r = row("r", "the JSON file", { corrections: [c("jason", "JSON")], marks: [{ start: 4, end: 8, pair: 0 }] });
    paintMarkedText(el, r, [[6, 10]], (_m, i) => pressed.push(i));
    const link = el.querySelector<HTMLElement>(".history-mark")!;
    expect(el.textContent).toBe("the JSON file");
    expect(link.textContent).toBe("JSON");
    expect(link.getAttribute("role")).toBe("link");
    expect(link.title).toBe("Your dictionary changed “jason” to “JSON”. Click to see the rule.");
    expect(link.getAttribute("aria-label")).toBe("JSON — changed by your dictionary from “jason”. Show the rule");
    expect(Array.from(el.querySelectorAll("mark.search-hit")).map((m) => m.textContent)).toEqual(["ON", " f"]);
    const space = new KeyboardEvent("keydown", { key: " ", cancelable: true });
    link.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
    link.click();
    expect(pressed).toEqual([0, 0]);
  });

  it("moves the marks into an excerpt around a late hit", () => {
    const long = "word ".repeat(60) + "JSON and more";
    const start = long.indexOf("JSON");
    const r = row("r", long, { corrections: [c("jason", "JSON")], marks: [{ start, end: start + 4, pair: 0 }] });
    const el = document.createElement("div");
    paintMarkedText(el, r, [[start + 5, start + 8]], () => {});
    expect(el.textContent!.startsWith("… ")).toBe(true);
    expect(el.querySelector(".history-mark")!.textContent).toBe("JSON");
    expect(el.querySelector("mark.search-hit")!.textContent).toBe("and");
  });
});

describe("the words a rule starts from", () => {
  it.each([
    ["Jason file.", "Jason file"],
    ["Hello, world", "Hello, world;"],
    ["50%", "50%"],
    ["  “quoted”  words\n here! ", "quoted” words here"],
    ["a; b", "a, b;"],
    ["#tag", "#tag"],
    ["...", ""],
  ])("%j gives %j", (words, heard) => expect(heardAsText(words)).toBe(heard));

  it.each([
    ["one two three four five six seven eight nine", false, "heard"],
    ["one two three four five six seven eight nine", true, "write"],
    ["one two three four five six seven eight", false, "write"],
    ["", true, "heard"],
    ["%", false, "heard"],
  ])("the caret for %j (from a selection: %s)", (heard, selected, place) => expect(caretPlace(heard, selected)).toBe(place));

  it("shortens a long selection for the button", () => {
    expect(selectionLabel(" a  b ")).toBe("a b");
    expect(selectionLabel("x".repeat(28))).toBe("x".repeat(28));
    expect(selectionLabel("x".repeat(29))).toBe("x".repeat(27) + "…");
  });
});

describe("Make a rule and the way back", () => {
  let core: RulesCore;
  beforeEach(() => {
    core = new RulesCore();
    core.transforms.dictionary = [{ from: "jason", to: "JSON" }];
    core.transforms.snippets = [{ trigger: "Sig, signature", expansion: "Ada" }];
  });

  const shown = () => $$(".tab-page.active").map((p) => p.id);
  const itemOf = (id: string) => $$("#history-list .history-item").find((li) => li.dataset.entryId === id)!;
  const ruleRows = () => $$("#dictionary-rules li.rule-row");

  async function onHistory() {
    const w = await openWindow(core);
    w.navigation.navigateTo("history");
    await w.history.historyPage()!.loadHistory();
    return w;
  }

  it("prefills the row's words, places the caret, reuses the waiting rule and saves it once written", async () => {
    core.rows = [row("a", "Jason file."), row("b", "one two three four five six seven eight nine")];
    await onHistory();
    const rule = (id: string) => itemOf(id).querySelector<HTMLButtonElement>(".history-rule")!;
    expect(rule("a").getAttribute("aria-label")).toBe("Make a rule");
    expect(rule("a").title).toBe("Make a rule — select words first to use just those");
    rule("a").click();
    expect(shown()).toEqual(["dictionary-page"]);
    expect($("#dictionary-back-bar").hidden).toBe(false);
    expect($("#snippets-back-bar").hidden).toBe(true);
    expect($("#dictionary-rule-note").hidden).toBe(false);
    const [from, to] = [ruleRows()[0].querySelector<HTMLInputElement>(".rule-from")!, ruleRows()[0].querySelector<HTMLInputElement>(".rule-to")!];
    expect(from.value).toBe("Jason file");
    expect(document.activeElement).toBe(to);
    // A pending rule is not sent while its write-as is empty.
    from.dispatchEvent(new Event("change"));
    expect(core.sent("set_dictionary").at(-1)).toEqual({ rules: [{ from: "jason", to: "JSON" }] });

    // Pressed again on the same words, the waiting rule is reused.
    rule("a").click();
    expect(ruleRows()).toHaveLength(2);
    expect(document.activeElement).toBe(to);
    type(to, "JSON file");
    leave(to);
    expect(core.transforms.dictionary).toEqual([
      { from: "Jason file", to: "JSON file" },
      { from: "jason", to: "JSON" },
    ]);

    // Nine words and no selection: the caret waits in heard-as, its text selected.
    $("#dictionary-back").click();
    await settle();
    rule("b").click();
    const nine = ruleRows()[0].querySelector<HTMLInputElement>(".rule-from")!;
    expect(document.activeElement).toBe(nine);
    expect([nine.selectionStart, nine.selectionEnd]).toEqual([0, nine.value.length]);
    // Leaving the Dictionary drops the rule nobody finished.
    $<HTMLAnchorElement>('.sidebar-link[data-target-tab="home"]').click();
    expect(ruleRows()).toHaveLength(2);
    expect($("#dictionary-back-bar").hidden).toBe(true);
    expect($("#dictionary-rule-note").hidden).toBe(true);
  });

  it("takes just the selected words, and the button says which", async () => {
    core.rows = [row("a", "alpha beta gamma delta epsilon zeta eta theta iota")];
    await onHistory();
    const text = itemOf("a").querySelector(".history-text")!.firstChild!;
    const range = document.createRange();
    range.setStart(text, 6);
    range.setEnd(text, 16);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));
    const b = itemOf("a").querySelector<HTMLButtonElement>(".history-rule")!;
    expect(b.textContent).toBe("Rule from “beta gamma”");
    expect(b.getAttribute("aria-label")).toBe("Make a rule from “beta gamma”");
    b.click();
    expect(ruleRows()[0].querySelector<HTMLInputElement>(".rule-from")!.value).toBe("beta gamma");
    expect(document.activeElement).toBe(ruleRows()[0].querySelector(".rule-to"));
  });

  it("says so on the row when the Dictionary cannot be shown", async () => {
    core.rows = [row("a", "words")];
    const w = await openWindow(core, () => $("#dictionary-page").remove());
    w.navigation.navigateTo("history");
    await w.history.historyPage()!.loadHistory();
    itemOf("a").querySelector<HTMLButtonElement>(".history-rule")!.click();
    expect(shown()).toEqual(["history-page"]);
    expect(itemOf("a").querySelector(".rule-status")!.textContent).toBe(
      "The Dictionary could not be opened — it is in the sidebar on the left.",
    );
  });

  it("adds no rule while the stored rules have not loaded", async () => {
    core.rows = [row("a", "words")];
    const w = await onHistory();
    // A later load that fails locks the lists again.
    core.refused.add("get_settings");
    await w.transforms.transformsUi()!.load();
    itemOf("a").querySelector<HTMLButtonElement>(".history-rule")!.click();
    expect(shown()).toEqual(["dictionary-page"]);
    expect(ruleRows().some((li) => li.dataset.pending === "true")).toBe(false);
    expect($("#dictionary-rule-note").hidden).toBe(true);
  });

  it("opens the rule a mark names with a highlight, and comes back to the same height and mark after a new row arrived", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    try {
      const marked = row("m", "the JSON file", { corrections: [c("jason", "JSON")], marks: [{ start: 4, end: 8, pair: 0 }] });
      core.rows = [marked];
      const w = await onHistory();
      const pane = $(".content-pane");
      // Rows sit 100 px lower for every newer row above them.
      const tops = () => new Map($$("#history-list .history-item").map((li, i) => [li.dataset.entryId!, 50 + 100 * i]));
      Element.prototype.getBoundingClientRect = function (this: Element) {
        const id = (this as HTMLElement).dataset?.entryId;
        const top = id && this.classList.contains("history-item") ? (tops().get(id) ?? 0) - pane.scrollTop : 0;
        return { top, left: 0, right: 0, bottom: top, width: 0, height: 0, x: 0, y: top, toJSON() {} } as DOMRect;
      };
      pane.scrollTop = 30;
      itemOf("m").querySelector<HTMLElement>(".history-mark")!.click();
      expect(shown()).toEqual(["dictionary-page"]);
      const target = ruleRows()[0];
      expect(target.classList.contains("from-history-flash")).toBe(true);
      expect(document.activeElement).toBe(target);
      vi.advanceTimersByTime(2400);
      expect(target.classList.contains("from-history-flash")).toBe(false);

      core.rows = [marked, row("n", "a newer row")];
      await w.history.historyPage()!.loadHistory(); // hidden: only marked stale
      $("#dictionary-back").click();
      await settle();
      expect(shown()).toEqual(["history-page"]);
      // The newest row is drawn first, so the marked row moved 100 px down.
      expect(pane.scrollTop).toBe(130);
      expect(document.activeElement).toBe(itemOf("m").querySelector(".history-mark"));
      expect(w.history.historyPage()!.window.pinned).toBe("m");
    } finally {
      vi.useRealTimers();
      delete (Element.prototype as { getBoundingClientRect?: unknown }).getBoundingClientRect;
    }
  });

  it("opens a snippet's card from the strip's link, and Back puts the focus on that link", async () => {
    core.rows = [row("s", "Ada", { snippets: 1, snippets_fired: [{ trigger: "signature", count: 1 }] })];
    core.transforms.snippets = [
      { trigger: "other", expansion: "x" },
      { trigger: "Sig, Signature", expansion: "Ada" },
    ];
    await onHistory();
    itemOf("s").querySelector<HTMLButtonElement>(".fix-snippet")!.click();
    itemOf("s").querySelector<HTMLButtonElement>(".fix-snippet-link")!.click();
    expect(shown()).toEqual(["snippets-page"]);
    expect($("#snippets-back-bar").hidden).toBe(false);
    const cards = $$("#snippet-list li.snippet-card");
    expect(cards[1].classList.contains("is-open")).toBe(true);
    expect(cards[1].classList.contains("from-history-flash")).toBe(true);
    $("#snippets-back").click();
    await settle();
    expect(document.activeElement).toBe(itemOf("s").querySelector(".fix-snippet-link"));
  });
});
