import { describe, expect, it } from "vitest";

import { excerptAround, findMatches, isSearching, noMatchesLabel } from "../../src/ts/search";
import {
  LANDED_CLASS,
  LANDED_MS,
  MAX_RESULTS,
  RANK,
  collectSettings,
  isOpenChord,
  moveSelection,
  pageNamesFrom,
  paletteAction,
  resultCountLabel,
  searchSettings,
  wireSettingsSearch,
} from "../../src/ts/settings-search";
import { FakeTimers } from "./fake-timers";
import { mainWindow } from "./main-window";

describe("the text matcher", () => {
  it.each([
    ["Café au lait", "cafe", [[0, 4]]],
    ["CAFE", "café", [[0, 4]]],
    ["Cafe\u0301 noir", "café", [[0, 5]]], // the separate accent belongs to the match
    ["ΟΔΟΣ", "οδος", [[0, 4]]],
    ["ΟΔΟΣ", "οδοσ", [[0, 4]]],
    ["İstanbul", "istanbul", [[0, 8]]],
    ["Straße", "strasse", []],
    ["aaaa", "aa", [[0, 4]]], // touching matches merge
    ["a pin, a spin", "pin", [[2, 5], [10, 13]]],
    ["anything", "   ", []],
    ["😀 pin", "pin", [[3, 6]]],
  ])("%s against %s", (text, query, ranges) => {
    expect(findMatches(text, query)).toEqual(ranges);
  });

  it("a query of spaces is not a search", () => {
    expect(isSearching("  \t")).toBe(false);
    expect(isSearching(" x ")).toBe(true);
  });

  it("an excerpt around a late match starts at a word and marks both cuts", () => {
    const text = "word ".repeat(40) + "needle " + "tail ".repeat(40);
    const at = text.indexOf("needle");
    const excerpt = excerptAround(text, [[at, at + 6]], 24, 90);
    expect(excerpt.cutStart).toBe(true);
    expect(excerpt.cutEnd).toBe(true);
    expect(excerpt.text.startsWith("word")).toBe(true);
    expect(excerpt.text.slice(excerpt.ranges[0][0], excerpt.ranges[0][1])).toBe("needle");
    expect(excerpt.text.length).toBeLessThanOrEqual(90);
    expect(excerptAround("short\nhint", [[0, 5]], 24, 90)).toEqual({ text: "short hint", ranges: [[0, 5]], cutStart: false, cutEnd: false });
  });

  it("the no-match line quotes the query, cut at 60 characters", () => {
    expect(noMatchesLabel("  zzz ", "setting")).toBe("No settings match “zzz”.");
    expect(noMatchesLabel("x".repeat(70), "setting")).toBe(`No settings match “${"x".repeat(60)}…”.`);
  });
});

describe("the index of settings", () => {
  const index = () => {
    const { doc } = mainWindow();
    return { doc, entries: collectSettings(doc, pageNamesFrom(doc)) };
  };

  it("offers the Settings page's rows with their page, card, key and control", () => {
    const { entries } = index();
    const byKey = new Map(entries.map((e) => [e.key, e]));
    for (const key of ["shortcut-btn", "open-window-shortcut-btn", "theme", "pill-pinned", "pill-slot", "show-shortcut-on-pill", "continuous-listening", "silence-ms", "long-dictation-hold", "dictation-mode", "show-live-preview", "inject-mode", "trailing-space", "launch-at-login", "sounds-enabled", "mic-device", "open-data-dir", "save-recordings"]) {
      expect(byKey.has(key), key).toBe(true);
    }
    const silence = byKey.get("silence-ms")!;
    expect(silence).toMatchObject({ label: "Silence cutoff", card: "Auto-stop", page: "Settings", pageTab: "general" });
    expect(silence.control?.id).toBe("silence-ms");
    expect(byKey.get("pill-reset-position")?.label).toBe("Reset the dictation bar position");
    expect(byKey.get("theme")?.synonyms).toContain("dark mode");
    // The hidden Language card is never offered; the slot radios are not offered one by one.
    expect(byKey.has("dictation-language")).toBe(false);
    expect(entries.some((e) => e.label === "Open RoroVer" || e.label === "Nothing")).toBe(false);
  });

  it("a radio group lands on the radio selected now, not the first one", () => {
    const { doc } = mainWindow();
    const [, nothing] = Array.from(doc.querySelectorAll<HTMLInputElement>('input[name="pill-slot"]'));
    nothing.checked = true;
    const slot = collectSettings(doc, pageNamesFrom(doc)).find((e) => e.key === "pill-slot")!;
    expect(slot.control).toBe(nothing);
  });

  it.each([
    ["pin", "pill-pinned", RANK.synonymWhole],
    ["theme", "theme", RANK.labelStart],
    ["sounds", "sounds-enabled", RANK.labelWord],
    ["ounds", "sounds-enabled", RANK.labelInside],
    ["dark mode", "theme", RANK.synonymWhole],
    ["cutoff", "silence-ms", RANK.labelWord],
  ])("%s ranks %s first", (query, key, rank) => {
    const { entries } = index();
    const [first] = searchSettings(entries, query);
    expect(first.entry.key).toBe(key);
    expect(first.score).toBe(rank);
  });

  it("matching through the hint carries an excerpt; a card title match ranks below the labels", () => {
    const { entries } = index();
    const viaHint = searchSettings(entries, "capitalization").find((r) => r.entry.key === "dictation-mode")!;
    expect(viaHint.via.kind).toBe("hint");
    const auto = searchSettings(entries, "auto-stop");
    expect(auto.find((r) => r.entry.key === "long-dictation-hold")?.score).toBe(RANK.card);
  });

  it("a query of spaces lists nothing; a label with an accent is found without it", () => {
    const { doc } = mainWindow();
    expect(searchSettings(collectSettings(doc, pageNamesFrom(doc)), "   ")).toEqual([]);
    doc.getElementById("sounds-card")!.insertAdjacentHTML("beforeend", '<div class="row"><span>Café sounds</span><input type="checkbox" id="cafe"></div>');
    const results = searchSettings(collectSettings(doc, pageNamesFrom(doc)), "CAFE");
    expect(results.map((r) => r.entry.key)).toEqual(["cafe"]);
  });

  it("lists only the first twenty matches", () => {
    const { doc } = mainWindow();
    const rows = Array.from({ length: 21 }, (_, i) => `<div class="row"><span>Zebra ${i}</span><button id="z${i}">x</button></div>`).join("");
    doc.getElementById("sounds-card")!.insertAdjacentHTML("beforeend", rows);
    const results = searchSettings(collectSettings(doc, pageNamesFrom(doc)), "zebra");
    expect(results).toHaveLength(MAX_RESULTS);
    expect(results[0].entry.key).toBe("z0");
  });
});

describe("keys", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    ["Ctrl+K", key("k", { ctrlKey: true }), "body", true],
    ["Cmd+K", key("k", { metaKey: true }), "body", true],
    ["Ctrl+Shift+K", key("K", { ctrlKey: true, shiftKey: true }), "body", false],
    ["Ctrl+Alt+K", key("k", { ctrlKey: true, altKey: true }), "body", false],
    ["Ctrl+F", key("f", { ctrlKey: true }), "body", false],
    ["/ on a checkbox", key("/"), '<input type="checkbox">', true],
    ["/ in a text field", key("/"), '<input type="text">', false],
    ["/ in a field with no type", key("/"), "<input>", false],
    ["/ in a select", key("/"), "<select></select>", false],
    ["/ in an editable block", key("/"), '<div contenteditable="true"></div>', false],
    ["Shift+/", key("/", { shiftKey: true }), "body", false],
  ])("%s opens the palette: %s", (_name, event, target, expected) => {
    const { doc } = mainWindow();
    let el: Element = doc.body;
    if (target !== "body") {
      doc.body.insertAdjacentHTML("beforeend", target);
      el = doc.body.lastElementChild!;
    }
    expect(isOpenChord(event, el)).toBe(expected);
  });

  it.each([
    [key("ArrowDown"), "next"],
    [key("ArrowUp"), "prev"],
    [key("Enter"), "pick"],
    [key("Escape"), "close"],
    [key("ArrowDown", { altKey: true }), null],
    [key("Enter", { ctrlKey: true }), null],
    [{ ...key("Enter"), isComposing: true }, null],
    [{ ...key("Enter"), keyCode: 229 }, null],
    [key("a"), null],
  ])("%o is %s", (event, action) => {
    expect(paletteAction(event)).toBe(action);
  });

  it.each([
    [-1, 3, 1, 0],
    [-1, 3, -1, 2],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [1, 3, 1, 2],
    [-1, 0, 1, -1],
  ] as const)("from %i of %i by %i is %i", (index, count, step, next) => {
    expect(moveSelection(index, count, step)).toBe(next);
  });

  it("counts settings", () => {
    expect(resultCountLabel(1)).toBe("1 setting");
    expect(resultCountLabel(7)).toBe("7 settings");
  });
});

describe("the palette in the window", () => {
  function open() {
    const { doc, win } = mainWindow();
    const clock = new FakeTimers();
    const pages: string[] = [];
    const navigate = (page: string) => {
      const target = doc.getElementById(`${page}-page`);
      if (!target) return false;
      doc.querySelectorAll(".tab-page").forEach((p) => p.classList.toggle("active", p === target));
      pages.push(page);
      return true;
    };
    const palette = wireSettingsSearch(doc, navigate, clock)!;
    const input = doc.getElementById("settings-search-input") as HTMLInputElement;
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new win.Event("input"));
    };
    const keyIn = (key: string) => {
      const event = new win.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      input.dispatchEvent(event);
    };
    const items = () => Array.from(doc.querySelectorAll<HTMLElement>(".settings-search-opt"));
    return { doc, win, clock, pages, palette, input, type, keyIn, items };
  }

  it("opens on Ctrl+K, moves with the arrows, and lands on the chosen control with the ring", () => {
    const t = open();
    const origin = t.doc.querySelector<HTMLElement>(".sidebar-link")!;
    origin.focus();
    origin.dispatchEvent(new t.win.KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(t.palette.isOpen()).toBe(true);
    expect(t.doc.activeElement).toBe(t.input);
    expect(t.doc.getElementById("settings-search-trigger")!.getAttribute("aria-expanded")).toBe("true");
    t.type("sound");
    expect(t.doc.getElementById("settings-search-count")!.textContent).toMatch(/settings?$/);
    expect(t.items()[0].classList.contains("is-selected")).toBe(true);
    expect(t.input.getAttribute("aria-activedescendant")).toBe("settings-search-opt-0");
    t.keyIn("ArrowUp");
    expect(t.items().at(-1)!.classList.contains("is-selected")).toBe(true);
    t.keyIn("ArrowDown");
    expect(t.items()[0].classList.contains("is-selected")).toBe(true);
    expect(t.items()[0].textContent).toContain("Play start/done sounds");
    t.keyIn("Enter");
    expect(t.palette.isOpen()).toBe(false);
    expect(t.pages).toEqual(["general"]);
    const sounds = t.doc.getElementById("sounds-enabled")!;
    expect(t.doc.activeElement).toBe(sounds);
    const row = sounds.closest(".row")!;
    expect(row.classList.contains(LANDED_CLASS)).toBe(true);
    t.clock.advance(LANDED_MS);
    expect(row.classList.contains(LANDED_CLASS)).toBe(false);
  });

  it("a disabled control lands on its row, made focusable for the ring only", () => {
    const t = open();
    t.palette.open();
    t.type("silence cutoff");
    t.keyIn("Enter");
    const row = t.doc.getElementById("silence-ms")!.closest<HTMLElement>(".row")!;
    expect(t.doc.activeElement).toBe(row);
    expect(row.getAttribute("tabindex")).toBe("-1");
    t.clock.advance(LANDED_MS);
    expect(row.hasAttribute("tabindex")).toBe(false);
  });

  it("a row inside a closed disclosure is opened before landing", () => {
    const t = open();
    // The History page's own Storage disclosure, closed as the page starts.
    t.palette.open();
    t.type("items to keep");
    // The row's own label, its hint left out of it.
    expect(t.items()[0].querySelector(".settings-search-label")!.textContent).toBe("Items to keep");
    t.keyIn("Enter");
    expect((t.doc.getElementById("history-storage") as HTMLDetailsElement).open).toBe(true);
    expect(t.doc.activeElement!.id).toBe("history-size");
    expect(t.pages).toEqual(["history"]);
  });

  it("a row that its page pushes down while filling in is brought back into view until the user scrolls", () => {
    const t = open();
    // The page's size changes are reported through the observer the window offers.
    const observed: { page: Element; report: () => void; live: boolean }[] = [];
    (t.win as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
      entry: { page: Element; report: () => void; live: boolean } | null = null;
      constructor(private readonly report: () => void) {}
      observe(page: Element) {
        this.entry = { page, report: this.report, live: true };
        observed.push(this.entry);
      }
      disconnect() {
        if (this.entry) this.entry.live = false;
      }
    };
    const row = t.doc.getElementById("history-size-group")!;
    let scrolled = 0;
    row.scrollIntoView = () => void scrolled++;
    const land = () => {
      t.palette.open();
      t.type("items to keep");
      t.keyIn("Enter");
    };
    const grows = () => observed.filter((o) => o.live).forEach((o) => o.report());

    land();
    expect(observed.map((o) => o.page.id)).toEqual(["history-page"]);
    expect(scrolled).toBe(1);
    grows(); // the list loaded above the Storage card
    grows();
    expect(scrolled).toBe(3);
    t.doc.dispatchEvent(new t.win.Event("wheel"));
    grows();
    expect(scrolled).toBe(3);

    land();
    t.clock.advance(LANDED_MS);
    const before = scrolled;
    grows();
    expect(scrolled).toBe(before);
  });

  it("Escape closes, empties the list and gives focus back", () => {
    const t = open();
    const origin = t.doc.getElementById("open-data-dir")!;
    origin.focus();
    t.palette.open();
    t.type("zzzz");
    const none = t.doc.getElementById("settings-search-none")!;
    expect(none.hidden).toBe(false);
    expect(none.textContent).toBe("No settings match “zzzz”.");
    expect(t.doc.getElementById("settings-search-count")!.textContent).toBe("");
    t.keyIn("Escape");
    expect(t.palette.isOpen()).toBe(false);
    expect(t.doc.activeElement).toBe(origin);
    expect(t.doc.getElementById("settings-search-results")!.children).toHaveLength(0);
  });

  it("does not open while another modal dialog shows, nor for a key someone else handled", () => {
    const t = open();
    const onboarding = t.doc.getElementById("onboarding")!;
    onboarding.hidden = false;
    onboarding.setAttribute("aria-modal", "true");
    t.doc.body.dispatchEvent(new t.win.KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(t.palette.isOpen()).toBe(false);
    onboarding.hidden = true;
    const handled = new t.win.KeyboardEvent("keydown", { key: "/", bubbles: true, cancelable: true });
    handled.preventDefault();
    t.doc.body.dispatchEvent(handled);
    expect(t.palette.isOpen()).toBe(false);
    t.doc.body.dispatchEvent(new t.win.KeyboardEvent("keydown", { key: "/", bubbles: true, cancelable: true }));
    expect(t.palette.isOpen()).toBe(true);
  });

  it("a page the switch refuses returns focus and changes nothing", () => {
    const t = open();
    t.doc.body.insertAdjacentHTML("beforeend", '<section id="ghost-page" class="tab-page"><div class="row"><span>Ghost row</span><button id="ghost">g</button></div></section>');
    // The switch knows only the window's own pages, as navigation does.
    const palette = wireSettingsSearch(t.doc, (page) => page !== "ghost", t.clock)!;
    const trigger = t.doc.getElementById("settings-search-trigger")!;
    palette.open();
    t.type("ghost");
    t.keyIn("Enter");
    expect(t.doc.activeElement).toBe(trigger);
    expect(t.doc.getElementById("ghost")!.closest(".row")!.classList.contains(LANDED_CLASS)).toBe(false);
  });

  it("a mouse-down on a result chooses it; on the scrim it closes", () => {
    const t = open();
    t.palette.open();
    t.type("trailing");
    t.items()[0].dispatchEvent(new t.win.MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(t.doc.activeElement!.id).toBe("trailing-space");
    t.palette.open();
    t.doc.getElementById("settings-search")!.dispatchEvent(new t.win.MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(t.palette.isOpen()).toBe(false);
  });
});
