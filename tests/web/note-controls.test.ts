import { describe, expect, it } from "vitest";

import { DELIVERY_SETTLE_MS, DeliveryGate, shortcutCommand, shortcutText, TOOLBAR, type KeyLike } from "../../src/ts/note-format";
import {
  bulkDetail,
  bulkQuestion,
  bulkResult,
  deleteDecision,
  storedRailCollapsed,
  tickSummary,
  wireRail,
  type DeleteSituation,
} from "../../src/ts/note-shell";
import { copyNoteWithPrompt, countWords } from "../../src/ts/prompt-export";

describe("the Delete control's decision", () => {
  const table: Array<[string, DeleteSituation, string]> = [
    ["no note on screen", { onScreen: null, armedFor: null, deleting: false, clicks: 1 }, "ignore"],
    ["a deletion runs", { onScreen: "A", armedFor: "A", deleting: true, clicks: 1 }, "ignore"],
    ["not armed", { onScreen: "A", armedFor: null, deleting: false, clicks: 1 }, "arm"],
    ["a double click's first press", { onScreen: "A", armedFor: null, deleting: false, clicks: 2 }, "arm"],
    ["armed for another note", { onScreen: "A", armedFor: "B", deleting: false, clicks: 1 }, "disarm"],
    ["a double click's second press", { onScreen: "A", armedFor: "A", deleting: false, clicks: 2 }, "ignore"],
    ["a keyboard press on an armed control", { onScreen: "A", armedFor: "A", deleting: false, clicks: 0 }, "confirm"],
    ["a press without a count", { onScreen: "A", armedFor: "A", deleting: false, clicks: undefined }, "confirm"],
  ];
  it.each(table)("%s", (_name, situation, decision) => expect(deleteDecision(situation)).toBe(decision));
});

describe("bulk deletion words", () => {
  it.each([
    [0, "Tick the notes to delete"],
    [1, "1 note selected"],
    [1200, "1,200 notes selected"],
  ])("%d ticked", (n, words) => expect(tickSummary(n)).toBe(words));
  it("names the hidden count and at most three titles", () => {
    expect(bulkQuestion(3, 1)).toBe("Delete 3 notes, including 1 hidden by your search?");
    expect(bulkQuestion(1, 0)).toBe("Delete 1 note?");
    expect(bulkDetail(["a"])).toBe("“a” will be removed from the notes folder. This can’t be undone.");
    expect(bulkDetail(["a", "b"])).toBe("“a” and “b” will be removed from the notes folder. This can’t be undone.");
    expect(bulkDetail(["a", "b", "c", "d", "e"])).toBe("“a”, “b”, “c” and 2 more will be removed from the notes folder. This can’t be undone.");
  });
  it("never says a note was deleted while its text stays", () => {
    expect(bulkResult(0, [{ title: "a", reason: "r" }])).toEqual({ done: null, heading: "1 note couldn't be deleted:", lines: ["“a”: r"] });
    expect(bulkResult(0, []).done).toBe("Deleted 0 notes.");
  });
});

describe("formatting shortcuts", () => {
  const key = (over: Partial<KeyLike>): KeyLike => ({ key: "", code: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...over });
  const table: Array<[string, Partial<KeyLike>, boolean, string | null]> = [
    ["Ctrl+B", { key: "b", code: "KeyB", ctrlKey: true }, false, "bold"],
    ["Ctrl+I on another layout's letter I", { key: "I", code: "KeyO", ctrlKey: true }, false, "italic"],
    ["Ctrl+E", { key: "e", ctrlKey: true }, false, "code"],
    ["Ctrl+Shift+8 by the physical key", { key: "(", code: "Digit8", ctrlKey: true, shiftKey: true }, false, "bullet"],
    ["Ctrl+Shift+7", { key: "/", code: "Digit7", ctrlKey: true, shiftKey: true }, false, "numbered"],
    ["Ctrl+Shift+9", { key: ")", code: "Digit9", ctrlKey: true, shiftKey: true }, false, "task"],
    ["Ctrl+Shift+period", { key: ">", code: "Period", ctrlKey: true, shiftKey: true }, false, "quote"],
    ["Ctrl+Shift+H", { key: "H", ctrlKey: true, shiftKey: true }, false, "heading"],
    ["Ctrl+Shift+P", { key: "P", ctrlKey: true, shiftKey: true }, false, "preview"],
    ["Cmd+B on macOS", { key: "b", metaKey: true }, true, "bold"],
    ["Ctrl+B on macOS is not the chord", { key: "b", ctrlKey: true }, true, null],
    ["a chord with Alt is never a shortcut", { key: "b", ctrlKey: true, altKey: true }, false, null],
    ["Ctrl+Shift+B is nothing", { key: "B", ctrlKey: true, shiftKey: true }, false, null],
    ["a composing key", { key: "b", ctrlKey: true, isComposing: true }, false, null],
    ["key code 229", { key: "b", ctrlKey: true, keyCode: 229 }, false, null],
  ];
  it.each(table)("%s", (_name, over, mac, command) => expect(shortcutCommand(key(over), mac)).toBe(command));
  it("tooltips name the chord for the platform", () => {
    const bullet = TOOLBAR.find((b) => b.command === "bullet")!;
    expect(shortcutText(bullet.keys, false)).toBe("Ctrl+Shift+8");
    expect(shortcutText(bullet.keys, true)).toBe("⌘⇧8");
  });
});

describe("the delivery gate", () => {
  it("allows only a known quiet 'not active' and drops answers about older sessions", () => {
    const gate = new DeliveryGate();
    expect(gate.allows(0)).toBe(false); // unknown
    gate.answer({ active: false, session_id: 2 }, 0);
    expect(gate.allows(DELIVERY_SETTLE_MS - 1)).toBe(false);
    expect(gate.allows(DELIVERY_SETTLE_MS)).toBe(true);
    gate.state("listening", 3, 600);
    expect(gate.allows(5_000)).toBe(false);
    gate.answer({ active: false, session_id: 2 }, 700); // older: dropped
    expect(gate.allows(5_000)).toBe(false);
    gate.answer({ active: false, session_id: 3 }, 1_000);
    gate.key(1_400); // keys still arriving push the quiet on
    expect(gate.allows(1_600)).toBe(false);
    expect(gate.allows(1_900)).toBe(true);
    gate.answer(null, 2_000); // could not tell
    expect(gate.allows(9_000)).toBe(false);
  });
});

describe("Copy with prompt", () => {
  it.each([
    ["an empty note asks nothing", { body: "  \n", title: "" }, null, "Nothing to copy yet", 0],
    ["a refusal's sentence is shown", { body: "x", title: "" }, "reject:That prompt no longer exists.", "That prompt no longer exists.", 1],
    ["a refusal without a sentence", { body: "x", title: "" }, "reject:", "Couldn't copy", 1],
    ["a copied prompt names itself and counts the words", { body: "one two  three", title: "t" }, { name: "Summarize", text: "T" }, "Copied with “Summarize” · 3 words — paste it into your AI tool", 1],
  ])("%s", async (_name, note, answer, status, renders) => {
    let asked = 0;
    const outcome = await copyNoteWithPrompt(note, null, {
      render: () => {
        asked++;
        return typeof answer === "string" ? Promise.reject(answer.slice("reject:".length)) : Promise.resolve(answer);
      },
      copy: () => Promise.resolve(),
    });
    expect(outcome.status).toBe(status);
    expect(asked).toBe(renders);
  });
  it("a refused clipboard is marked so the page logs it", async () => {
    const outcome = await copyNoteWithPrompt({ body: "x", title: "" }, null, {
      render: () => Promise.resolve({ name: "n", text: "t" }),
      copy: () => Promise.reject(new Error("no")),
    });
    expect(outcome).toEqual({ status: "Couldn't copy", refused: true });
    expect(countWords("")).toBe(0);
  });
});

describe("the rail's folded state", () => {
  const store = (value: string | null, throws = false) => {
    const kept = new Map<string, string>();
    if (value !== null) kept.set("zemo-note-rail-note", value);
    return {
      kept,
      getItem: (k: string) => {
        if (throws) throw new Error("denied");
        return kept.get(k) ?? null;
      },
      setItem: (k: string, v: string) => void kept.set(k, v),
    };
  };
  it.each([
    ["collapsed", false, true],
    ["expanded", false, false],
    ["Collapsed", false, false],
    [null, false, false],
    ["collapsed", true, false],
  ])("a stored %s (unreadable: %s) folds it: %s", (value, throws, folded) => {
    expect(storedRailCollapsed(store(value, throws), "note")).toBe(folded);
  });
  it("every press of the toggle stores the new state, per surface", () => {
    const s = store(null);
    const toggle = document.createElement("button");
    document.documentElement.classList.remove("rail-collapsed");
    wireRail(document, "note", toggle, s as unknown as Storage);
    toggle.click();
    expect(s.kept.get("zemo-note-rail-note")).toBe("collapsed");
    expect(toggle.getAttribute("aria-label")).toBe("Show the notes list");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    toggle.click();
    expect(s.kept.get("zemo-note-rail-note")).toBe("expanded");
    expect(toggle.title).toBe("Hide the notes list");
  });
});
