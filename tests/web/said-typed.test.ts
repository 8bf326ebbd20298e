import { describe, expect, it } from "vitest";

import type { HistoryEntryView } from "../../src/ts/history-row";
import {
  changeLines,
  changesIn,
  compare,
  comparisonsComputed,
  editScript,
  heardById,
  renderChangesChip,
  renderSaidTypedPanel,
  rowComparison,
  shownSide,
  tokens,
  wholeWordAt,
  whyLabel,
  type Segment,
} from "../../src/ts/said-typed";

function rebuild(segments: Segment[]): { heard: string; typed: string } {
  let heard = "";
  let typed = "";
  for (const s of segments) {
    if (s.kind === "same") {
      heard += s.text;
      typed += s.text;
    } else if (s.kind === "gone") heard += s.heard;
    else if (s.kind === "added") typed += s.typed;
    else {
      heard += s.heard;
      typed += s.typed;
    }
  }
  return { heard, typed };
}

// A small deterministic generator, so a failure names its seed.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const WORDS = ["the", "The", "app", "happy", "um", "uh", "no", "wait", "order", "copies", "it's", "co-op", "😀", "café", ",", ".", "\n", "\n\n", " ", "  ", "zidi", "var", "ZidiVar"];

function randomText(r: () => number, n: number): string {
  let out = "";
  for (let i = 0; i < n; i += 1) out += WORDS[Math.floor(r() * WORDS.length)] + (r() < 0.7 ? " " : "");
  return out;
}

describe("the comparison rebuilds both texts", () => {
  it("for random heard and typed pairs, with and without marks", () => {
    for (let seed = 1; seed <= 400; seed += 1) {
      const r = rng(seed);
      const heard = randomText(r, Math.floor(r() * 25));
      const typed = r() < 0.3 ? heard : randomText(r, Math.floor(r() * 25));
      const at = typed.indexOf("ZidiVar");
      const fixes =
        at >= 0
          ? { corrections: [{ from: "zidi var", to: "ZidiVar", count: 1 }], marks: [{ start: at, end: at + 7, pair: 0 }] }
          : undefined;
      const segments = compare(heard, typed, fixes, ["um", "uh"], ["no wait"]);
      expect(rebuild(segments), `seed ${seed}`).toEqual({ heard, typed });
    }
  });

  it("finds a shortest script, and gives up past the edit cap", () => {
    for (let seed = 1; seed <= 200; seed += 1) {
      const r = rng(seed);
      const a = tokens(randomText(r, Math.floor(r() * 12)));
      const b = tokens(randomText(r, Math.floor(r() * 12)));
      const steps = editScript(a, b)!;
      // The edits of a shortest script are n + m − 2·LCS.
      const lcs = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
      const same = (x: string, y: string) =>
        x === y || (!/^\s+$/.test(x) && !/^\s+$/.test(y) && x.toLocaleLowerCase() === y.toLocaleLowerCase());
      for (let i = 1; i <= a.length; i += 1)
        for (let j = 1; j <= b.length; j += 1)
          lcs[i][j] = same(a[i - 1], b[j - 1]) ? lcs[i - 1][j - 1] + 1 : Math.max(lcs[i - 1][j], lcs[i][j - 1]);
      const edits = steps.filter((s) => s.op !== "keep").length;
      expect(edits, `seed ${seed}`).toBe(a.length + b.length - 2 * lcs[a.length][b.length]);
    }
    const many = Array.from({ length: 1100 }, (_, i) => `a${i}`);
    const other = Array.from({ length: 1100 }, (_, i) => `b${i}`);
    expect(editScript(many, other)).toBeNull();
    expect(compare(many.join(" "), other.join(" "), undefined, [], [])).toEqual([
      { kind: "changed", heard: many.join(" "), typed: other.join(" "), why: null },
    ]);
  });
});

describe("reasons", () => {
  const reasons = (segments: Segment[]) =>
    changesIn(segments).map((s) => [s.kind, s.kind === "added" ? "" : s.heard, s.kind === "gone" ? "" : s.typed, whyLabel(s.why)]);

  it("calls a recorded filler tidied, and an unrecorded one or a comma nothing", () => {
    expect(reasons(compare("so um we go", "so we go", undefined, ["um"], []))).toEqual([["gone", " um", "", "Tidied away"]]);
    expect(reasons(compare("so um we go", "so we go", undefined, [], []))).toEqual([["gone", " um", "", null]]);
    expect(reasons(compare("yes, we go", "yes we go", undefined, ["um"], []))).toEqual([["gone", ",", "", null]]);
  });

  it("keeps the second saying of a backtracked phrase and tidies the first", () => {
    const segments = compare("order twenty copies, no wait, order thirty copies", "order thirty copies", undefined, [], ["no wait"]);
    expect(reasons(segments)).toEqual([["gone", "order twenty copies, no wait, ", "", "Tidied away"]]);
  });

  it("names a dictionary rule only for its own words, as whole words", () => {
    const typed = "so I love ZidiVar";
    const fixes = { corrections: [{ from: "zidi var", to: "ZidiVar", count: 1 }], marks: [{ start: 10, end: 17, pair: 0 }] };
    expect(reasons(compare("so I love uh zidi var", typed, fixes, [], []))).toEqual([
      ["gone", "uh ", "", null],
      ["changed", "zidi var", "ZidiVar", "Your dictionary"],
    ]);
    const app = { corrections: [{ from: "app", to: "App", count: 1 }], marks: [{ start: 0, end: 3, pair: 0 }] };
    expect(wholeWordAt("happy", "app")).toBe(-1);
    expect(reasons(compare("happy", "App", app, [], []))).toEqual([["changed", "happy", "App", null]]);
  });

  it("labels a snippet by the trigger the user said, never its expansion", () => {
    const typed = "Best regards, Asha";
    const fixes = { snippets_fired: [{ trigger: "sign off", count: 1 }], snippet_marks: [{ start: 0, end: typed.length, pair: 0 }] };
    const lines = changeLines(compare("sign off", typed, fixes, [], []));
    expect(lines.map((l) => whyLabel(l.why))).toEqual(['Your snippet "sign off"']);
  });

  it("shows a pause paragraph as an added change, and the same change three times as one line", () => {
    const para = changeLines(compare("one two", "one\n\ntwo", undefined, [], []));
    expect(para.map((l) => [l.heard, shownSide(l.typed), whyLabel(l.why)])).toEqual([[" ", "¶", null]]);
    const three = changeLines(compare("um a um b um c", "a b c", undefined, ["um"], []));
    expect(three.map((l) => [shownSide(l.heard), l.count, whyLabel(l.why)])).toEqual([["um", 3, "Tidied away"]]);
    expect(shownSide("a\nb")).toBe("a ↵ b");
    expect(shownSide("  ")).toBe("(space)");
  });
});

describe("rows that get a chip", () => {
  const row = (over: Partial<HistoryEntryView> = {}): HistoryEntryView => ({
    type: "transcription",
    id: "r1",
    text: "so we go",
    timestamp_ms: 1,
    ...over,
  });
  const heard = { heard: "so um we go", fillers: ["um"], backtracks: [] };

  it.each([
    ["an error row", row({ type: "error" }), heard],
    ["an unheard row", row({ unheard: true }), heard],
    ["identical texts", row({ text: "so um we go" }), heard],
    ["a blank heard text", row(), { heard: "  ", fillers: [], backtracks: [] }],
    ["no heard text", row(), undefined],
  ])("%s has none", (_, r, h) => {
    expect(renderChangesChip(document, r, h, false, false, () => {})).toBeNull();
  });

  it("draws the chip and the panel as text, and compares again only when an input changes", () => {
    const r = row({ id: "memo-row" });
    const chip = renderChangesChip(document, r, heard, false, false, () => {})!;
    expect(chip.textContent).toBe("1 change ▹");
    const before = comparisonsComputed();
    rowComparison(r, heard);
    rowComparison(r, heard);
    expect(comparisonsComputed()).toBe(before);
    rowComparison({ ...r, text: "so we went" }, heard);
    expect(comparisonsComputed()).toBe(before + 1);
    const hooks = {
      inGroup: true, heldBack: true, when: "10:00:00", showAll: false, close() {}, copyHeard() {}, copyTyped() {},
      open() {}, showMore() {}, copyIcon: "<svg></svg>", closeIcon: "<svg></svg>",
    };
    const panel = renderSaidTypedPanel(document, { ...r, text: "<i>x</i> we go" }, { ...heard, heard: "<b>y</b> we go" }, hooks)!;
    expect(panel.querySelector("h3")!.textContent).toBe("This part: what you said, and what was typed");
    expect(panel.querySelector(".said-typed-heard")!.textContent).toBe("<b>y</b> we go");
    expect(panel.querySelector(".said-typed-typed")!.textContent).toBe("<i>x</i> we go");
    expect(panel.querySelector("b, i")).toBeNull();
    expect(panel.textContent).toContain("After Cleanup");
  });

  it("reads the heard reply tolerantly", () => {
    const map = heardById([{ id: "a", heard: "x" }, { id: 3, heard: "y" }, { id: "b" }, { id: "c", heard: "z", fillers: ["um", 4] }]);
    expect([...map.keys()]).toEqual(["a", "c"]);
    expect(map.get("a")).toEqual({ heard: "x", fillers: [], backtracks: [] });
    expect(map.get("c")!.fillers).toEqual(["um"]);
  });
});
