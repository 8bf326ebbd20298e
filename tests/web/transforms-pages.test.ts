import { beforeEach, describe, expect, it } from "vitest";

import { mergeApps, pickerRows } from "../../src/ts/punctuation-apps";
import {
  KEEPS,
  commitChip,
  dictionaryPayload,
  loadFailedText,
  snippetPreview,
  snippetsPayload,
  triggerChips,
  triggerVariants,
} from "../../src/ts/transforms-ui";
import { NOT_SAVED_EVENT, notSavedSentence } from "../../src/ts/save-banner-state";
import { collectSettings } from "../../src/ts/settings-search";
import { BUILTIN_FILLERS, RulesCore, key, leave, openWindow, settle, type } from "./rules-window";

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const $$ = <T extends HTMLElement = HTMLElement>(sel: string) => Array.from(document.querySelectorAll<T>(sel));
const chipsOf = (id: string) => $$(`#${id} .chip .chip-text`).map((c) => c.textContent);
const chipInput = (id: string) => $<HTMLInputElement>(`#${id} input.chip-input`);
const ruleRows = () => $$<HTMLLIElement>("#dictionary-rules li.rule-row");
const rowInputs = (li: HTMLElement) => [li.querySelector<HTMLInputElement>(".rule-from")!, li.querySelector<HTMLInputElement>(".rule-to")!];

let core: RulesCore;
const banners: string[] = [];
window.addEventListener(NOT_SAVED_EVENT, (e) => banners.push((e as CustomEvent).detail));

beforeEach(() => {
  core = new RulesCore();
  banners.length = 0;
});

describe("the rules the pages share with the transforms", () => {
  it.each([
    ["hi, there; bye", ["hi, there", "bye"]],
    ["a, b ,c", ["a", "b", "c"]],
    [",,", []],
    [" x ;; y ", ["x", "y"]],
    ["only one", ["only one"]],
    ["--; ok", ["ok"]],
    ["", []],
  ])("triggerVariants(%j)", (field, variants) => expect(triggerVariants(field)).toEqual(variants));

  it.each([
    [["um"], "Um", Infinity, { kind: "nothing" }],
    [["um"], "   ", Infinity, { kind: "nothing" }],
    [["um"], " like ", Infinity, { kind: "added", chips: ["um", "like"] }],
    [["a", "b"], "c", 2, { kind: "full" }],
    [["a", "b"], "A", 2, { kind: "nothing" }],
  ])("committing into %j the text %j (cap %d)", (chips, typed, cap, result) =>
    expect(commitChip(chips, typed as string, cap as number)).toEqual(result),
  );

  it.each([
    ["  Best\n\n regards,\tAda  ", "Best regards, Ada"],
    ["", "No expansion yet"],
    [" \n ", "No expansion yet"],
    ["x".repeat(91), "x".repeat(90) + "…"],
    ["x".repeat(90), "x".repeat(90)],
  ])("the preview of %j", (expansion, preview) => expect(snippetPreview(expansion)).toBe(preview));

  it("shows three trigger chips and keeps the rest for the +N chip", () => {
    expect(triggerChips("a, b, c, d, e")).toEqual({ shown: ["a", "b", "c"], more: ["d", "e"] });
  });

  it("sends rules trimmed on the heard side only, and waits for a pending rule's write-as", () => {
    expect(
      dictionaryPayload([
        { from: " jason ", to: " JSON " },
        { from: "   ", to: "nothing heard" },
        { from: "from history", to: " ", pending: true },
        { from: "from history too", to: "done", pending: true },
      ]),
    ).toEqual([
      { from: "jason", to: " JSON " },
      { from: "from history too", to: "done" },
    ]);
    expect(snippetsPayload([{ trigger: " sig ", expansion: " Ada\n" }, { trigger: " ", expansion: "x" }, { trigger: ",,", expansion: "y" }])).toEqual([
      { trigger: "sig", expansion: " Ada\n" },
      { trigger: ",,", expansion: "y" },
    ]);
  });
});

describe("loading", () => {
  it("keeps every list control disabled while the stored lists cannot be read, and Retry load enables them", async () => {
    core.refused.add("get_settings");
    await openWindow(core);
    const controls = [
      $<HTMLButtonElement>("#dictionary-add"),
      $<HTMLButtonElement>("#snippets-add"),
      $<HTMLButtonElement>("#filler-words-reset"),
      $<HTMLButtonElement>("#backtrack-triggers-reset"),
      chipInput("filler-words"),
      chipInput("backtrack-triggers"),
      chipInput("vocabulary"),
    ];
    expect(controls.every((c) => c.disabled)).toBe(true);
    $("#dictionary-add").click();
    $("#snippets-add").click();
    expect(ruleRows()).toHaveLength(0);
    expect($$("#snippet-list li")).toHaveLength(0);
    expect($("#dictionary-errors").textContent).toContain(loadFailedText("dictionary rules"));
    expect($("#snippets-errors").textContent).toContain(loadFailedText("snippets"));
    expect($("#dictionary-empty").hidden).toBe(true);

    core.refused.delete("get_settings");
    core.transforms.dictionary = [{ from: "jason", to: "JSON" }];
    $<HTMLButtonElement>("#dictionary-errors button").click();
    await settle();
    expect(controls.every((c) => !c.disabled)).toBe(true);
    expect($("#dictionary-errors").textContent).toBe("");
    expect(ruleRows().map((li) => rowInputs(li).map((i) => i.value))).toEqual([["jason", "JSON"]]);
    expect(rowInputs(ruleRows()[0]).every((i) => !i.disabled)).toBe(true);
  });

  it("paints a never-configured filler list from the built-in one, and a cleared one stays empty", async () => {
    await openWindow(core);
    expect(chipsOf("filler-words")).toEqual(BUILTIN_FILLERS);
    for (let n = BUILTIN_FILLERS.length; n > 0; n -= 1) key(chipInput("filler-words"), "Backspace");
    expect(core.sent("set_filler_words").at(-1)).toEqual({ words: [] });
    expect(core.transforms.filler_words).toEqual([]);

    await openWindow(core);
    expect(chipsOf("filler-words")).toEqual([]);
    $("#filler-words-reset").click();
    expect(chipsOf("filler-words")).toEqual(BUILTIN_FILLERS);
    expect(core.sent("set_filler_words").at(-1)).toEqual({ words: BUILTIN_FILLERS });
  });

  it("shows only the configured lists when the built-in ones cannot be read", async () => {
    core.refused.add("get_transform_defaults");
    core.transforms.backtrack_triggers = ["oops"];
    await openWindow(core);
    expect(chipsOf("filler-words")).toEqual([]);
    expect(chipsOf("backtrack-triggers")).toEqual(["oops"]);
    expect($<HTMLButtonElement>("#filler-words-reset").disabled).toBe(true);
  });
});

describe("chip fields", () => {
  it("adds on Enter, comma and leaving, ignores a word already there in any case, and removes with × or Backspace", async () => {
    core.transforms.filler_words = ["um"];
    await openWindow(core);
    const input = chipInput("filler-words");
    type(input, "Um");
    key(input, "Enter");
    expect(chipsOf("filler-words")).toEqual(["um"]);
    expect(core.sent("set_filler_words")).toHaveLength(0);
    type(input, "  like ");
    key(input, ",");
    type(input, "so");
    input.blur();
    expect(chipsOf("filler-words")).toEqual(["um", "like", "so"]);
    expect(core.sent("set_filler_words").at(-1)).toEqual({ words: ["um", "like", "so"] });
    const remove = $$<HTMLButtonElement>("#filler-words .chip-remove")[1];
    expect(remove.getAttribute("aria-label")).toBe("Remove like");
    remove.click();
    expect(core.sent("set_filler_words").at(-1)).toEqual({ words: ["um", "so"] });
  });

  it("keeps the 101st word to recognise in the input and says the list is full", async () => {
    core.vocabulary = Array.from({ length: 100 }, (_, i) => `word${i}`);
    await openWindow(core);
    expect($("#vocabulary-full").hidden).toBe(false);
    const input = chipInput("vocabulary");
    expect(input.maxLength).toBe(64);
    type(input, "Kubernetes");
    key(input, "Enter");
    expect(input.value).toBe("Kubernetes");
    expect(chipsOf("vocabulary")).toHaveLength(100);
    expect(core.sent("set_vocabulary")).toHaveLength(0);
  });

  it("repaints Words to recognise from the list the core stored", async () => {
    await openWindow(core);
    core.handlers.set_vocabulary = () => ["Kubernetes"];
    const input = chipInput("vocabulary");
    type(input, "Kubernetes");
    key(input, "Enter");
    type(input, "kubectl");
    key(input, "Enter");
    await settle();
    expect(chipsOf("vocabulary")).toEqual(["Kubernetes"]);
  });

  it("repaints a refused field from the stored list only when no newer send began, and always says so", async () => {
    core.transforms.backtrack_triggers = ["scratch that"];
    await openWindow(core);
    const input = chipInput("backtrack-triggers");
    core.refused.add("set_backtrack_triggers");
    core.hold.add("set_backtrack_triggers");
    type(input, "oops");
    key(input, "Enter");
    type(input, "no no");
    key(input, "Enter");
    core.release("set_backtrack_triggers");
    await settle();
    // The first refusal lands after the second send began: only the last repaints.
    expect(chipsOf("backtrack-triggers")).toEqual(["scratch that"]);
    expect(banners).toEqual([notSavedSentence(KEEPS.backtracks), notSavedSentence(KEEPS.backtracks)]);

    core.hold.delete("set_backtrack_triggers");
    core.hold.add("get_settings");
    type(input, "first");
    key(input, "Enter");
    await settle();
    core.refused.delete("set_backtrack_triggers");
    type(input, "second");
    key(input, "Enter");
    core.release("get_settings");
    await settle();
    expect(chipsOf("backtrack-triggers")).toEqual(["scratch that", "first", "second"]);
  });
});

describe("replacements", () => {
  it("adds an empty row on top with the caret in heard-as, and sends every named row when a field is left", async () => {
    core.transforms.dictionary = [{ from: "jason", to: "JSON" }];
    await openWindow(core);
    expect($("#dictionary-empty").hidden).toBe(true);
    $("#dictionary-add").click();
    const [from, to] = rowInputs(ruleRows()[0]);
    expect(document.activeElement).toBe(from);
    type(from, "  cuber netties ");
    leave(from);
    expect(core.sent("set_dictionary").at(-1)).toEqual({
      rules: [
        { from: "cuber netties", to: "" },
        { from: "jason", to: "JSON" },
      ],
    });
    type(to, "Kubernetes ");
    leave(to);
    ruleRows()[1].querySelector<HTMLButtonElement>(".rule-remove")!.click();
    expect(core.sent("set_dictionary").at(-1)).toEqual({ rules: [{ from: "cuber netties", to: "Kubernetes " }] });
  });

  it("repaints a refused list from the stored rules with the focus on the same field, unless the user typed since", async () => {
    core.transforms.dictionary = [
      { from: "jason", to: "JSON" },
      { from: "git hub", to: "GitHub" },
    ];
    await openWindow(core);
    core.refused.add("set_dictionary");
    const [, to] = rowInputs(ruleRows()[1]);
    type(to, "Github!");
    leave(to);
    to.focus();
    await settle();
    expect(ruleRows().map((li) => rowInputs(li)[1].value)).toEqual(["JSON", "GitHub"]);
    expect(document.activeElement).toBe(rowInputs(ruleRows()[1])[1]);
    expect(banners).toEqual([notSavedSentence(KEEPS.dictionary)]);

    core.hold.add("set_dictionary");
    const [from0] = rowInputs(ruleRows()[0]);
    type(from0, "jayson");
    leave(from0);
    // Typing into another row before the refusal lands.
    type(rowInputs(ruleRows()[1])[0], "github");
    core.release("set_dictionary");
    await settle();
    expect(ruleRows().map((li) => rowInputs(li)[0].value)).toEqual(["jayson", "github"]);
    expect(banners).toHaveLength(2);
  });

  it("says there are none only once the lists have loaded", async () => {
    await openWindow(core);
    expect($("#dictionary-empty").hidden).toBe(false);
    expect($("#snippets-empty").hidden).toBe(false);
    expect($("#snippets-order-hint").hidden).toBe(true);
  });
});

describe("snippets", () => {
  it("paints stored cards collapsed, in stored order, with their trigger chips and preview", async () => {
    core.transforms.snippets = [
      { trigger: "hi, there; bye", expansion: "Hello\n\nthere" },
      { trigger: "a, b, c, d, e", expansion: "" },
      { trigger: ",,", expansion: "x" },
    ];
    await openWindow(core);
    const cards = $$("#snippet-list li.snippet-card");
    expect(cards.map((c) => c.classList.contains("is-open"))).toEqual([false, false, false]);
    const chips = (c: HTMLElement) => Array.from(c.querySelectorAll(".snippet-triggers .chip")).map((x) => x.textContent);
    expect(chips(cards[0])).toEqual(["hi, there", "bye"]);
    expect(chips(cards[1])).toEqual(["a", "b", "c", "+2 more"]);
    expect(cards[1].querySelector<HTMLElement>(".snippet-triggers .chip:last-child")!.title).toBe("d, e");
    expect(chips(cards[2])).toEqual(["No trigger yet"]);
    expect(cards.map((c) => c.querySelector(".snippet-preview")!.textContent)).toEqual(["Hello there", "No expansion yet", "x"]);
    expect($("#snippets-order-hint").hidden).toBe(false);

    // The separator-only trigger is still sent; the transforms never match it.
    const area = cards[0].querySelector<HTMLTextAreaElement>(".snippet-expansion")!;
    type(area, "Hello again");
    leave(area);
    expect(core.sent("set_snippets").at(-1)).toEqual({
      snippets: [
        { trigger: "hi, there; bye", expansion: "Hello again" },
        { trigger: "a, b, c, d, e", expansion: "" },
        { trigger: ",,", expansion: "x" },
      ],
    });
  });

  it("adds an open card on top with the caret in its trigger, and a refusal keeps open cards open by position", async () => {
    core.transforms.snippets = [{ trigger: "sig", expansion: "Ada" }];
    await openWindow(core);
    $("#snippets-add").click();
    const card = $$("#snippet-list li.snippet-card")[0];
    expect(card.classList.contains("is-open")).toBe(true);
    const trigger = card.querySelector<HTMLInputElement>(".snippet-trigger")!;
    expect(document.activeElement).toBe(trigger);
    expect(trigger.placeholder).toBe("insert sig");
    expect(card.querySelector<HTMLTextAreaElement>(".snippet-expansion")!.rows).toBe(6);
    core.refused.add("set_snippets");
    type(trigger, "addr");
    leave(trigger);
    await settle();
    const cards = $$("#snippet-list li.snippet-card");
    expect(cards.map((c) => c.querySelector<HTMLInputElement>(".snippet-trigger")!.value)).toEqual(["sig"]);
    expect(cards[0].classList.contains("is-open")).toBe(true);
    expect(banners).toEqual([notSavedSentence(KEEPS.snippets)]);
  });
});

describe("no punctuation in these apps", () => {
  it.each([
    [["slack", "Code"], [], ["code"], [
      { name: "slack", ticked: false, disabled: false, already: false },
      { name: "Code", ticked: true, disabled: true, already: true },
    ]],
    [["slack"], ["SLACK", "gimp"], [], [
      { name: "slack", ticked: true, disabled: false, already: false },
      { name: "gimp", ticked: true, disabled: false, already: false },
    ]],
    [[], [], ["code"], []],
  ])("the picker for recent %j, picked %j, stored %j", (recent, picked, stored, rows) =>
    expect(pickerRows(recent, picked, stored)).toEqual(rows),
  );

  it("adds the ticked names after the stored ones, once each", () => {
    expect(mergeApps(["code"], ["Code", "slack", "SLACK"])).toEqual(["code", "slack"]);
  });

  it("offers recent and chosen programs, sends the stored list with the ticked ones, and says the list changes nothing here", async () => {
    core.apps = ["code"];
    core.recent = ["Code", "slack"];
    core.picked = "gimp";
    await openWindow(core);
    expect($$("#no-punct-apps .chip-text").map((c) => c.textContent)).toEqual(["code"]);
    expect($<HTMLButtonElement>("#no-punct-add").disabled).toBe(false);
    expect($("#app-detect-note").hidden).toBe(false);
    expect($("#app-detect-note").textContent).not.toMatch(/Windows|Mac/);

    $("#no-punct-add").click();
    await settle();
    const labels = () => $$("#no-punct-choices label").map((l) => l.textContent);
    expect(labels()).toEqual(["Code (already added)", "slack"]);
    const code = $<HTMLInputElement>("#no-punct-choices input[value=Code]");
    expect([code.checked, code.disabled]).toEqual([true, true]);
    $("#no-punct-choose").click();
    await settle();
    expect(labels()).toEqual(["Code (already added)", "slack", "gimp"]);
    $<HTMLInputElement>("#no-punct-choices input[value=slack]").checked = true;
    $("#no-punct-confirm").click();
    await settle();
    expect(core.sent("set_no_punctuation_apps").at(-1)).toEqual({ apps: ["code", "slack", "gimp"] });
    expect($("#no-punct-picker").hidden).toBe(true);
    expect($$("#no-punct-apps .chip-text").map((c) => c.textContent)).toEqual(["code", "slack", "gimp"]);

    $<HTMLButtonElement>("#no-punct-apps .chip-remove").click();
    await settle();
    expect(core.apps).toEqual(["slack", "gimp"]);
  });

  it("has no note where the program in front can be told, and keeps Add app off when the list did not load", async () => {
    core.canDetect = true;
    core.refused.add("get_settings");
    await openWindow(core);
    expect($("#app-detect-note").hidden).toBe(true);
    expect($<HTMLButtonElement>("#no-punct-add").disabled).toBe(true);
  });
});

describe("switches", () => {
  it("sends both Cleanup switches together and puts them back from the core when the call fails", async () => {
    await openWindow(core);
    const fillers = $<HTMLInputElement>("#remove-fillers");
    const backtrack = $<HTMLInputElement>("#enable-backtrack");
    expect([fillers.checked, backtrack.checked]).toEqual([true, true]);
    fillers.checked = false;
    fillers.dispatchEvent(new Event("change"));
    expect(core.sent("set_transform_flags").at(-1)).toEqual({ removeFillers: false, enableBacktrack: true });
    core.refused.add("set_transform_flags");
    backtrack.checked = false;
    backtrack.dispatchEvent(new Event("change"));
    await settle();
    expect([fillers.checked, backtrack.checked]).toEqual([false, true]);
  });
});

describe("the settings palette", () => {
  it("finds the pages' switches and Add buttons, with their synonyms", async () => {
    await openWindow(core);
    const found = collectSettings(document, new Map()).filter((e) => ["transforms", "dictionary", "snippets"].includes(e.pageTab));
    const byKey = new Map(found.map((e) => [e.key, e]));
    expect([...byKey.keys()]).toEqual(expect.arrayContaining(["remove-fillers", "enable-backtrack", "spoken-punctuation", "keep-punctuation", "dict-add", "snippet-add"]));
    expect(byKey.get("dict-add")).toMatchObject({ label: "Add a replacement", pageTab: "dictionary", control: $("#dictionary-add") });
    expect(byKey.get("remove-fillers")!.synonyms).toContain("um");
  });
});
