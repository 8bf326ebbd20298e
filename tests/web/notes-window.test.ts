// The notes window's page in its real markup, against a fake core whose
// saves can be held open, and a clock that moves only when a test says so.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";

import { LIST_REPAINT_MS, startNotesPage, type Note } from "../../src/ts/rorover-ui";
import { FakeTimers } from "./fake-timers";

const PAGE = readFileSync(resolve(__dirname, "../../src/notes.html"), "utf8");

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function note(id: string, body = "", extra: Partial<Note> = {}): Note {
  return { id, title: id.replace(/\.md$/, ""), body, created_ms: 1, updated_ms: 1, delete_failed: false, pinned: false, ...extra };
}

function listing(notes: Note[], extra: Record<string, unknown> = {}) {
  return { notes, skipped: 0, authoritative: true, unresolved: [], containment_checked: true, status: "ready", ...extra };
}

class Core {
  calls: Array<[string, Record<string, unknown>]> = [];
  listings: unknown[] = [];
  current: unknown = listing([]);
  holdSaves = false;
  held: Array<{ args: Record<string, unknown>; answer: Deferred<unknown> }> = [];
  saveWarning: string | null = null;
  pending: unknown = null;
  deleteAnswer: unknown = null;
  listeners = new Map<string, (payload: unknown) => void>();
  appState = "idle";
  delivery: unknown = { active: false, session_id: 0 };

  invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push([command, args]);
    switch (command) {
      case "get_notes":
        return Promise.resolve(this.listings.length > 0 ? this.listings.shift() : this.current);
      case "save_note": {
        const n = args.note as Note;
        const reply = { note: { ...n, updated_ms: 5000 }, warning: this.saveWarning };
        if (!this.holdSaves) return Promise.resolve(reply);
        const answer = deferred<unknown>();
        this.held.push({ args, answer });
        return answer.promise.then(() => reply);
      }
      case "take_pending_note": {
        const r = this.pending;
        this.pending = null;
        return Promise.resolve(r);
      }
      case "delete_note":
        return Promise.resolve(this.deleteAnswer);
      case "get_app_state":
        return Promise.resolve(this.appState);
      case "get_delivery_activity":
        return Promise.resolve(this.delivery);
      default:
        return Promise.reject("not in this fake");
    }
  };
  saves(id?: string) {
    return this.calls.filter(([c, a]) => c === "save_note" && (id === undefined || (a.note as Note).id === id));
  }
  emit(event: string, payload: unknown) {
    this.listeners.get(event)?.(payload);
  }
}

async function openPage(core: Core) {
  const dom = new JSDOM(PAGE, { pretendToBeVisual: true });
  const doc = dom.window.document;
  const timers = new FakeTimers();
  timers.now = 1_000_000;
  let n = 0;
  const page = startNotesPage(doc, {
    invoke: core.invoke,
    listen: async (event, handler) => {
      core.listeners.set(event, handler);
      return true;
    },
    timers,
    now: () => timers.now,
    uuid: () => `uuid-${++n}`,
    storage: null,
    mac: false,
  });
  await settle();
  const el = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
  const type = async (field: "note-title" | "note-body", text: string) => {
    const input = el<HTMLInputElement>(field);
    input.focus();
    input.value = text;
    input.dispatchEvent(new dom.window.Event("input"));
    await settle();
  };
  return { dom, doc, timers, page, el, type };
}

describe("saving", () => {
  it("saves 500 ms after the last keystroke, at once on blur, and never for a note only opened", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a"), note("B.md", "b")]);
    const { el, timers, type, doc } = await openPage(core);
    await type("note-body", "a1");
    timers.advance(400);
    await type("note-body", "a12");
    timers.advance(499);
    await settle();
    expect(core.saves()).toHaveLength(0);
    expect(el("note-status").textContent).toBe("Saving…");
    timers.advance(1);
    await settle();
    expect(core.saves()).toHaveLength(1);
    expect((core.saves()[0][1].note as Note).body).toBe("a12");
    expect(el("note-status").textContent).toMatch(/^Saved · /);

    await type("note-body", "a123");
    el("note-body").blur();
    await settle();
    expect(core.saves()).toHaveLength(2);

    // Opening another note and clicking away writes nothing.
    const row = Array.from(doc.querySelectorAll<HTMLElement>(".note-row")).find((r) => r.dataset.id === "B.md")!;
    row.click();
    await settle();
    el("note-body").blur();
    timers.advance(2_000);
    await settle();
    expect(core.saves()).toHaveLength(2);
  });

  it("a burst of keys repaints the list of notes once, after it pauses, with the latest words", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "first words")]);
    const { el, timers, type, doc } = await openPage(core);
    const list = el("note-list");
    const repaints: number[] = [];
    new doc.defaultView!.MutationObserver(() => repaints.push(timers.now)).observe(list, { childList: true });
    for (const text of ["first words a", "first words ab", "first words abc"]) {
      await type("note-body", text);
      timers.advance(10);
    }
    await settle();
    expect(repaints).toHaveLength(0);
    expect(el("note-status").textContent).toBe("Saving…");
    timers.advance(LIST_REPAINT_MS);
    await settle();
    expect(repaints).toHaveLength(1);
    expect(list.querySelector(".note-row")!.textContent).toContain("abc");
  });

  it("an edit made during a running save survives its reply and a re-read, and is saved next", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "old")]);
    const { el, timers, type, page } = await openPage(core);
    core.holdSaves = true;
    await type("note-body", "first");
    timers.advance(500);
    await settle();
    expect(core.held).toHaveLength(1);
    await type("note-body", "second");
    core.held[0].answer.resolve(null);
    await settle();
    expect(page.dirty()).toBe(true);
    // A listing still holding the old text does not overwrite the edit.
    el("note-body").blur();
    await settle();
    core.current = listing([note("A.md", "old")]);
    page.reread();
    await settle();
    expect(page.notes()[0].body).toBe("second");
    while (core.held.length > 1) core.held.pop()!.answer.resolve(null);
    timers.advance(500);
    await settle();
    expect((core.saves().at(-1)![1].note as Note).body).toBe("second");
  });

  it("a save warning stays up through repaints and owes a re-read", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a")]);
    const { el, type, page } = await openPage(core);
    core.saveWarning = "the note's file under its previous title #1234abcd: busy";
    await type("note-body", "a2");
    el("note-body").blur();
    await settle();
    expect(el("note-status").textContent).toBe("the note's file under its previous title #1234abcd: busy");
    page.reread();
    await settle();
    expect(el("note-status").textContent).toBe("the note's file under its previous title #1234abcd: busy");
    expect(core.calls.filter(([c]) => c === "get_notes").length).toBeGreaterThanOrEqual(2);
  });

  it("a new note with an empty title is saved at once and keeps its empty title", async () => {
    const core = new Core();
    const { el, doc } = await openPage(core);
    el("note-new").click();
    await settle();
    expect(core.saves()).toHaveLength(1);
    expect(core.saves()[0][1].note).toMatchObject({ id: "uuid-1", title: "", body: "" });
    expect(doc.activeElement).toBe(el("note-title"));
    expect(el<HTMLInputElement>("note-title").value).toBe("");
  });
});

describe("reading and merging", () => {
  it("a re-read asked while the body has the focus is owed until a safe moment", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a")]);
    const { el, page, dom } = await openPage(core);
    el("note-body").focus();
    const before = core.calls.filter(([c]) => c === "get_notes").length;
    core.emit("zidivar://vault-loaded", null);
    await settle();
    expect(page.reloadOwed()).toBe(true);
    expect(core.calls.filter(([c]) => c === "get_notes").length).toBe(before);
    el("note-body").blur();
    dom.window.dispatchEvent(new dom.window.Event("focus"));
    await settle();
    expect(page.reloadOwed()).toBe(false);
    expect(core.calls.filter(([c]) => c === "get_notes").length).toBeGreaterThan(before);
  });

  it("'not yet loaded' shows the loading row, refuses a new note and keeps what the list held", async () => {
    const core = new Core();
    core.current = listing([], { status: "not_yet_loaded", authoritative: false });
    const { el, doc } = await openPage(core);
    expect(doc.querySelector(".note-list")!.textContent).toBe("Loading notes…");
    el("note-new").click();
    await settle();
    expect(core.saves()).toHaveLength(0);
    expect(el<HTMLButtonElement>("note-empty-new").disabled).toBe(true);
  });

  it.each([
    ["a listing that is not authoritative keeps a missing note", { authoritative: false }, true],
    ["an authoritative one drops it", {}, false],
    ["an authoritative one keeps an unresolved note", { unresolved: ["B.md"] }, true],
  ])("%s", async (_name, extra, kept) => {
    const core = new Core();
    core.current = listing([note("A.md"), note("B.md")]);
    const { page } = await openPage(core);
    core.current = listing([note("A.md")], extra);
    page.reread();
    await settle();
    expect(page.notes().some((n) => n.id === "B.md")).toBe(kept);
  });

  it("an unreadable listing keeps every note and shows the read-failed notice", async () => {
    const core = new Core();
    core.current = listing([note("A.md")]);
    const { page, doc } = await openPage(core);
    core.current = { nonsense: true };
    page.reread();
    await settle();
    expect(page.notes()).toHaveLength(1);
    expect(doc.querySelector(".note-list-notice")!.textContent).toMatch(/^ZidiVar couldn't read your notes folder/);
  });
});

describe("deleting", () => {
  it("a double click on an unarmed Delete only arms it; a second press deletes", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a"), note("B.md", "b", { updated_ms: 0 })]);
    const { doc, dom, page } = await openPage(core);
    const del = () => doc.querySelector<HTMLButtonElement>("[data-action=delete]")!;
    del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 2 }));
    await settle();
    expect(del().textContent).toBe("Delete? Click again");
    expect(core.calls.some(([c]) => c === "delete_note")).toBe(false);
    del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    await settle();
    expect(core.calls.filter(([c]) => c === "delete_note")).toEqual([["delete_note", { id: "A.md" }]]);
    expect(page.notes().map((n) => n.id)).toEqual(["B.md"]);
    expect(page.activeId()).toBe("B.md");
  });

  it("deleting A waits for A's queued save, and another note's saves do not hold it up", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a")]);
    const { doc, dom, type, el } = await openPage(core);
    core.holdSaves = true;
    await type("note-body", "a2");
    el("note-body").blur();
    await settle();
    expect(core.held).toHaveLength(1);
    const del = () => doc.querySelector<HTMLButtonElement>("[data-action=delete]")!;
    del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    await settle();
    expect(del().textContent).toBe("Deleting…");
    expect(core.calls.some(([c]) => c === "delete_note")).toBe(false);
    core.held[0].answer.resolve(null);
    await settle();
    expect(core.calls.some(([c]) => c === "delete_note")).toBe(true);
  });

  it("a deletion that left text keeps the note with a sticky status", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a")]);
    core.deleteAnswer = "note #1234abcd: another name on this filesystem still points at the same file";
    const { doc, dom, el, page } = await openPage(core);
    const del = () => doc.querySelector<HTMLButtonElement>("[data-action=delete]")!;
    for (let i = 0; i < 2; i++) del().dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    await settle();
    expect(el("note-status").textContent).toBe("Couldn't fully delete — its text is still in your notes folder");
    expect(page.notes()[0].delete_failed).toBe(true);
    expect(del().textContent).toBe("Retry delete");
  });

  it("a note deleted elsewhere leaves the list and the editor says so", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a"), note("B.md", "b", { updated_ms: 0 })]);
    const { el, page } = await openPage(core);
    core.emit("zidivar://note-deleted", { id: "A.md" });
    await settle();
    expect(page.notes().map((n) => n.id)).toEqual(["B.md"]);
    expect(el("note-status").textContent).toBe("That note was deleted.");
    core.emit("zidivar://note-deleted", { id: "A.md" });
    core.emit("zidivar://note-deleted", { id: "" });
    expect(page.notes()).toHaveLength(1);
  });
});

describe("open requests", () => {
  it("a request for a note saved a moment ago opens it after a fresh listing; a stale one says so", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "a")]);
    const { page, el, doc } = await openPage(core);
    core.current = listing([note("A.md", "a"), note("New.md", "from history")]);
    core.pending = { note: "existing", id: "New.md" };
    core.emit("zidivar://open-note", null);
    await settle();
    expect(page.activeId()).toBe("New.md");
    const body = el<HTMLTextAreaElement>("note-body");
    expect(doc.activeElement).toBe(body);
    expect(body.selectionStart).toBe("from history".length);

    core.pending = { note: "existing", id: "Gone.md" };
    core.emit("zidivar://open-note", null);
    await settle();
    expect(el("note-status").textContent).toBe("That note is no longer in your list.");
    expect(page.activeId()).toBe("New.md");
  });

  it("a 'new' request waiting at load makes one new note once the notes are read", async () => {
    const core = new Core();
    core.pending = { note: "new" };
    const { page } = await openPage(core);
    expect(page.notes().map((n) => n.id)).toEqual(["uuid-1"]);
    expect(core.saves()).toHaveLength(1);
  });
});

describe("the dictation", () => {
  it("the away line shows while another window is dictated into, and goes when this one has the focus", async () => {
    const core = new Core();
    const { el, dom } = await openPage(core);
    dom.window.dispatchEvent(new dom.window.Event("blur"));
    core.emit("zidivar://state", { state: "listening", session_id: 3 });
    await settle();
    expect(el("note-away").hidden).toBe(false);
    expect(el("note-away").textContent).toMatch(/^You're dictating into another window/);
    dom.window.dispatchEvent(new dom.window.Event("focus"));
    await settle();
    expect(el("note-away").hidden).toBe(true);
  });

  it("Enter continues a list only once a delivery has been quiet for 500 ms while idle", async () => {
    const core = new Core();
    core.current = listing([note("A.md", "- milk")]);
    const { el, dom, timers } = await openPage(core);
    const body = el<HTMLTextAreaElement>("note-body");
    body.focus();
    body.setSelectionRange(6, 6);
    const enter = () => {
      const e = new dom.window.KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true });
      body.dispatchEvent(e);
      return e.defaultPrevented;
    };
    // A dictation is typing into the note: Enter is its newline.
    core.emit("zidivar://state", { state: "typing", session_id: 4 });
    await settle();
    expect(enter()).toBe(false);
    core.delivery = { active: false, session_id: 4 };
    core.emit("zidivar://state", { state: "idle", session_id: 4 });
    await settle();
    timers.advance(300);
    expect(enter()).toBe(false);
    // Keys that keep arriving keep the quiet period from ending.
    timers.advance(300);
    expect(enter()).toBe(false);
    timers.advance(500);
    expect(enter()).toBe(true);
    expect(body.value).toBe("- milk\n- ");
  });
});
