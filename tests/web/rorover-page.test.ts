// The RoroVer page of the main window in its real markup, against a fake core.
import { describe, expect, it } from "vitest";

import type { Note } from "../../src/ts/rorover-ui";
import { startLauncher } from "../../src/ts/rorover-launcher";
import { mainWindow } from "./main-window";

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

function note(id: string, updated: number, extra: Partial<Note> = {}): Note {
  return { id, title: id.replace(/\.md$/, ""), body: `${id} body`, created_ms: 1, updated_ms: updated, delete_failed: false, pinned: false, ...extra };
}
const listing = (notes: Note[], extra: Record<string, unknown> = {}) => ({
  notes,
  skipped: 0,
  authoritative: true,
  unresolved: [],
  containment_checked: true,
  status: "ready",
  ...extra,
});

class Core {
  calls: Array<[string, Record<string, unknown>]> = [];
  current: unknown = listing([]);
  deletes: Record<string, unknown> = {};
  openRefusal: unknown = undefined;
  listeners = new Map<string, (payload: unknown) => void>();
  invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push([command, args]);
    switch (command) {
      case "get_notes":
        return Promise.resolve(structuredClone(this.current));
      case "open_notes_window":
        return this.openRefusal === undefined ? Promise.resolve(null) : Promise.reject(this.openRefusal);
      case "delete_note": {
        const answer = this.deletes[args.id as string] ?? null;
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
      }
      case "set_note_pinned":
        return Promise.resolve(args.pinned);
      default:
        return Promise.reject("not in this fake");
    }
  };
  of(command: string) {
    return this.calls.filter(([c]) => c === command).map(([, a]) => a);
  }
}

async function openPage(core: Core) {
  const { doc, win } = mainWindow();
  startLauncher(doc, { invoke: core.invoke, listen: (event, handler) => void core.listeners.set(event, handler) });
  await settle();
  const cardOf = (id: string) => Array.from(doc.querySelectorAll<HTMLElement>(".rorover-card")).find((c) => c.dataset.id === id)!;
  const press = async (el: Element, detail = 1) => {
    el.dispatchEvent(new (win as unknown as typeof globalThis).MouseEvent("click", { bubbles: true, detail }));
    await settle();
  };
  const control = (id: string, action: string) => cardOf(id).querySelector<HTMLButtonElement>(`[data-action="${action}"]`)!;
  const bar = (name: string) => doc.querySelector<HTMLElement>(`#rorover-bar-mount [data-bar="${name}"]`)!;
  const status = () => doc.getElementById("rorover-status")!.textContent;
  return { doc, win, cardOf, press, control, bar, status };
}

describe("the ways into the notes window", () => {
  it("a card opens its note, + New note starts one, the heading's icon asks for nothing", async () => {
    const core = new Core();
    core.current = listing([note("A.md", 2)]);
    const { doc, cardOf, press } = await openPage(core);
    await press(cardOf("A.md").querySelector(".rorover-card-title")!);
    await press(doc.getElementById("rorover-new")!);
    await press(doc.getElementById("rorover-pop")!);
    expect(core.of("open_notes_window")).toEqual([{ open: { note: "existing", id: "A.md" } }, { open: { note: "new" } }, {}]);
  });

  it("a refused open puts its sentence in the status line", async () => {
    const core = new Core();
    core.openRefusal = "The note window isn't available.";
    const { doc, press, status } = await openPage(core);
    await press(doc.getElementById("rorover-new")!);
    expect(status()).toBe("The note window isn't available.");
  });
});

describe("listing", () => {
  it("'not yet loaded' shows Loading notes…, not No notes yet", async () => {
    const core = new Core();
    core.current = listing([], { status: "not_yet_loaded" });
    const { doc } = await openPage(core);
    expect(doc.getElementById("rorover-cards")!.textContent).toBe("Loading notes…");
  });

  it("a deletion that leaves text keeps the card, marks its foot and says what is left", async () => {
    const core = new Core();
    core.current = listing([note("A.md", 2)]);
    core.deletes["A.md"] = "note #1234abcd: another name on this filesystem still points at the same file, so removing this one did not remove the note's text";
    const { cardOf, control, press, status } = await openPage(core);
    core.current = listing([note("A.md", 2, { delete_failed: true })]);
    await press(control("A.md", "delete"));
    await press(control("A.md", "delete"));
    expect(status()).toMatch(/^note #1234abcd: another name/);
    expect(cardOf("A.md").querySelector(".rorover-card-foot")!.textContent).toMatch(/^Couldn't delete · /);
    expect(control("A.md", "delete").getAttribute("aria-label")).toBe("Retry delete");
  });
});

describe("a card's controls", () => {
  it("Delete armed on one card, then pressed on another, moves the question and deletes nothing", async () => {
    const core = new Core();
    core.current = listing([note("A.md", 2), note("B.md", 1)]);
    const { control, press, doc } = await openPage(core);
    await press(control("A.md", "delete"));
    expect(control("A.md", "delete").getAttribute("aria-label")).toBe("Delete? Click again");
    await press(control("B.md", "delete"));
    expect(core.of("delete_note")).toEqual([]);
    expect(control("A.md", "delete").getAttribute("aria-label")).toBe("Delete note");
    expect(control("B.md", "delete").getAttribute("aria-label")).toBe("Delete? Click again");
    expect(doc.activeElement).toBe(control("B.md", "delete"));
    // A double click's second press does not confirm.
    await press(control("B.md", "delete"), 2);
    expect(core.of("delete_note")).toEqual([]);
    await press(control("B.md", "delete"));
    expect(core.of("delete_note")).toEqual([{ id: "B.md" }]);
  });

  it("a pinned note moves to the top and keeps the focus on its pin control", async () => {
    const core = new Core();
    core.current = listing([note("A.md", 2), note("B.md", 1)]);
    const { doc, control, press, status } = await openPage(core);
    await press(control("B.md", "pin"));
    const order = Array.from(doc.querySelectorAll<HTMLElement>(".rorover-card")).map((c) => c.dataset.id);
    expect(order).toEqual(["B.md", "A.md"]);
    expect(doc.activeElement).toBe(control("B.md", "pin"));
    expect(control("B.md", "pin").getAttribute("aria-label")).toBe("Unpin note");
    expect(status()).toBe("Pinned to the top.");
  });
});

describe("Select mode", () => {
  it("bulk delete of three ticks, two hidden by the search, then Try again for exactly the failure", async () => {
    const core = new Core();
    core.current = listing([note("A.md", 4), note("B.md", 3), note("C.md", 2), note("D.md", 1)]);
    core.deletes["B.md"] = "";
    const { doc, win, cardOf, press, bar } = await openPage(core);
    await press(doc.getElementById("rorover-select")!);
    for (const id of ["A.md", "B.md", "C.md"]) await press(cardOf(id).querySelector(".rorover-card-title")!);
    expect(bar("delete").closest(".rorover-bar")!.textContent).toContain("3 notes selected");
    const search = doc.getElementById("rorover-search") as HTMLInputElement;
    search.value = "A.md";
    search.dispatchEvent(new (win as unknown as typeof globalThis).KeyboardEvent("keydown", { key: "x" }));
    search.dispatchEvent(new (win as unknown as typeof globalThis).Event("input"));
    await new Promise((r) => setTimeout(r, 150));
    await press(bar("delete"));
    const question = doc.querySelector("#rorover-bar-mount .rorover-bar")!.textContent!;
    expect(question).toContain("Delete 3 notes, including 2 hidden by your search?");
    expect(question).toContain("“A”, “B” and “C” will be removed from the notes folder. This can’t be undone.");
    await press(bar("confirm"));
    expect(core.of("delete_note")).toEqual([{ id: "A.md" }, { id: "B.md" }, { id: "C.md" }]);
    const result = doc.querySelector("#rorover-bar-mount .rorover-bar")!.textContent!;
    expect(result).toContain("Deleted 2 notes.");
    expect(result).toContain("1 note couldn't be deleted:");
    expect(result).toContain("“B”: its text is still in your notes folder.");
    core.deletes["B.md"] = null;
    await press(bar("retry"));
    expect(core.of("delete_note").slice(3)).toEqual([{ id: "B.md" }]);
  });
});
