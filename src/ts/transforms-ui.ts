// The Cleanup, Dictionary and Snippets pages: the Cleanup switches, the three
// chip fields, the replacement rows and the snippet cards. There is no Save
// button: each change sends the whole setting at once. A list that has not
// been read from the core can never be sent back over the stored one, so
// every list control stays disabled until the stored lists are painted, and a
// refused send repaints from a fresh read unless a newer edit has begun.
// The user's words, rules and snippets are never logged.
import {
  CMD_GET_SETTINGS,
  CMD_GET_TRANSFORM_DEFAULTS,
  CMD_SET_BACKTRACK_TRIGGERS,
  CMD_SET_DICTIONARY,
  CMD_SET_FILLER_WORDS,
  CMD_SET_PUNCTUATION,
  CMD_SET_SNIPPETS,
  CMD_SET_SPOKEN_PUNCTUATION,
  CMD_SET_TRANSFORM_FLAGS,
  CMD_SET_VOCABULARY,
  EV_QUICK_SETTINGS_CHANGED,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import { announceNotSaved } from "./save-banner-state.js";
import { whenParsed } from "./when-parsed.js";

export const BRIDGE_TRIES = 20;
export const BRIDGE_WAIT_MS = 100;
export const VOCABULARY_CAP = 100;
export const PREVIEW_LENGTH = 90;
export const TINT_MS = 800;

export const KEEPS = {
  fillers: "Cleanup keeps removing the filler words it had",
  backtracks: "Cleanup keeps the correction phrases it had",
  vocabulary: "ZidiVar keeps listening for the words it had",
  dictionary: "ZidiVar keeps the dictionary rules it had",
  snippets: "ZidiVar keeps the snippets it had",
} as const;

type ListName = "dictionary rules" | "snippets";

export const loadFailedText = (what: ListName) =>
  `Couldn't load your saved ${what}. They're still stored on disk — restart ZidiVar or retry. (Editing this list before it loads would overwrite them.)`;
export const notStartedText = (what: ListName) =>
  `Couldn't load your saved ${what} — ZidiVar didn't finish starting up. They're still stored on disk. Restart ZidiVar, and don't edit this list until they appear.`;

// ---- the rules the pages share with the transforms ----

// ASCII punctuation: the printable ASCII characters that are neither letters,
// digits nor the space.
const ASCII_PUNCT = /[!-/:-@[-`{-~]/;

function stripEdges(piece: string): string {
  const chars = Array.from(piece);
  let a = 0;
  let b = chars.length;
  const edge = (c: string) => /\s/u.test(c) || ASCII_PUNCT.test(c);
  while (a < b && edge(chars[a])) a += 1;
  while (b > a && edge(chars[b - 1])) b -= 1;
  return chars.slice(a, b).join("");
}

// The phrases a trigger or "heard as" field stands for, as the transforms
// split them: ";" separates when there is one anywhere, else ",".
export function triggerVariants(field: string): string[] {
  const separator = field.includes(";") ? ";" : ",";
  return field
    .split(separator)
    .map((piece) => piece.trim())
    .filter((piece) => stripEdges(piece) !== "");
}

// The looser split used to find a rule or a snippet again from History.
export function searchVariants(field: string): string[] {
  const separator = field.includes(";") ? ";" : ",";
  return field
    .split(separator)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export type Commit = { kind: "added"; chips: string[] } | { kind: "nothing" } | { kind: "full" };

// What committing a typed word does to a chip field.
export function commitChip(chips: readonly string[], typed: string, cap = Number.POSITIVE_INFINITY): Commit {
  const word = typed.trim();
  if (word === "") return { kind: "nothing" };
  const lower = word.toLowerCase();
  if (chips.some((c) => c.toLowerCase() === lower)) return { kind: "nothing" };
  if (chips.length >= cap) return { kind: "full" };
  return { kind: "added", chips: [...chips, word] };
}

export function snippetPreview(expansion: string): string {
  const flat = expansion.replace(/\s+/gu, " ").trim();
  if (flat === "") return "No expansion yet";
  const chars = Array.from(flat);
  return chars.length > PREVIEW_LENGTH ? chars.slice(0, PREVIEW_LENGTH).join("") + "…" : flat;
}

export interface TriggerChips {
  shown: string[];
  more: string[];
}

export function triggerChips(trigger: string): TriggerChips {
  const variants = triggerVariants(trigger);
  return { shown: variants.slice(0, 3), more: variants.slice(3) };
}

export interface RuleView {
  from: string;
  to: string;
  pending?: boolean;
}

// The rules as sent: a pending rule waits for its "write as", a rule with no
// "heard as" is not one yet.
export function dictionaryPayload(rows: readonly RuleView[]): { from: string; to: string }[] {
  return rows
    .filter((r) => !(r.pending === true && r.to.trim() === ""))
    .filter((r) => r.from.trim() !== "")
    .map((r) => ({ from: r.from.trim(), to: r.to }));
}

export function snippetsPayload(cards: readonly { trigger: string; expansion: string }[]): { trigger: string; expansion: string }[] {
  return cards.filter((c) => c.trigger.trim() !== "").map((c) => ({ trigger: c.trigger.trim(), expansion: c.expansion }));
}

const strings = (v: unknown): string[] | null =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;

interface StoredTransforms {
  remove_fillers: boolean;
  enable_backtrack: boolean;
  filler_words: string[] | null;
  backtrack_triggers: string[] | null;
  dictionary: { from: string; to: string }[];
  snippets: { trigger: string; expansion: string }[];
}

export function readStored(settings: unknown): { transforms: StoredTransforms; vocabulary: string[]; spoken: boolean; punctuation: boolean } {
  const s = (settings ?? {}) as Record<string, unknown>;
  const t = (s.transforms ?? {}) as Record<string, unknown>;
  const records = <T>(v: unknown, keys: string[]): T[] =>
    Array.isArray(v)
      ? (v.filter((x) => x && typeof x === "object" && keys.every((k) => typeof (x as Record<string, unknown>)[k] === "string")) as T[])
      : [];
  return {
    transforms: {
      remove_fillers: t.remove_fillers === true,
      enable_backtrack: t.enable_backtrack === true,
      filler_words: strings(t.filler_words),
      backtrack_triggers: strings(t.backtrack_triggers),
      dictionary: records<{ from: string; to: string }>(t.dictionary, ["from", "to"]).map((r) => ({ from: r.from, to: r.to })),
      snippets: records<{ trigger: string; expansion: string }>(t.snippets, ["trigger", "expansion"]).map((r) => ({
        trigger: r.trigger,
        expansion: r.expansion,
      })),
    },
    vocabulary: strings(s.vocabulary) ?? [],
    spoken: s.spoken_punctuation === true,
    // Unset counts as on.
    punctuation: s.punctuation !== false,
  };
}

// ---- pieces ----

function make<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(doc: Document, cls: string, text: string, title?: string, label?: string): HTMLButtonElement {
  const b = make(doc, "button", cls, text);
  b.type = "button";
  if (title) b.title = title;
  if (label) b.setAttribute("aria-label", label);
  return b;
}

function caretAtEnd(input: HTMLInputElement | HTMLTextAreaElement): void {
  input.focus();
  const end = input.value.length;
  input.setSelectionRange?.(end, end);
}

// A bordered box of chips with a text input at its end. Every change hands
// the whole list to `changed`.
export class ChipField {
  chips: string[] = [];
  pushes = 0;
  private readonly doc: Document;

  constructor(
    readonly box: HTMLElement,
    readonly input: HTMLInputElement,
    private readonly changed: (list: string[]) => void,
    private readonly cap = Number.POSITIVE_INFINITY,
    private readonly fullLine: HTMLElement | null = null,
  ) {
    this.doc = box.ownerDocument;
    box.addEventListener("click", (event) => {
      if (event.target === box && !input.disabled) input.focus();
    });
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === ",") {
        event.preventDefault();
        this.commit();
      } else if (event.key === "Backspace" && input.value === "" && this.chips.length > 0) {
        event.preventDefault();
        this.update(this.chips.slice(0, -1));
      }
    });
    input.addEventListener("blur", () => this.commit());
  }

  set(list: readonly string[]): void {
    this.chips = list.map((c) => c.trim()).filter((c) => c !== "");
    this.paint();
  }

  enable(on: boolean): void {
    this.input.disabled = !on;
    for (const b of this.box.querySelectorAll<HTMLButtonElement>(".chip-remove")) b.disabled = !on;
  }

  commit(): void {
    if (this.input.disabled) return;
    const result = commitChip(this.chips, this.input.value, this.cap);
    if (result.kind === "full") return; // the word waits in the input
    this.input.value = "";
    if (result.kind === "added") this.update(result.chips);
  }

  private update(list: string[]): void {
    this.chips = list;
    this.paint();
    this.changed([...this.chips]);
  }

  private paint(): void {
    for (const chip of this.box.querySelectorAll(".chip")) chip.remove();
    for (const [i, entry] of this.chips.entries()) {
      const chip = make(this.doc, "span", "chip");
      chip.append(make(this.doc, "span", "chip-text", entry));
      const remove = button(this.doc, "chip-remove", "×", "Remove", "Remove " + entry);
      remove.disabled = this.input.disabled;
      remove.addEventListener("click", (event) => {
        event.stopPropagation();
        this.update(this.chips.filter((_, k) => k !== i));
        this.input.focus();
      });
      chip.append(remove);
      this.box.insertBefore(chip, this.input);
    }
    if (this.fullLine) this.fullLine.hidden = this.chips.length < this.cap;
  }
}

interface Elements {
  removeFillers: HTMLInputElement;
  enableBacktrack: HTMLInputElement;
  spoken: HTMLInputElement;
  keepPunctuation: HTMLInputElement;
  fillers: HTMLElement;
  fillersReset: HTMLButtonElement;
  backtracks: HTMLElement;
  backtracksReset: HTMLButtonElement;
  vocabulary: HTMLElement;
  vocabularyFull: HTMLElement;
  rules: HTMLUListElement;
  rulesAdd: HTMLButtonElement;
  rulesEmpty: HTMLElement;
  rulesErrors: HTMLElement;
  snippets: HTMLUListElement;
  snippetsAdd: HTMLButtonElement;
  snippetsEmpty: HTMLElement;
  snippetsErrors: HTMLElement;
  snippetsOrder: HTMLElement;
}

export function findTransformsElements(doc: Document): Elements | null {
  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;
  const e = {
    removeFillers: byId<HTMLInputElement>("remove-fillers"),
    enableBacktrack: byId<HTMLInputElement>("enable-backtrack"),
    spoken: byId<HTMLInputElement>("spoken-punctuation"),
    keepPunctuation: byId<HTMLInputElement>("keep-punctuation"),
    fillers: byId("filler-words"),
    fillersReset: byId<HTMLButtonElement>("filler-words-reset"),
    backtracks: byId("backtrack-triggers"),
    backtracksReset: byId<HTMLButtonElement>("backtrack-triggers-reset"),
    vocabulary: byId("vocabulary"),
    vocabularyFull: byId("vocabulary-full"),
    rules: byId<HTMLUListElement>("dictionary-rules"),
    rulesAdd: byId<HTMLButtonElement>("dictionary-add"),
    rulesEmpty: byId("dictionary-empty"),
    rulesErrors: byId("dictionary-errors"),
    snippets: byId<HTMLUListElement>("snippet-list"),
    snippetsAdd: byId<HTMLButtonElement>("snippets-add"),
    snippetsEmpty: byId("snippets-empty"),
    snippetsErrors: byId("snippets-errors"),
    snippetsOrder: byId("snippets-order-hint"),
  };
  return Object.values(e).every((v) => v !== null) ? (e as Elements) : null;
}

const inputOf = (box: HTMLElement) => box.querySelector<HTMLInputElement>("input.chip-input")!;

export class TransformsUi {
  rulesLoaded = false;
  private builtin: { filler_words: string[]; backtrack_triggers: string[] } | null = null;
  private dictEdits = 0;
  private snipEdits = 0;
  private loading = 0;
  readonly fillers: ChipField;
  readonly backtracks: ChipField;
  readonly vocabulary: ChipField;
  private readonly doc: Document;

  constructor(private readonly el: Elements, private readonly invoke: Invoke) {
    this.doc = el.rules.ownerDocument;
    this.fillers = new ChipField(el.fillers, inputOf(el.fillers), () =>
      this.pushChips(this.fillers, CMD_SET_FILLER_WORDS, "words", KEEPS.fillers, "filler_words"),
    );
    this.backtracks = new ChipField(el.backtracks, inputOf(el.backtracks), () =>
      this.pushChips(this.backtracks, CMD_SET_BACKTRACK_TRIGGERS, "triggers", KEEPS.backtracks, "backtrack_triggers"),
    );
    this.vocabulary = new ChipField(
      el.vocabulary,
      inputOf(el.vocabulary),
      () => this.pushChips(this.vocabulary, CMD_SET_VOCABULARY, "words", KEEPS.vocabulary, "vocabulary"),
      VOCABULARY_CAP,
      el.vocabularyFull,
    );
  }

  // ---- loading ----

  async load(): Promise<void> {
    const attempt = ++this.loading;
    let settings: unknown;
    try {
      settings = await this.invoke(CMD_GET_SETTINGS);
    } catch {
      if (attempt !== this.loading) return;
      this.showLoadError();
      return;
    }
    if (attempt !== this.loading) return;
    const stored = readStored(settings);
    const t = stored.transforms;
    this.el.removeFillers.checked = t.remove_fillers;
    this.el.enableBacktrack.checked = t.enable_backtrack;
    this.el.spoken.checked = stored.spoken;
    this.el.keepPunctuation.checked = stored.punctuation;
    for (const s of [this.el.removeFillers, this.el.enableBacktrack, this.el.spoken, this.el.keepPunctuation]) s.disabled = false;
    this.el.rulesErrors.replaceChildren();
    this.el.snippetsErrors.replaceChildren();
    this.rulesLoaded = true;
    this.el.rulesAdd.disabled = false;
    this.el.snippetsAdd.disabled = false;
    this.vocabulary.enable(true);
    this.paintRules(t.dictionary);
    this.vocabulary.set(stored.vocabulary);
    this.paintSnippets(t.snippets, new Set());

    try {
      const d = (await this.invoke(CMD_GET_TRANSFORM_DEFAULTS)) as Record<string, unknown> | null;
      const fillers = strings(d?.filler_words);
      const backtracks = strings(d?.backtrack_triggers);
      this.builtin = fillers && backtracks ? { filler_words: fillers, backtrack_triggers: backtracks } : null;
    } catch {
      this.builtin = null;
    }
    if (attempt !== this.loading) return;
    // A list never configured shows the built-in one; an empty list stays empty.
    this.fillers.set(t.filler_words ?? this.builtin?.filler_words ?? []);
    this.backtracks.set(t.backtrack_triggers ?? this.builtin?.backtrack_triggers ?? []);
    this.fillers.enable(true);
    this.backtracks.enable(true);
    this.el.fillersReset.disabled = this.builtin === null;
    this.el.backtracksReset.disabled = this.builtin === null;
  }

  private showLoadError(): void {
    this.rulesLoaded = false;
    this.lockLists();
    for (const [mount, what] of [
      [this.el.rulesErrors, "dictionary rules"],
      [this.el.snippetsErrors, "snippets"],
    ] as const) {
      const line = make(this.doc, "p", "list-error", loadFailedText(what));
      const retry = button(this.doc, "btn btn-secondary", "Retry load");
      retry.addEventListener("click", () => void this.load());
      line.append(" ", retry);
      mount.replaceChildren(line);
    }
    this.paintEmptyLines();
  }

  // The bridge never came: say so and wire nothing.
  showNotStarted(): void {
    this.el.rulesErrors.replaceChildren(make(this.doc, "p", "list-error", notStartedText("dictionary rules")));
    this.el.snippetsErrors.replaceChildren(make(this.doc, "p", "list-error", notStartedText("snippets")));
  }

  private lockLists(): void {
    this.el.rulesAdd.disabled = true;
    this.el.snippetsAdd.disabled = true;
    this.el.fillersReset.disabled = true;
    this.el.backtracksReset.disabled = true;
    for (const f of [this.fillers, this.backtracks, this.vocabulary]) f.enable(false);
    for (const i of this.el.rules.querySelectorAll<HTMLInputElement | HTMLButtonElement>("input, button")) i.disabled = true;
    for (const i of this.el.snippets.querySelectorAll<HTMLInputElement>("input, textarea, .snippet-remove")) i.disabled = true;
  }

  // ---- switches ----

  private async readSettings(): Promise<ReturnType<typeof readStored> | null> {
    try {
      return readStored(await this.invoke(CMD_GET_SETTINGS));
    } catch {
      return null;
    }
  }

  private wireSwitches(): void {
    const { removeFillers, enableBacktrack, spoken, keepPunctuation } = this.el;
    const flags = () => {
      this.invoke(CMD_SET_TRANSFORM_FLAGS, { removeFillers: removeFillers.checked, enableBacktrack: enableBacktrack.checked }).catch(
        async () => {
          console.error("[transforms-ui] set_transform_flags was refused");
          const s = await this.readSettings();
          if (!s) return;
          removeFillers.checked = s.transforms.remove_fillers;
          enableBacktrack.checked = s.transforms.enable_backtrack;
        },
      );
    };
    removeFillers.addEventListener("change", flags);
    enableBacktrack.addEventListener("change", flags);
    spoken.addEventListener("change", () => {
      this.invoke(CMD_SET_SPOKEN_PUNCTUATION, { enabled: spoken.checked }).catch(async () => {
        console.error("[transforms-ui] set_spoken_punctuation was refused");
        const s = await this.readSettings();
        if (s) spoken.checked = s.spoken;
      });
    });
    keepPunctuation.addEventListener("change", () => {
      this.invoke(CMD_SET_PUNCTUATION, { enabled: keepPunctuation.checked }).catch(async () => {
        console.error("[transforms-ui] set_punctuation was refused");
        const s = await this.readSettings();
        if (s) keepPunctuation.checked = s.punctuation;
      });
    });
  }

  // The tray changes the same two settings.
  async followQuickSettings(): Promise<void> {
    const s = await this.readSettings();
    if (!s) return;
    this.el.keepPunctuation.checked = s.punctuation;
    this.el.spoken.checked = s.spoken;
  }

  // ---- chip fields ----

  private pushChips(field: ChipField, command: string, key: string, keeps: string, stored: "filler_words" | "backtrack_triggers" | "vocabulary"): void {
    const push = ++field.pushes;
    this.invoke(command, { [key]: [...field.chips] }).then(
      (reply) => {
        const kept = strings(reply);
        if (stored === "vocabulary" && kept && push === field.pushes) field.set(kept);
      },
      async () => {
        console.error(`[transforms-ui] ${command} was refused`);
        const s = await this.readSettings();
        if (s && push === field.pushes) {
          if (stored === "vocabulary") field.set(s.vocabulary);
          else field.set(s.transforms[stored] ?? this.builtin?.[stored] ?? []);
        }
        announceNotSaved(keeps, this.doc.defaultView ?? window);
      },
    );
  }

  private wireChipResets(): void {
    this.el.fillersReset.addEventListener("click", () => {
      if (!this.builtin || !this.rulesLoaded) return;
      this.fillers.set(this.builtin.filler_words);
      this.pushChips(this.fillers, CMD_SET_FILLER_WORDS, "words", KEEPS.fillers, "filler_words");
    });
    this.el.backtracksReset.addEventListener("click", () => {
      if (!this.builtin || !this.rulesLoaded) return;
      this.backtracks.set(this.builtin.backtrack_triggers);
      this.pushChips(this.backtracks, CMD_SET_BACKTRACK_TRIGGERS, "triggers", KEEPS.backtracks, "backtrack_triggers");
    });
  }

  // ---- replacements ----

  private ruleRows(): HTMLLIElement[] {
    return Array.from(this.el.rules.querySelectorAll<HTMLLIElement>("li.rule-row"));
  }

  ruleViews(): RuleView[] {
    return this.ruleRows().map((li) => ({
      from: li.querySelector<HTMLInputElement>(".rule-from")!.value,
      to: li.querySelector<HTMLInputElement>(".rule-to")!.value,
      pending: li.dataset.pending === "true",
    }));
  }

  private ruleRow(rule: RuleView): HTMLLIElement {
    const doc = this.doc;
    const li = make(doc, "li", "rule-row");
    if (rule.pending) li.dataset.pending = "true";
    const from = make(doc, "input", "rule-from");
    from.type = "text";
    from.placeholder = "heard as…";
    from.setAttribute("aria-label", "Heard as");
    from.autocomplete = "off";
    from.spellcheck = false;
    from.value = rule.from;
    const to = make(doc, "input", "rule-to");
    to.type = "text";
    to.placeholder = "write as…";
    to.setAttribute("aria-label", "Write as");
    to.autocomplete = "off";
    to.spellcheck = false;
    to.value = rule.to;
    const remove = button(doc, "rule-remove", "✕", "Remove", "Remove");
    for (const c of [from, to, remove]) c.disabled = !this.rulesLoaded;
    for (const input of [from, to]) {
      input.addEventListener("input", () => void ++this.dictEdits);
      input.addEventListener("change", () => {
        if (li.dataset.pending === "true" && to.value.trim() !== "") delete li.dataset.pending;
        this.sendDictionary();
      });
    }
    remove.addEventListener("click", () => {
      li.remove();
      this.paintEmptyLines();
      this.sendDictionary();
    });
    li.append(from, make(doc, "span", "rule-arrow", "→"), to, remove);
    return li;
  }

  private paintRules(rules: readonly RuleView[]): void {
    this.el.rules.replaceChildren(...rules.map((r) => this.ruleRow(r)));
    this.paintEmptyLines();
  }

  addRule(): HTMLLIElement | null {
    if (!this.rulesLoaded) return null;
    ++this.dictEdits;
    const li = this.ruleRow({ from: "", to: "" });
    this.el.rules.prepend(li);
    this.paintEmptyLines();
    li.scrollIntoView?.({ block: "nearest" });
    li.querySelector<HTMLInputElement>(".rule-from")!.focus();
    return li;
  }

  sendDictionary(): void {
    const at = ++this.dictEdits;
    this.invoke(CMD_SET_DICTIONARY, { rules: dictionaryPayload(this.ruleViews()) }).catch(async () => {
      console.error("[transforms-ui] set_dictionary was refused");
      const s = await this.readSettings();
      if (s && at === this.dictEdits) {
        const focus = this.focusedField(this.el.rules, "li.rule-row", ["rule-from", "rule-to"]);
        this.paintRules(s.transforms.dictionary);
        this.refocus(this.el.rules, "li.rule-row", focus);
      }
      announceNotSaved(KEEPS.dictionary, this.doc.defaultView ?? window);
    });
  }

  private focusedField(list: HTMLElement, rowSelector: string, classes: string[]): { row: number; cls: string } | null {
    const active = this.doc.activeElement as HTMLElement | null;
    if (!active || !list.contains(active)) return null;
    const rows = Array.from(list.querySelectorAll(rowSelector));
    const row = rows.findIndex((r) => r.contains(active));
    const cls = classes.find((c) => active.classList.contains(c));
    return row >= 0 && cls ? { row, cls } : null;
  }

  private refocus(list: HTMLElement, rowSelector: string, at: { row: number; cls: string } | null): void {
    if (!at) return;
    const row = list.querySelectorAll(rowSelector)[at.row];
    const field = row?.querySelector<HTMLInputElement | HTMLTextAreaElement>("." + at.cls);
    if (field) caretAtEnd(field);
  }

  // ---- snippets ----

  private cards(): HTMLLIElement[] {
    return Array.from(this.el.snippets.querySelectorAll<HTMLLIElement>("li.snippet-card"));
  }

  snippetViews(): { trigger: string; expansion: string }[] {
    return this.cards().map((li) => ({
      trigger: li.querySelector<HTMLInputElement>(".snippet-trigger")!.value,
      expansion: li.querySelector<HTMLTextAreaElement>(".snippet-expansion")!.value,
    }));
  }

  private paintHead(li: HTMLLIElement): void {
    const doc = this.doc;
    const trigger = li.querySelector<HTMLInputElement>(".snippet-trigger")!.value;
    const expansion = li.querySelector<HTMLTextAreaElement>(".snippet-expansion")!.value;
    const chips = li.querySelector<HTMLElement>(".snippet-triggers")!;
    const { shown, more } = triggerChips(trigger);
    chips.replaceChildren();
    if (shown.length === 0) chips.append(make(doc, "span", "chip chip-quiet", "No trigger yet"));
    for (const v of shown) chips.append(make(doc, "span", "chip", v));
    if (more.length > 0) {
      const m = make(doc, "span", "chip chip-quiet", `+${more.length} more`);
      m.title = more.join(", ");
      chips.append(m);
    }
    li.querySelector<HTMLElement>(".snippet-preview")!.textContent = snippetPreview(expansion);
  }

  private setOpen(li: HTMLLIElement, open: boolean): void {
    li.classList.toggle("is-open", open);
    const toggle = li.querySelector<HTMLButtonElement>(".snippet-toggle")!;
    toggle.setAttribute("aria-expanded", String(open));
    toggle.querySelector(".caret")!.textContent = open ? "▾" : "▸";
    li.querySelector<HTMLElement>(".snippet-body")!.hidden = !open;
    if (open) this.grow(li.querySelector<HTMLTextAreaElement>(".snippet-expansion")!);
  }

  // The text area grows with its text to 320 pixels, then scrolls.
  private grow(area: HTMLTextAreaElement): void {
    area.style.height = "auto";
    const h = area.scrollHeight;
    if (h > 0) area.style.height = `${Math.min(h, 320)}px`;
  }

  private card(snippet: { trigger: string; expansion: string }, open: boolean): HTMLLIElement {
    const doc = this.doc;
    const li = make(doc, "li", "snippet-card");
    const head = make(doc, "div", "snippet-head");
    const toggle = make(doc, "button", "snippet-toggle");
    toggle.type = "button";
    toggle.append(make(doc, "span", "caret", "▸"), make(doc, "span", "snippet-triggers"), make(doc, "span", "snippet-preview"));
    const remove = button(doc, "snippet-remove", "✕", "Remove", "Remove this snippet");
    head.append(toggle, remove);

    const body = make(doc, "div", "snippet-body");
    const triggerLabel = make(doc, "label", "snippet-field");
    triggerLabel.append(make(doc, "span", "snippet-field-name", "When I say"));
    const trigger = make(doc, "input", "snippet-trigger");
    trigger.type = "text";
    trigger.placeholder = "insert sig";
    trigger.autocomplete = "off";
    trigger.spellcheck = false;
    trigger.value = snippet.trigger;
    triggerLabel.append(trigger);
    const hints = [
      make(doc, "p", "hint", "Pick words ZidiVar hears reliably — History shows what it heard when you say them."),
      make(doc, "p", "hint", "Several phrases? Separate them with commas — or with semicolons if a phrase itself contains a comma."),
    ];
    const expansionLabel = make(doc, "label", "snippet-field");
    expansionLabel.append(make(doc, "span", "snippet-field-name", "Type this"));
    const expansion = make(doc, "textarea", "snippet-expansion");
    expansion.rows = 6;
    expansion.placeholder = "The block of text ZidiVar should type…";
    expansion.value = snippet.expansion;
    expansionLabel.append(expansion);
    body.append(triggerLabel, ...hints, expansionLabel);
    li.append(head, body);

    for (const c of [trigger, expansion, remove]) c.disabled = !this.rulesLoaded;
    toggle.addEventListener("click", () => this.setOpen(li, !li.classList.contains("is-open")));
    for (const field of [trigger, expansion]) {
      field.addEventListener("input", () => {
        ++this.snipEdits;
        this.paintHead(li);
        if (field === expansion) this.grow(expansion);
      });
      field.addEventListener("change", () => this.sendSnippets());
    }
    remove.addEventListener("click", () => {
      li.remove();
      this.paintEmptyLines();
      this.sendSnippets();
    });
    this.paintHead(li);
    this.setOpen(li, open);
    return li;
  }

  private paintSnippets(snippets: readonly { trigger: string; expansion: string }[], open: Set<number>): void {
    this.el.snippets.replaceChildren(...snippets.map((s, i) => this.card(s, open.has(i))));
    this.paintEmptyLines();
  }

  addSnippet(): HTMLLIElement | null {
    if (!this.rulesLoaded) return null;
    ++this.snipEdits;
    const li = this.card({ trigger: "", expansion: "" }, true);
    this.el.snippets.prepend(li);
    this.paintEmptyLines();
    li.scrollIntoView?.({ block: "nearest" });
    li.querySelector<HTMLInputElement>(".snippet-trigger")!.focus();
    return li;
  }

  sendSnippets(): void {
    const at = ++this.snipEdits;
    this.invoke(CMD_SET_SNIPPETS, { snippets: snippetsPayload(this.snippetViews()) }).catch(async () => {
      console.error("[transforms-ui] set_snippets was refused");
      const s = await this.readSettings();
      if (s && at === this.snipEdits) {
        const focus = this.focusedField(this.el.snippets, "li.snippet-card", ["snippet-trigger", "snippet-expansion"]);
        const open = new Set(this.cards().flatMap((c, i) => (c.classList.contains("is-open") ? [i] : [])));
        this.paintSnippets(s.transforms.snippets, open);
        this.refocus(this.el.snippets, "li.snippet-card", focus);
      }
      announceNotSaved(KEEPS.snippets, this.doc.defaultView ?? window);
    });
  }

  private paintEmptyLines(): void {
    const rules = this.ruleRows().length;
    const cards = this.cards().length;
    this.el.rulesEmpty.hidden = !(this.rulesLoaded && rules === 0);
    this.el.snippetsEmpty.hidden = !(this.rulesLoaded && cards === 0);
    this.el.snippetsOrder.hidden = cards === 0;
  }

  // ---- what History uses ----

  // Adds (or finds again) a rule started from a History row, with the caret
  // where the row's words ask for it. Refused until the stored rules are in.
  begin(heardAs: string, caret: "heard" | "write"): boolean {
    if (!this.rulesLoaded) return false;
    let li = this.ruleRows().find(
      (r) => r.dataset.pending === "true" && r.querySelector<HTMLInputElement>(".rule-from")!.value === heardAs,
    );
    if (!li) {
      ++this.dictEdits;
      li = this.ruleRow({ from: heardAs, to: "", pending: true });
      this.el.rules.prepend(li);
      this.paintEmptyLines();
    }
    const from = li.querySelector<HTMLInputElement>(".rule-from")!;
    const to = li.querySelector<HTMLInputElement>(".rule-to")!;
    li.scrollIntoView?.({ block: "nearest" });
    if (caret === "heard") {
      from.focus();
      from.select();
    } else caretAtEnd(to);
    li.classList.add("rule-tint");
    const tinted = li;
    setTimeout(() => tinted.classList.remove("rule-tint"), TINT_MS);
    return true;
  }

  // Leaving the Dictionary drops the rules from History nobody finished.
  leave(): void {
    let removed = false;
    for (const li of this.ruleRows()) {
      if (li.dataset.pending === "true" && li.querySelector<HTMLInputElement>(".rule-to")!.value.trim() === "") {
        li.remove();
        removed = true;
      }
    }
    if (removed) this.paintEmptyLines();
  }

  findRule(from: string, to: string): HTMLElement | null {
    const rows = this.ruleRows().filter((li) => li.dataset.pending !== "true");
    const views = rows.map((li) => ({
      li,
      from: searchVariants(li.querySelector<HTMLInputElement>(".rule-from")!.value),
      to: li.querySelector<HTMLInputElement>(".rule-to")!.value,
    }));
    const exact = views.find((v) => v.to === to && v.from.includes(from));
    if (exact) return exact.li;
    const lower = (s: string) => s.toLowerCase();
    const loose = views.find((v) => lower(v.to) === lower(to) && v.from.some((f) => lower(f) === lower(from)));
    return loose?.li ?? null;
  }

  // Finds the snippet's card and opens it.
  findSnippet(trigger: string): HTMLElement | null {
    const cards = this.cards().map((li) => ({
      li,
      variants: triggerVariants(li.querySelector<HTMLInputElement>(".snippet-trigger")!.value),
    }));
    const found =
      cards.find((c) => c.variants.includes(trigger)) ??
      cards.find((c) => c.variants.some((v) => v.toLowerCase() === trigger.toLowerCase()));
    if (!found) return null;
    if (!found.li.classList.contains("is-open")) found.li.querySelector<HTMLButtonElement>(".snippet-toggle")!.click();
    return found.li;
  }

  wire(): void {
    this.wireSwitches();
    this.wireChipResets();
    this.el.rulesAdd.addEventListener("click", () => void this.addRule());
    this.el.snippetsAdd.addEventListener("click", () => void this.addSnippet());
  }
}

let ui: TransformsUi | null = null;

export function transformsUi(): TransformsUi | null {
  return ui;
}

// Waits for the shell's command bridge, then wires and loads the pages.
export async function initTransformsUi(
  doc: Document = document,
  bridge: () => Invoke | undefined = commands,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<TransformsUi | null> {
  if (ui) return ui;
  const el = findTransformsElements(doc);
  if (!el) return null;
  let invoke = bridge();
  for (let tries = 1; !invoke && tries < BRIDGE_TRIES; tries += 1) {
    await wait(BRIDGE_WAIT_MS);
    invoke = bridge();
  }
  if (!invoke) {
    new TransformsUi(el, () => Promise.reject(new Error("no command interface"))).showNotStarted();
    return null;
  }
  const made = new TransformsUi(el, invoke);
  ui = made;
  made.wire();
  listen(EV_QUICK_SETTINGS_CHANGED, () => void made.followQuickSettings());
  await made.load();
  return made;
}

export function resetTransformsUiForTests(): void {
  ui = null;
}

whenParsed(() => void initTransformsUi());
