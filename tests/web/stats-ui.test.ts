import { describe, expect, it, vi } from "vitest";

import { NOT_SAVED_EVENT } from "../../src/ts/save-banner-state";
import { drawCard, openShareCard, pngBase64Of, type CardContext } from "../../src/ts/share-card";
import { wireStatsUI } from "../../src/ts/stats-ui";
import {
  asStatsReport,
  cardHeadline,
  cardPace,
  durationText,
  heatLevel,
  heatmapColumns,
  parseBaseline,
  savedTooltip,
  type StatsReport,
} from "../../src/ts/stats-view";
import { FakeTimers } from "./fake-timers";
import { mainWindow, settle } from "./main-window";

const HOUR = 3_600_000;

const report = (r: Partial<StatsReport> = {}): StatsReport => ({
  enabled: true,
  total_words: 38214,
  total_sessions: 412,
  total_dictation_ms: 20 * 60_000,
  total_fixes: 7,
  per_day: {},
  first_recorded_ms: new Date(2024, 0, 5).getTime(),
  typing_baseline_wpm: 40,
  time_saved_ms: 30 * 60_000,
  dictation_wpm: 151.6,
  pending_milestone: null,
  ...r,
});

describe("number forms", () => {
  it.each([
    [-5000, "0 sec"],
    [0, "0 sec"],
    [29_400, "29 sec"],
    [59_999, "60 sec"],
    [60_000, "1 min"],
    [59 * 60_000, "59 min"],
    [HOUR, "1.0 hrs"],
    [9.94 * HOUR, "9.9 hrs"],
    [10 * HOUR, "10 hrs"],
    [123.6 * HOUR, "124 hrs"],
  ])("time saved %d ms reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    ["under an hour: the word count", { time_saved_ms: HOUR - 1 }, "38,214", "words dictated by voice"],
    ["exactly an hour", { time_saved_ms: HOUR }, "1.0 hrs", "saved with my voice"],
    ["more", { time_saved_ms: 12.34 * HOUR }, "12.3 hrs", "saved with my voice"],
    ["negative", { time_saved_ms: -HOUR }, "38,214", "words dictated by voice"],
  ])("the card's headline, %s", (_why, r, figure, words) => {
    expect(cardHeadline(report(r), "en-US")).toEqual({ figure, words });
  });

  it.each([
    [0, "—"],
    [-3, "—"],
    [151.6, "152 wpm"],
  ])("the card's pace for %d wpm", (wpm, text) => {
    expect(cardPace(report({ dictation_wpm: wpm }))).toBe(text);
  });

  it("explains time saved with its arithmetic, even when negative", () => {
    expect(savedTooltip(report({ total_words: 100, total_dictation_ms: 5 * 60_000, time_saved_ms: -2.5 * 60_000 }), "en-US")).toBe(
      "Estimate: 100 words ÷ 40 wpm typing (~2.5 min) minus your actual dictation time (~5.0 min).",
    );
  });

  it.each([
    ["5", 20],
    ["45", 45],
    ["900", 200],
    [" 60 ", 60],
    ["abc", null],
    ["", null],
    ["4.5", null],
  ])("the baseline %j is taken as %j", (text, wpm) => {
    expect(parseBaseline(text)).toBe(wpm);
  });

  it("reads an odd reply without throwing", () => {
    expect(asStatsReport(null)).toBeNull();
    expect(asStatsReport({ total_words: "many", per_day: { "2024-01-01": 3 } })).toMatchObject({
      total_words: 0,
      per_day: { "2024-01-01": 3 },
      pending_milestone: null,
    });
  });
});

describe("the activity grid", () => {
  it("runs 26 weeks from a Sunday to this week, with the days after today left void", () => {
    const wednesday = new Date(2024, 4, 15, 17, 30); // Wednesday 15 May 2024
    const columns = heatmapColumns(wednesday, {});
    expect(columns).toHaveLength(26);
    expect(columns.every((c) => c.length === 7)).toBe(true);
    const first = columns[0][0];
    expect(first.date.getDay()).toBe(0);
    expect(first.key).toBe("2023-11-19");
    const last = columns[25];
    expect(last.map((c) => c.level)).toEqual([0, 0, 0, 0, "void", "void", "void"]);
    expect(last[3].key).toBe("2024-05-15");
    expect(columns.flat().filter((c) => c.level === "void")).toHaveLength(3);
    // A Saturday fills its whole column; a Sunday starts a new one with six spacers.
    expect(heatmapColumns(new Date(2024, 4, 18), {})[25].filter((c) => c.level === "void")).toHaveLength(0);
    expect(heatmapColumns(new Date(2024, 4, 19), {})[25].filter((c) => c.level === "void")).toHaveLength(6);
  });

  it("shades each day by its share of the busiest day anywhere in the map", () => {
    const today = new Date(2024, 4, 15);
    expect(heatmapColumns(today, { "2024-05-14": 7 })[25][2].level).toBe(4);
    const shaded = heatmapColumns(today, { "2024-05-13": 400, "2024-05-14": 100, "2024-05-12": 101, "2020-01-01": 0 });
    expect(shaded[25].slice(0, 3).map((c) => c.level)).toEqual([2, 4, 1]);
    // A busier day outside the visible weeks still sets the scale.
    expect(heatmapColumns(today, { "2023-01-01": 1000, "2024-05-14": 250 })[25][2].level).toBe(1);
    expect(heatLevel(0, 0)).toBe(0);
    expect(heatLevel(1, 1000)).toBe(1);
  });
});

// A core answering the page's commands; get_stats answers what `stats` holds now.
function fakeCore(stats: () => StatsReport, refuse: string[] = []) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    if (refuse.includes(command)) throw "refused";
    if (command === "get_stats") return stats();
    return null;
  });
  return { invoke, calls, count: (c: string) => calls.filter(([name]) => name === c).length };
}

function page(stats: () => StatsReport, refuse: string[] = []) {
  const { doc, win } = mainWindow();
  const core = fakeCore(stats, refuse);
  const listeners: (() => void)[] = [];
  const opened: StatsReport[] = [];
  const timers = new FakeTimers();
  const ui = wireStatsUI(doc, {
    doc,
    invoke: core.invoke,
    listen: (_e, handler) => listeners.push(handler),
    timers,
    today: () => new Date(2024, 4, 15),
    openCard: (r) => opened.push(r),
    locale: "en-US",
  })!;
  const $ = (id: string) => doc.getElementById(id) as HTMLElement;
  return { doc, win, core, ui, listeners, opened, timers, $ };
}

describe("the Your Voice page", () => {
  it("with no words shows the empty note, and still the switch and baseline the core reports", async () => {
    const p = page(() => report({ total_words: 0, enabled: false, typing_baseline_wpm: 65 }));
    await settle();
    expect(p.$("stats-empty").hidden).toBe(false);
    expect(p.$("stats-body").hidden).toBe(true);
    expect((p.$("stat-enabled") as HTMLInputElement).checked).toBe(false);
    expect((p.$("stat-baseline") as HTMLInputElement).value).toBe("65");
    expect(p.$("stat-paused").hidden).toBe(false);
    p.$("stat-share").click();
    expect(p.opened).toHaveLength(0);
  });

  it("shows the figures, the since-line and the grid, and shares the latest report", async () => {
    let current = report({ per_day: { "2024-05-14": 12 }, dictation_wpm: 0, time_saved_ms: -9000 });
    const p = page(() => current);
    await settle();
    expect(p.$("stats-empty").hidden).toBe(true);
    expect(p.$("stat-words").textContent).toBe("38,214");
    expect(p.$("stat-saved").textContent).toBe("0 sec");
    expect(p.$("stat-saved").title).toContain("Estimate: 38,214 words ÷ 40 wpm");
    expect(p.$("stat-wpm").textContent).toBe("—");
    expect(p.$("stat-sessions").textContent).toBe("412");
    expect(p.$("stat-fixes-tile").hidden).toBe(false);
    expect(p.$("stat-since").textContent).toBe("since Jan 5, 2024");
    const cell = p.doc.querySelector<HTMLElement>('[data-day="2024-05-14"]')!;
    expect(cell.dataset.level).toBe("4");
    expect(cell.getAttribute("aria-label")).toBe("12 words on May 14, 2024");
    expect(cell.title).toBe("12 words · May 14, 2024");
    expect(p.doc.querySelectorAll('#stat-heatmap [data-level="void"]')).toHaveLength(3);

    // A dictation lands: the page refreshes quietly.
    current = report({ total_words: 38300, total_fixes: 0 });
    p.listeners.forEach((l) => l());
    await settle();
    expect(p.$("stat-words").textContent).toBe("38,300");
    expect(p.$("stat-fixes-tile").hidden).toBe(true);
    p.$("stat-share").click();
    expect(p.opened.map((r) => r.total_words)).toEqual([38300]);
  });

  it("shows a reached milestone once and acknowledges it once, however refreshes race", async () => {
    const p = page(() => report({ pending_milestone: 25000 }));
    p.listeners.forEach((l) => l());
    p.listeners.forEach((l) => l());
    await settle();
    expect(p.core.count("get_stats")).toBe(3);
    expect(p.core.count("acknowledge_milestone")).toBe(1);
    expect(p.core.calls.find(([c]) => c === "acknowledge_milestone")![1]).toEqual({ milestone: 25000 });
    expect(p.$("stats-milestone").hidden).toBe(false);
    expect(p.$("stats-milestone-text").textContent).toBe("You've dictated 25,000 words with your voice.");
    p.$("stats-milestone-share").click();
    expect(p.opened).toHaveLength(1);
    p.$("stats-milestone-dismiss").click();
    expect(p.$("stats-milestone").hidden).toBe(true);
    p.listeners.forEach((l) => l());
    await settle();
    expect(p.$("stats-milestone").hidden).toBe(true);
  });

  it("clamps the baseline it sends, sends nothing for letters, and puts a refused one back", async () => {
    const p = page(() => report({ typing_baseline_wpm: 40 }), []);
    await settle();
    const field = p.$("stat-baseline") as HTMLInputElement;
    const change = (value: string) => {
      field.value = value;
      field.dispatchEvent(new p.win.Event("change"));
    };
    change("5");
    expect(field.value).toBe("20");
    await settle();
    expect(p.core.calls.filter(([c]) => c === "set_typing_baseline_wpm").map(([, a]) => a)).toEqual([{ wpm: 20 }]);
    change("abc");
    await settle();
    expect(field.value).toBe("40");
    expect(p.core.count("set_typing_baseline_wpm")).toBe(1);

    const refused = page(() => report({ typing_baseline_wpm: 55 }), ["set_typing_baseline_wpm"]);
    await settle();
    const said: string[] = [];
    refused.win.addEventListener(NOT_SAVED_EVENT, (e) => said.push((e as CustomEvent<string>).detail));
    const f2 = refused.$("stat-baseline") as HTMLInputElement;
    f2.value = "90";
    f2.dispatchEvent(new refused.win.Event("change"));
    await settle();
    expect(f2.value).toBe("55");
    expect(said).toHaveLength(1);
    expect(said[0]).toContain("time saved is still worked out from your previous typing speed");
  });

  it("flips a refused collection switch back and resets only from the strip", async () => {
    const p = page(() => report(), ["set_stats_enabled"]);
    await settle();
    const toggle = p.$("stat-enabled") as HTMLInputElement;
    toggle.checked = false;
    toggle.dispatchEvent(new p.win.Event("change"));
    await settle();
    expect(toggle.checked).toBe(true);
    expect(p.$("stat-paused").hidden).toBe(true);

    p.$("stat-reset").click();
    expect(p.core.count("reset_stats")).toBe(0);
    expect(p.$("stat-reset-row").hidden).toBe(true);
    const before = p.core.count("get_stats");
    p.doc.getElementById("stat-reset-confirm-go")!.click();
    await settle();
    expect(p.core.count("reset_stats")).toBe(1);
    expect(p.core.count("get_stats")).toBe(before + 1);
  });
});

// A 2D context that records what was drawn where; text is 10 units per character.
function recordingContext() {
  const texts: { text: string; x: number; y: number; font: string; align: string }[] = [];
  const gradient = () => ({ addColorStop: () => {} }) as unknown as CanvasGradient;
  const ctx = {
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    font: "",
    textAlign: "left",
    textBaseline: "alphabetic",
    transforms: [] as number[][],
    save() {},
    restore() {},
    setTransform(...m: number[]) {
      ctx.transforms.push(m);
    },
    fillRect() {},
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y, font: ctx.font, align: ctx.textAlign });
    },
    measureText: (text: string) => ({ width: text.length * 10 }) as TextMetrics,
    createLinearGradient: gradient,
    createRadialGradient: gradient,
    beginPath() {},
    roundRect() {},
    clip() {},
    stroke() {},
    drawImage() {},
  };
  return { ctx, texts };
}

describe("the share card", () => {
  it("draws the headline, the three figures spaced by their widths, and the foot", () => {
    const { ctx, texts } = recordingContext();
    drawCard(ctx as unknown as CardContext, report({ total_words: 5, total_sessions: 2, dictation_wpm: 0 }), null, 2, "en-US");
    expect(ctx.transforms[0]).toEqual([2, 0, 0, 2, 0, 0]);
    const at = (text: string) => texts.find((t) => t.text === text)!;
    expect(at("ZidiVar")).toMatchObject({ x: 80 + 110, y: 104 });
    expect(at("words dictated by voice")).toMatchObject({ x: 80, y: 390 });
    expect(texts.find((t) => t.y === 330)).toMatchObject({ text: "5", x: 76 });
    // Each next figure starts after the wider of value and label (at least 120), plus 70.
    expect(texts.filter((t) => t.y === 470).map((t) => [t.text, t.x])).toEqual([
      ["5", 80],
      ["2", 80 + 120 + 70],
      ["—", 80 + 2 * (120 + 70)],
    ]);
    expect(at("speaking pace")).toMatchObject({ x: 460, y: 500 });
    expect(at("Voice typing that never leaves my machine.")).toMatchObject({ x: 80, y: 556 });
    expect(at("zidivar.app")).toMatchObject({ x: 1120, y: 538, align: "right" });

    const withIcon = recordingContext();
    drawCard(withIcon.ctx as unknown as CardContext, report({ time_saved_ms: HOUR }), {} as CanvasImageSource, 1, "en-US");
    expect(withIcon.texts.find((t) => t.text === "ZidiVar")!.x).toBe(170 + 110);
    expect(withIcon.texts.find((t) => t.y === 330)!.text).toBe("1.0 hrs");
  });

  function openCard(invoke: ((c: string, a?: Record<string, unknown>) => Promise<unknown>) | undefined, copyPng: ((pngBase64: string) => Promise<void>) | null = null) {
    const { doc, win } = mainWindow();
    const w = win as unknown as { HTMLCanvasElement: typeof HTMLCanvasElement };
    const sizes: [number, number][] = [];
    w.HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
      return recordingContext().ctx as unknown as CanvasRenderingContext2D;
    } as never;
    w.HTMLCanvasElement.prototype.toDataURL = function (this: HTMLCanvasElement) {
      sizes.push([this.width, this.height]);
      return "data:image/png;base64,iVBORw0KGgo=";
    };
    const timers = new FakeTimers();
    const opened = openShareCard(report(), {
      doc,
      invoke,
      timers,
      loadIcon: async () => null,
      waitForFonts: async () => {},
      copyPng,
      locale: "en-US",
    });
    const button = (label: string) =>
      Array.from(doc.querySelectorAll<HTMLButtonElement>(".share-actions button")).find((b) => b.dataset.label === label || b.textContent === label)!;
    return { doc, win, timers, sizes, opened, button };
  }

  it("saves the large image's Base64 through the core and says how it went", async () => {
    const answers: (() => unknown)[] = [
      () => "/home/u/zidivar-stats.png",
      () => null,
      () => {
        throw "write failed: x";
      },
    ];
    const sent: unknown[] = [];
    const card = openCard(async (command, args) => {
      sent.push([command, args]);
      return answers.shift()!();
    });
    await card.opened;
    expect(card.doc.querySelector(".share-modal h2")!.textContent).toBe("Share your ZidiVar stats");
    const [save] = card.doc.querySelectorAll<HTMLButtonElement>(".share-actions button");
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const label of ["Saved ✓", "Save PNG", "Save failed"]) {
      save.click();
      expect(save.disabled).toBe(true);
      await settle();
      expect(save.textContent).toBe(label);
      card.timers.advance(1800);
      expect(save.disabled).toBe(false);
      expect(save.textContent).toBe("Save PNG");
    }
    expect(sent[0]).toEqual(["save_stats_card", { pngBase64: "iVBORw0KGgo=" }]);
    expect(card.sizes[0]).toEqual([2400, 1260]);
    expect(JSON.stringify(info.mock.calls)).not.toContain("/home/u");
    info.mockRestore();
    error.mockRestore();
  });

  it("without the core reads Unavailable; copying falls back to Save instead; Escape and Close shut it", async () => {
    const card = openCard(undefined, null);
    await card.opened;
    const [save, copy, close] = card.doc.querySelectorAll<HTMLButtonElement>(".share-actions button");
    save.click();
    expect(save.textContent).toBe("Unavailable");
    card.timers.advance(1600);
    expect(save.textContent).toBe("Save PNG");
    copy.click();
    expect(copy.textContent).toBe("Save instead");
    card.timers.advance(1600);
    expect(copy.textContent).toBe("Copy image");
    card.doc.dispatchEvent(new card.win.KeyboardEvent("keydown", { key: "Escape" }));
    expect(card.doc.querySelector(".share-overlay")).toBeNull();
    void close;

    const copied: string[] = [];
    const again = openCard(undefined, async (b) => void copied.push(b));
    const made = vi.spyOn(again.doc, "createElement");
    await again.opened;
    const canvases = made.mock.results.map((r) => r.value).filter((el) => el instanceof again.win.HTMLCanvasElement);
    const [, copy2, close2] = again.doc.querySelectorAll<HTMLButtonElement>(".share-actions button");
    copy2.click();
    await settle();
    expect(copy2.textContent).toBe("Copied!");
    expect(copied).toEqual(["iVBORw0KGgo="]);
    again.timers.advance(1600);
    expect(copy2.textContent).toBe("Copy image");

    const refused = openCard(undefined, async () => Promise.reject("clipboard write failed: taken"));
    await refused.opened;
    const [, copy3] = refused.doc.querySelectorAll<HTMLButtonElement>(".share-actions button");
    copy3.click();
    await settle();
    expect(copy3.textContent).toBe("Save instead");
    close2.click();
    expect(again.doc.querySelector(".share-overlay")).toBeNull();
    // The card's images are given back as it closes.
    expect(canvases.map((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([
      [0, 0],
      [0, 0],
    ]);
  });

  it("shows one card however quickly it is opened again", async () => {
    const { doc, win } = mainWindow();
    (win as unknown as { HTMLCanvasElement: typeof HTMLCanvasElement }).HTMLCanvasElement.prototype.getContext = (() => null) as never;
    const deps = {
      doc,
      invoke: undefined,
      timers: new FakeTimers(),
      loadIcon: async () => null,
      waitForFonts: () => new Promise<void>((r) => setTimeout(r, 5)),
      copyPng: null,
    };
    await Promise.all([openShareCard(report(), deps), openShareCard(report({ total_words: 9 }), deps)]);
    expect(doc.querySelectorAll(".share-overlay")).toHaveLength(1);
    await openShareCard(report(), deps);
    expect(doc.querySelectorAll(".share-overlay")).toHaveLength(1);
  });

  it("takes only the part after the comma of a data address", () => {
    expect(pngBase64Of("data:image/png;base64,AAAA")).toBe("AAAA");
    expect(pngBase64Of("nothing")).toBe("");
  });
});
