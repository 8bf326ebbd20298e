import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { KEEPS_MODEL, wireModelCard } from "../../src/ts/model-card";
import { gbWords, machineWarning, memoryWords } from "../../src/ts/model-cost";
import { refreshModelListOnFocus } from "../../src/ts/model-list-refresh";
import { emptyPicker, modelHint, sizeText, type CatalogView } from "../../src/ts/model-picker";
import { refusalWords, sizeWords } from "../../src/ts/model-refusal";
import { FakeTimers } from "./fake-timers";
import { FakeCore, mainWindow, settle } from "./main-window";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const BUILT_IN_ROW = { id: null, label: "Built-in · base.en (English, fastest)", installed: true, size_bytes: 0 };
const MINE = { id: "mine.bin", label: "mine.bin", installed: true, size_bytes: 150 * 1048576 };

function entry(over: Partial<CatalogView> = {}): CatalogView {
  return {
    id: "small.bin",
    label: "Small English",
    note: "A bigger, more accurate English model.",
    size_bytes: 487 * 1048576,
    installed: false,
    pinned: true,
    resident_mb: 900,
    recommended_ram_mb: null,
    installed_mb: null,
    machine_verdict: "cannot-tell",
    ...over,
  };
}

function core(answers: Record<string, unknown> = {}, record: Record<string, unknown> = {}) {
  const c = new FakeCore({ model: null, ...record });
  Object.assign(c.answers, {
    list_models: [BUILT_IN_ROW, MINE],
    list_model_catalog: [],
    model_download_in_progress: null,
    set_model: null,
    download_model: null,
    delete_model: null,
    open_models_dir: null,
    check_model_memory: { required_mb: 487, available_mb: 8000, verdict: "fits" },
    ...answers,
  });
  return c;
}

async function openCard(c: FakeCore) {
  const { doc, win } = mainWindow();
  const clock = new FakeTimers();
  const notSaved: string[] = [];
  const multilingual: boolean[] = [];
  const card = wireModelCard(doc, {
    ask: c.invoke,
    listen: c.listen,
    timers: clock,
    storedModel: () =>
      c.invoke("get_settings").then((s) => {
        const m = (s as Record<string, unknown>).model;
        return typeof m === "string" ? m : null;
      }),
    sayNotSaved: (k) => notSaved.push(k),
    onMultilingual: (m) => multilingual.push(m),
    onPageShown: () => {},
  })!;
  card.showModelsFolder("/home/u/.local/share/in.tovu.zidivar/models");
  await card.ready;
  await settle();
  const select = doc.getElementById("model") as HTMLSelectElement;
  const detail = doc.getElementById("model-detail")!;
  const view = async (value: string) => {
    select.value = value;
    select.dispatchEvent(new win.Event("change"));
    await settle();
  };
  const press = async (label: string) => {
    const button = Array.from(detail.querySelectorAll("button")).find((b) => b.textContent === label);
    if (!button) throw new Error(`no button ${label} in: ${detail.textContent}`);
    button.click();
    await settle();
  };
  const groups = () => Array.from(select.querySelectorAll("optgroup")).map((g) => g.label);
  const options = () => Array.from(select.options).map((o) => [o.value, o.textContent, o.disabled]);
  const hint = () => doc.getElementById("model-active-hint")!.textContent;
  const line = () => {
    const l = doc.getElementById("model-download-line")!;
    return l.hidden ? null : l.textContent;
  };
  return { doc, win, clock, card, select, detail, view, press, groups, options, hint, line, notSaved, multilingual };
}

describe("a build that carries the stand-in model", () => {
  const STANDIN_ROW = {
    id: null,
    label: "Built-in · stand-in (types meaningless words)",
    installed: true,
    size_bytes: 0,
    standin: true,
  };
  const fellBack = { ok: true, fell_back: true, crashed_last_load: false, multilingual: false };

  it("names the stand-in as such in the list, the details and the hint, never as the English model", async () => {
    const p = await openCard(core({ list_models: [STANDIN_ROW, MINE] }));
    expect(p.options()[0]).toEqual(["", "Built-in · stand-in (types meaningless words) · in use", false]);
    expect(p.hint()).toBe(
      "Ready — but the built-in model of this build is a stand-in, so what you say comes out as meaningless words.",
    );
    const detail = p.detail.textContent!;
    expect(detail).toContain("None — a stand-in");
    expect(detail).toContain("the words it types are meaningless");
    expect(detail).not.toContain("English model. If");
    expect(detail).not.toContain("Fastest");
  });

  it.each([
    [{ ok: true, fell_back: false, crashed_last_load: false, multilingual: false }, "Ready — transcribing with mine.bin."],
    [
      fellBack,
      "mine.bin couldn't be loaded, so the built-in stand-in model, which types meaningless words, is being used instead. Pick a different model.",
    ],
  ])("with a model file chosen, the hint follows what runs: %o", async (status, hint) => {
    const p = await openCard(core({ list_models: [STANDIN_ROW, MINE], get_model_status: status }, { model: "mine.bin" }));
    expect(p.hint()).toBe(hint);
  });
});

describe("the card as built, with an empty catalog", () => {
  it("offers the models on this PC and a model file, and says nothing about downloading", async () => {
    const p = await openCard(core());
    expect(p.groups()).toEqual(["On this PC", "Add a model"]);
    expect(p.options()).toEqual([
      ["", "Built-in · base.en (English, fastest) · in use", false],
      ["mine.bin", "mine.bin · your file · 150 MB", false],
      [":own-file", "Add a model file…", false],
    ]);
    expect(p.hint()).toBe("Ready — transcribing with Built-in · base.en (English, fastest).");
    expect(p.detail.textContent).toContain("✓ In use");
    expect(p.detail.textContent).toContain("Included");
    expect(p.doc.getElementById("model-card")!.textContent!.toLowerCase()).not.toContain("download");
    expect(p.multilingual).toEqual([false]);
  });

  it("stepping through the list shows details and never changes the model", async () => {
    const c = core();
    const p = await openCard(c);
    await p.view("mine.bin");
    expect(p.detail.textContent).toContain("A model file in your models folder.");
    expect(p.detail.textContent).toContain("File size150 MB");
    await p.view(":own-file");
    expect(p.doc.getElementById("model-own-file")!.hidden).toBe(false);
    expect(p.doc.getElementById("model-folder-path")!.textContent).toBe("/home/u/.local/share/in.tovu.zidivar/models");
    await p.view("");
    expect(c.sent("set_model")).toEqual([]);
  });

  it("Use this model loads it and reads the list again with it selected", async () => {
    const c = core();
    const p = await openCard(c);
    await p.view("mine.bin");
    await p.press("Use this model");
    expect(c.sent("set_model")).toEqual([{ model: "mine.bin" }]);
    expect(p.hint()).toBe("Loading the speech model…");
  });

  it("a refused switch puts the dropdown back from the stored settings and says so on the banner", async () => {
    const c = core().refuse("set_model");
    const p = await openCard(c);
    await p.view("mine.bin");
    await p.press("Use this model");
    expect(p.select.value).toBe("");
    expect(p.notSaved).toEqual([KEEPS_MODEL]);
  });

  it("a selection whose file was removed by hand is one disabled entry that names no file", async () => {
    const c = core({ get_model_status: { ok: true, fell_back: true, crashed_last_load: false, multilingual: false } }, { model: "gone.bin" });
    const p = await openCard(c);
    expect(p.options()).toContainEqual(["gone.bin", "Unrecognised model (using the built-in one)", true]);
    expect(p.select.value).toBe("gone.bin");
    expect(p.detail.textContent).toContain("Not found");
    expect(p.detail.querySelectorAll("button")).toHaveLength(0);
    expect(p.hint()).toBe(
      "the selected model couldn't be loaded, so the built-in English model is being used instead. Pick a different model.",
    );
  });

  it("a model that could not be opened offers the folder's location to copy", async () => {
    const p = await openCard(core().refuse("open_models_dir", "could not open file manager: x"));
    await p.view(":own-file");
    (p.doc.getElementById("model-open-folder") as HTMLButtonElement).click();
    await settle();
    const status = p.doc.getElementById("model-open-folder-status")!;
    expect(status.hidden).toBe(false);
    expect(status.textContent).toContain(
      "Couldn’t open the models folder. You can copy its location and paste it into your file manager.",
    );
    expect(status.textContent).not.toContain("could not open file manager");
  });
});

describe("downloading a catalog model", () => {
  it("shows progress, falls back with a note, and switches to the model when it is done", async () => {
    const c = core({ list_model_catalog: [entry()] });
    const p = await openCard(c);
    expect(p.groups()).toEqual(["On this PC", "Download", "Add a model"]);
    expect(p.options()).toContainEqual(["small.bin", "Small English · 487 MB", false]);
    await p.view("small.bin");
    expect(p.detail.textContent).toContain("Not downloaded");
    expect(p.detail.textContent).toContain("Needs about 900 MB while it runs");
    await p.press("Download");
    expect(c.sent("download_model")).toEqual([{ id: "small.bin" }]);
    expect(p.line()).toBe("Downloading Small English — starting. ZidiVar switches to it when it finishes.");

    c.emit("zidivar://model-download-progress", { id: "small.bin", received: 50, total: 100, status: "downloading", error: null, source: "primary", attempt: 1 });
    expect(p.line()).toBe("Downloading Small English — 50%. ZidiVar switches to it when it finishes.");
    expect(p.options()).toContainEqual(["small.bin", "Small English · downloading 50%", false]);
    expect((p.detail.querySelector("progress") as HTMLProgressElement).value).toBe(50);
    expect(p.detail.querySelectorAll("button")).toHaveLength(0);

    c.emit("zidivar://model-download-progress", { id: "small.bin", received: 0, total: 100, status: "downloading", error: null, source: "fallback", attempt: 2 });
    expect((p.detail.querySelector("progress") as HTMLProgressElement).value).toBe(0);
    expect(p.detail.textContent).toContain("Primary source unavailable. Trying backup download.");

    c.answers.list_models = [BUILT_IN_ROW, MINE, { id: "small.bin", label: "small.bin", installed: true, size_bytes: 5 }];
    c.answers.list_model_catalog = [entry({ installed: true })];
    c.emit("zidivar://model-download-progress", { id: "small.bin", received: 100, total: 100, status: "done", error: null, source: "fallback", attempt: 2 });
    await settle();
    expect(c.sent("set_model")).toEqual([{ model: "small.bin" }]);
    expect(p.line()).toBeNull();
    expect(p.select.value).toBe("small.bin");
    expect(p.hint()).toBe("Now using Small English — loading…");
    c.emit("zidivar://model-ready", { ok: true, fell_back: false, crashed_last_load: false, multilingual: false });
    expect(p.hint()).toBe("Now using Small English — loading…");
    p.clock.advance(3000);
    expect(p.hint()).toBe("Ready — transcribing with Small English.");
    expect(p.detail.textContent).toContain("✓ In use");
  });

  it("a progress tick for an entry not viewed leaves the viewed details alone", async () => {
    const c = core({ list_model_catalog: [entry()], model_download_in_progress: "small.bin" });
    const p = await openCard(c);
    await p.view("mine.bin");
    const before = p.detail.firstChild;
    c.emit("zidivar://model-download-progress", { id: "small.bin", received: 10, total: 100, status: "downloading", error: null, source: "primary", attempt: 1 });
    expect(p.detail.firstChild).toBe(before);
    expect(p.line()).toBe("Downloading Small English — 10%. ZidiVar switches to it when it finishes.");
  });

  it("a failed download says why and offers Retry", async () => {
    const c = core({ list_model_catalog: [entry()] });
    const p = await openCard(c);
    await p.view("small.bin");
    await p.press("Download");
    c.emit("zidivar://model-download-progress", { id: "small.bin", received: 0, total: 100, status: "error", error: "checksum mismatch (expected a, got b); discarded", source: "primary", attempt: 1 });
    expect(p.detail.textContent).toContain("Download failed: checksum mismatch (expected a, got b); discarded");
    expect(p.detail.querySelector("button")!.textContent).toBe("Retry");
  });

  it("a refused press shows the card's own words for it", async () => {
    const c = core({ list_model_catalog: [entry()] }).refuse("download_model", { kind: "another_downloading" });
    const p = await openCard(c);
    await p.view("small.bin");
    await p.press("Download");
    expect(p.detail.textContent).toContain("Another model is downloading. Try again when it has finished.");
    expect(p.detail.querySelector("button")!.textContent).toBe("Download");
  });

  it("an entry without a verified checksum cannot be downloaded", async () => {
    const p = await openCard(core({ list_model_catalog: [entry({ pinned: false })] }));
    await p.view("small.bin");
    expect(p.detail.textContent).toContain("Unavailable — no verified checksum");
    expect(p.detail.querySelectorAll("button")).toHaveLength(0);
  });
});

describe("deleting a model", () => {
  it("takes two presses, disarms after four seconds, and arms one entry at a time", async () => {
    const c = core({ list_models: [BUILT_IN_ROW, MINE, { id: "b.bin", label: "b.bin", installed: true, size_bytes: 1 }] });
    const p = await openCard(c);
    await p.view("mine.bin");
    await p.press("Delete");
    expect(p.detail.textContent).toContain("Delete mine.bin from this PC? Click Delete again to confirm.");
    p.clock.advance(4000);
    expect(p.detail.textContent).not.toContain("Click Delete again");
    await p.press("Delete");
    await p.view("b.bin");
    await p.press("Delete");
    expect(p.detail.textContent).toContain("Delete b.bin from this PC?");
    await p.press("Delete — click again");
    expect(c.sent("delete_model")).toEqual([{ filename: "b.bin" }]);
    expect(p.hint()).toBe("Deleted b.bin.");
  });

  it("a delete that left the file says so in the card's own words", async () => {
    const c = core().refuse("delete_model", "mine.bin: Permission denied (os error 13)");
    const p = await openCard(c);
    await p.view("mine.bin");
    await p.press("Delete");
    await p.press("Delete — click again");
    expect(p.detail.textContent).toContain("ZidiVar couldn't delete this model, so it is still in the models folder.");
    expect(p.detail.textContent).not.toContain("Permission denied");
  });

  it("arming the model in use warns that the built-in model takes over first", async () => {
    const p = await openCard(core({}, { model: "mine.bin" }));
    await p.press("Delete");
    expect(p.detail.textContent).toContain(
      "Delete mine.bin from this PC? ZidiVar switches to the built-in model first. Click Delete again to confirm.",
    );
  });
});

describe("coming back to the window", () => {
  it("two focus events during one refresh cause exactly one more", async () => {
    let runs = 0;
    let finish: () => void = () => {};
    const refresh = refreshModelListOnFocus(
      () =>
        new Promise<void>((resolve) => {
          runs++;
          finish = resolve;
        }),
    );
    void refresh();
    void refresh();
    void refresh();
    expect(runs).toBe(1);
    finish();
    await settle();
    expect(runs).toBe(2);
    finish();
    await settle();
    expect(runs).toBe(2);
  });

  it("a file added meanwhile is listed when the window has the focus again", async () => {
    const c = core();
    const p = await openCard(c);
    c.answers.list_models = [BUILT_IN_ROW, MINE, { id: "new.bin", label: "new.bin", installed: true, size_bytes: 0 }];
    p.win.dispatchEvent(new p.win.Event("focus"));
    await settle();
    expect(p.options().map((o) => o[0])).toContain("new.bin");
  });
});

describe("words", () => {
  it("sizes, memory and the machine warning", () => {
    expect(sizeWords(539 * 1048576)).toBe("539 MB");
    expect(sizeWords(1.2 * 1024 * 1048576)).toBe("1.2 GB");
    expect(sizeText(0)).toBe("");
    expect(memoryWords(null)).toBe("");
    expect(memoryWords(0)).toBe("");
    expect(memoryWords(900)).toBe("about 900 MB");
    expect(memoryWords(2048)).toBe("about 2.0 GB");
    expect(gbWords(16384)).toBe("16 GB");
    expect(gbWords(16282)).toBe("15.9 GB");
    expect(machineWarning("tight", 16384, 8192)).toBe(
      "Made for computers with 16 GB of memory. This one has 8 GB, so the model may run out of memory or fail to load. Closing other apps first helps.",
    );
    expect(machineWarning("tight", 16384, 16380)).toBeNull();
    expect(machineWarning("cannot-tell", 16384, 8192)).toBeNull();
  });

  it("every refusal kind, and anything else, in the card's words", () => {
    const cases: Array<[unknown, string, string]> = [
      [{ kind: "already_installed" }, "Already on this computer, so nothing was downloaded.", "done"],
      [{ kind: "this_one_downloading" }, "This model is already downloading.", "warning"],
      [{ kind: "another_downloading" }, "Another model is downloading. Try again when it has finished.", "warning"],
      [{ kind: "not_enough_space", needed_bytes: 2 * 1073741824, free_bytes: 100 * 1048576 }, "Not enough free space. This model needs 2.0 GB free and the drive has 100 MB.", "warning"],
      [{ kind: "not_enough_space", needed_bytes: "x" }, "Not enough free space for this model.", "warning"],
      [{ kind: "unavailable" }, "This download couldn’t start. The diagnostic file in Data & storage says why.", "warning"],
      ["refusing model id", "This download couldn’t start. The diagnostic file in Data & storage says why.", "warning"],
    ];
    for (const [refusal, text, tone] of cases) expect(refusalWords(refusal)).toEqual({ text, tone });
  });

  it("the fell-back hint offers a download again only for a catalog model", () => {
    const s = { ...emptyPicker(), selected: "small.bin", installed: [BUILT_IN_ROW], catalog: [entry()] };
    expect(modelHint(s, { ok: true, fell_back: true, crashed_last_load: false, multilingual: false })).toBe(
      "the selected model couldn't be loaded, so the built-in English model is being used instead. Re-download it below, or pick a different model.",
    );
  });
});
