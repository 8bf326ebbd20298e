// The Prompts card: the user's prompts and the built-ins in the order every
// prompt menu shows, an editor, moving by arrows or by dragging the grip,
// and Reset. It draws only what the core hands back.
import {
  charCount,
  copyName,
  customPrompts,
  draftProblem,
  hasPlaceholder,
  loadPrompts,
  moveBy,
  newPromptId,
  resetPrompts,
  savePromptOrder,
  savePrompts,
  type CustomPrompt,
  type PromptEntry,
  type PromptLibrary,
} from "./prompts.js";
import { whenParsed } from "./when-parsed.js";

type Editor = { kind: "new"; name: string; body: string } | { kind: "edit"; id: string; name: string; body: string };

export function setAsideLine(n: number): string {
  const one = n === 1;
  const [what, it, itIs, them] = one ? ["One prompt", "it", "It is", "it"] : [`${n} prompts`, "them", "They are", "them"];
  return (
    `${what} in your settings file couldn't be used — probably edited by hand — so ZidiVar set ${it} aside. ` +
    `${itIs} still in the file, unchanged. "Reset to built-in prompts" removes ${them}.`
  );
}

export interface CardElements {
  list: HTMLElement;
  add: HTMLButtonElement;
  reset: HTMLButtonElement;
  status: HTMLElement;
  setAside: HTMLElement;
}

export class PromptsCard {
  library: PromptLibrary | null = null;
  private editor: Editor | null = null;
  private resetArmed = false;
  private deleteArmed: string | null = null;
  private readonly shown = new Set<string>();
  private focusAfter: { id: string; dir: "up" | "down" } | null = null;
  private ticket = 0;
  private readonly doc: Document;

  constructor(private readonly el: CardElements) {
    this.doc = el.list.ownerDocument;
    el.add.addEventListener("click", () => this.openNew("", ""));
    el.reset.addEventListener("click", () => void this.pressReset());
    // A press anywhere else disarms Reset and any armed Delete.
    this.doc.addEventListener(
      "pointerdown",
      (e) => {
        const target = e.target as Element | null;
        if (!target?.closest) return;
        const onReset = target.closest("#prompts-reset");
        const onDelete = target.closest(".prompt-delete");
        if (this.resetArmed && !onReset) {
          this.resetArmed = false;
          this.paintResetLabel();
        }
        if (this.deleteArmed && !onDelete) {
          this.deleteArmed = null;
          for (const b of this.el.list.querySelectorAll<HTMLButtonElement>(".prompt-delete")) b.textContent = "Delete";
        }
      },
      true,
    );
  }

  private say(text: string): void {
    this.el.status.textContent = text;
  }

  async load(): Promise<void> {
    const ticket = ++this.ticket;
    try {
      const library = await loadPrompts();
      if (ticket !== this.ticket) return;
      this.library = library;
      this.draw();
    } catch {
      if (ticket !== this.ticket) return;
      console.error("[prompts-ui] could not read the prompts");
      this.say("Couldn't read your prompts.");
    }
  }

  onFocus(): void {
    if (!this.editor) void this.load();
  }

  private adopt(library: PromptLibrary): void {
    ++this.ticket;
    this.library = library;
    this.draw();
  }

  // ---- drawing ----

  draw(): void {
    const library = this.library;
    if (!library) return;
    const { list, add, setAside } = this.el;
    list.replaceChildren();
    const ids = library.prompts.map((p) => p.id);
    for (const [i, entry] of library.prompts.entries()) {
      if (this.editor?.kind === "edit" && this.editor.id === entry.id) list.append(this.editorItem(library, this.editor));
      else list.append(this.row(library, entry, i, ids));
    }
    if (this.editor?.kind === "new") list.append(this.editorItem(library, this.editor));
    add.disabled = this.editor !== null || customPrompts(library).length >= library.limits.max_prompts;
    this.el.reset.disabled =
      customPrompts(library).length === 0 && library.set_aside === 0 && library.prompts[0]?.id === library.default_id;
    this.paintResetLabel();
    setAside.hidden = library.set_aside === 0;
    setAside.textContent = library.set_aside === 0 ? "" : setAsideLine(library.set_aside);
    if (this.focusAfter) {
      const { id, dir } = this.focusAfter;
      this.focusAfter = null;
      const row = [...list.querySelectorAll<HTMLElement>(".prompt-row")].find((r) => r.dataset.promptId === id);
      const pressed = row?.querySelector<HTMLButtonElement>(dir === "up" ? ".prompt-up" : ".prompt-down");
      const other = row?.querySelector<HTMLButtonElement>(dir === "up" ? ".prompt-down" : ".prompt-up");
      (pressed && !pressed.disabled ? pressed : other)?.focus();
    }
  }

  private paintResetLabel(): void {
    this.el.reset.textContent = this.resetArmed ? "Remove your prompts? Click again" : "Reset to built-in prompts";
  }

  private button(label: string, cls: string, act: () => void): HTMLButtonElement {
    const b = this.doc.createElement("button");
    b.type = "button";
    b.className = `btn btn-secondary btn-small ${cls}`;
    b.textContent = label;
    b.addEventListener("click", act);
    return b;
  }

  private row(library: PromptLibrary, entry: PromptEntry, index: number, ids: string[]): HTMLLIElement {
    const doc = this.doc;
    const li = doc.createElement("li");
    li.className = "prompt-row";
    li.dataset.promptId = entry.id;
    const frozen = this.editor !== null;
    const head = doc.createElement("div");
    head.className = "prompt-row-head";
    const grip = doc.createElement("span");
    grip.className = "prompt-grip";
    grip.textContent = "⋮⋮";
    grip.title = "Drag to move";
    if (!frozen) grip.addEventListener("pointerdown", (e) => this.startDrag(e, li, entry));
    else grip.classList.add("is-frozen");
    const name = doc.createElement("span");
    name.className = "prompt-name";
    name.textContent = entry.name;
    head.append(grip, name);
    const tag = (text: string, cls: string) => {
      const t = doc.createElement("span");
      t.className = `prompt-tag ${cls}`;
      t.textContent = text;
      head.append(t);
    };
    const isDefault = entry.id === library.default_id;
    if (isDefault) tag("Default", "prompt-tag-default");
    tag(entry.builtin ? "Built-in" : "Yours", entry.builtin ? "prompt-tag-builtin" : "prompt-tag-yours");
    const actions = doc.createElement("span");
    actions.className = "prompt-actions";
    if (!isDefault) {
      const make = this.button("Make default", "prompt-make-default", () => void this.makeDefault(entry));
      make.title = "Use this prompt when you press Copy with prompt";
      actions.append(make);
    }
    let text: HTMLElement | null = null;
    if (entry.builtin) {
      text = doc.createElement("pre");
      text.className = "prompt-body";
      text.textContent = entry.body;
      text.hidden = !this.shown.has(entry.id);
      const pre = text;
      const show = this.button(pre.hidden ? "Show" : "Hide", "prompt-show", () => {
        // Shown in place, without a redraw.
        if (this.shown.has(entry.id)) this.shown.delete(entry.id);
        else this.shown.add(entry.id);
        pre.hidden = !this.shown.has(entry.id);
        show.textContent = pre.hidden ? "Show" : "Hide";
      });
      const dup = this.button("Duplicate", "prompt-duplicate", () => this.openNew(copyName(entry.name, library), entry.body));
      dup.title = "Make your own editable copy of this prompt";
      actions.append(show, dup);
    } else {
      actions.append(this.button("Edit", "prompt-edit", () => this.openEdit(entry)));
    }
    const up = this.button("↑", "prompt-up", () => void this.move(entry, ids, -1));
    up.setAttribute("aria-label", `Move ${entry.name} up`);
    up.disabled = frozen || index === 0;
    const down = this.button("↓", "prompt-down", () => void this.move(entry, ids, 1));
    down.setAttribute("aria-label", `Move ${entry.name} down`);
    down.disabled = frozen || index === ids.length - 1;
    actions.append(up, down);
    head.append(actions);
    li.append(head);
    if (text) li.append(text);
    return li;
  }

  private editorItem(library: PromptLibrary, editor: Editor): HTMLLIElement {
    const doc = this.doc;
    const li = doc.createElement("li");
    li.className = "prompt-editor";
    const nameLabel = doc.createElement("label");
    nameLabel.textContent = "Name";
    const name = doc.createElement("input");
    name.type = "text";
    name.className = "prompt-editor-name";
    name.maxLength = library.limits.max_name_chars;
    name.placeholder = "e.g. Meeting notes";
    name.value = editor.name;
    nameLabel.append(name);
    const bodyLabel = doc.createElement("label");
    bodyLabel.textContent = "Prompt";
    const body = doc.createElement("textarea");
    body.className = "prompt-editor-body";
    body.rows = 8;
    body.placeholder = "Write your instructions. Put {{note}} where the note should go.";
    body.value = editor.body;
    bodyLabel.append(body);
    const hint = doc.createElement("p");
    hint.className = "hint prompt-editor-hint";
    const hintText = doc.createElement("span");
    const insert = this.button(`Insert ${library.placeholder}`, "prompt-insert", () => {
      const start = body.selectionStart ?? body.value.length;
      const end = body.selectionEnd ?? start;
      body.setRangeText(library.placeholder, start, end, "end");
      body.focus();
      recheck();
    });
    const count = doc.createElement("span");
    hint.append(hintText, insert, count);
    const problem = doc.createElement("p");
    problem.className = "prompt-editor-problem";
    problem.setAttribute("role", "status");
    const buttons = doc.createElement("div");
    buttons.className = "prompt-editor-buttons";
    const cancel = this.button("Cancel", "prompt-cancel", () => {
      this.editor = null;
      this.draw();
    });
    const save = this.button("Save prompt", "prompt-save", () => void this.saveEditor());
    save.classList.replace("btn-secondary", "btn-primary");
    buttons.append(cancel, save);
    if (editor.kind === "edit") {
      const del = this.button(this.deleteArmed === editor.id ? "Delete? Click again" : "Delete", "prompt-delete", () =>
        void this.pressDelete(editor.id, del),
      );
      buttons.append(del);
    }
    const recheck = () => {
      editor.name = name.value;
      editor.body = body.value;
      hintText.textContent = hasPlaceholder(body.value, library)
        ? `Your note goes where ${library.placeholder} is. `
        : `No ${library.placeholder} yet — your note will be added at the end. `;
      count.textContent = ` ${charCount(body.value).toLocaleString("en-US")} / ${library.limits.max_body_chars.toLocaleString("en-US")} characters`;
      const wrong = draftProblem(name.value, body.value, library, editor.kind === "edit" ? editor.id : null);
      problem.textContent = wrong ?? "";
      problem.hidden = wrong === null;
      save.disabled = wrong !== null;
    };
    name.addEventListener("input", recheck);
    body.addEventListener("input", recheck);
    recheck();
    li.append(nameLabel, bodyLabel, hint, problem, buttons);
    queueMicrotask(() => name.isConnected && doc.activeElement === doc.body && name.focus());
    return li;
  }

  // ---- actions ----

  private openNew(name: string, body: string): void {
    if (!this.library || this.editor) return;
    this.editor = { kind: "new", name, body };
    this.draw();
    this.el.list.querySelector<HTMLInputElement>(".prompt-editor-name")?.focus();
  }

  private openEdit(entry: PromptEntry): void {
    if (!this.library || this.editor) return;
    this.deleteArmed = null;
    this.editor = { kind: "edit", id: entry.id, name: entry.name, body: entry.body };
    this.draw();
    this.el.list.querySelector<HTMLInputElement>(".prompt-editor-name")?.focus();
  }

  private async write(custom: CustomPrompt[], defaultId: string | null): Promise<PromptLibrary> {
    const library = await savePrompts(custom, defaultId);
    this.adopt(library);
    return library;
  }

  private async saveEditor(): Promise<void> {
    const library = this.library;
    const editor = this.editor;
    if (!library || !editor) return;
    if (draftProblem(editor.name, editor.body, library, editor.kind === "edit" ? editor.id : null)) return;
    const draft = { name: editor.name.trim(), body: editor.body };
    let custom = customPrompts(library);
    if (editor.kind === "new") custom = [...custom, { id: newPromptId(), ...draft }];
    else custom = custom.map((p) => (p.id === editor.id ? { id: p.id, ...draft } : p));
    const kept = this.editor;
    this.editor = null;
    try {
      await this.write(custom, library.default_id);
      this.say(kept?.kind === "new" ? "Prompt added." : "Prompt saved.");
    } catch (why) {
      // The editor reopens on what the user typed.
      this.editor = kept;
      this.draw();
      this.say(typeof why === "string" && why !== "" ? why : "Couldn't save your prompts.");
    }
  }

  private async pressDelete(id: string, button: HTMLButtonElement): Promise<void> {
    const library = this.library;
    if (!library) return;
    if (this.deleteArmed !== id) {
      this.deleteArmed = id;
      button.textContent = "Delete? Click again";
      return;
    }
    this.deleteArmed = null;
    const custom = customPrompts(library).filter((p) => p.id !== id);
    // Deleting the default hands the default back to the built-in.
    const defaultId = library.default_id === id ? null : library.default_id;
    const kept = this.editor;
    this.editor = null;
    try {
      await this.write(custom, defaultId);
      this.say("Prompt deleted.");
    } catch (why) {
      this.editor = kept;
      this.draw();
      this.say(typeof why === "string" && why !== "" ? why : "Couldn't save your prompts.");
    }
  }

  private async makeDefault(entry: PromptEntry): Promise<void> {
    const library = this.library;
    if (!library) return;
    try {
      await this.write(customPrompts(library), entry.id);
      this.say(`"Copy with prompt" now uses ${entry.name}.`);
    } catch (why) {
      this.say(typeof why === "string" && why !== "" ? why : "Couldn't save your prompts.");
    }
  }

  private async writeOrder(order: string[], said: string): Promise<void> {
    try {
      this.adopt(await savePromptOrder(order));
      this.say(said);
    } catch {
      console.error("[prompts-ui] the order was refused");
      this.say("Couldn't save the order of your prompts.");
      // Redrawn from the core's answer, so a refused move does not stay.
      await this.load();
    }
  }

  private async move(entry: PromptEntry, ids: string[], delta: number): Promise<void> {
    if (this.editor) return;
    const order = moveBy(ids, entry.id, delta);
    if (!order) return;
    this.focusAfter = { id: entry.id, dir: delta < 0 ? "up" : "down" };
    await this.writeOrder(order, `${entry.name} moved ${delta < 0 ? "up" : "down"}.`);
  }

  async pressReset(): Promise<void> {
    if (!this.resetArmed) {
      this.resetArmed = true;
      this.paintResetLabel();
      return;
    }
    this.resetArmed = false;
    this.editor = null;
    try {
      this.adopt(await resetPrompts());
      this.say("Back to the built-in prompts.");
    } catch {
      console.error("[prompts-ui] reset was refused");
      this.say("Couldn't reset your prompts.");
      this.paintResetLabel();
    }
  }

  // Pointer events on the grip, not the platform's drag and drop, which the
  // web view's own file-drop handling can swallow.
  private startDrag(e: PointerEvent, li: HTMLLIElement, entry: PromptEntry): void {
    if (this.editor || !this.library) return;
    e.preventDefault();
    const list = this.el.list;
    const before = [...list.querySelectorAll<HTMLElement>(".prompt-row")].map((r) => r.dataset.promptId ?? "");
    li.classList.add("is-dragging");
    const onMove = (m: PointerEvent) => {
      const others = [...list.querySelectorAll<HTMLElement>(".prompt-row")].filter((r) => r !== li);
      const next = others.find((r) => {
        const box = r.getBoundingClientRect();
        return box.top + box.height / 2 > m.clientY;
      });
      if (next) list.insertBefore(li, next);
      else list.append(li);
    };
    const onUp = () => {
      this.doc.removeEventListener("pointermove", onMove);
      this.doc.removeEventListener("pointerup", onUp);
      this.doc.removeEventListener("pointercancel", onUp);
      li.classList.remove("is-dragging");
      const after = [...list.querySelectorAll<HTMLElement>(".prompt-row")].map((r) => r.dataset.promptId ?? "");
      if (after.join("\n") === before.join("\n")) {
        this.draw();
        return;
      }
      void this.writeOrder(after, `${entry.name} moved.`);
    };
    this.doc.addEventListener("pointermove", onMove);
    this.doc.addEventListener("pointerup", onUp);
    this.doc.addEventListener("pointercancel", onUp);
  }
}

export function initPromptsCard(doc: Document = document): PromptsCard | null {
  const byId = (id: string) => doc.getElementById(id);
  const list = byId("prompts-list");
  const add = byId("prompts-add") as HTMLButtonElement | null;
  const reset = byId("prompts-reset") as HTMLButtonElement | null;
  const status = byId("prompts-status");
  const setAside = byId("prompts-set-aside");
  if (!list || !add || !reset || !status || !setAside) return null;
  const card = new PromptsCard({ list, add, reset, status, setAside });
  void card.load();
  doc.defaultView?.addEventListener("focus", () => card.onFocus());
  return card;
}

whenParsed(() => initPromptsCard());
