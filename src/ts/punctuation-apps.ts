// The Cleanup page's list of programs that get no model punctuation: the
// stored names as chips, and the picker that offers the programs dictated
// into lately and any program file the user chooses.
import { paintAppDetectNote, type AppChoices } from "./app-detect-note.js";
import { CMD_GET_APP_CHOICES, CMD_GET_SETTINGS, CMD_PICK_APP, CMD_SET_NO_PUNCTUATION_APPS, commands, type Invoke } from "./ipc.js";
import { whenParsed } from "./when-parsed.js";

export const BRIDGE_TRIES = 20;
export const BRIDGE_WAIT_MS = 50;

export interface PickerRow {
  name: string;
  ticked: boolean;
  disabled: boolean;
  already: boolean;
}

const lower = (s: string) => s.toLowerCase();

// The recent names then the picked ones, once each ignoring case; a stored
// name is ticked and cannot be ticked off, a picked one starts ticked.
export function pickerRows(recent: readonly string[], picked: readonly string[], stored: readonly string[]): PickerRow[] {
  const seen = new Set<string>();
  const storedSet = new Set(stored.map(lower));
  const pickedSet = new Set(picked.map(lower));
  const rows: PickerRow[] = [];
  for (const name of [...recent, ...picked]) {
    const key = lower(name);
    if (name === "" || seen.has(key)) continue;
    seen.add(key);
    const already = storedSet.has(key);
    rows.push({ name, ticked: already || pickedSet.has(key), disabled: already, already });
  }
  return rows;
}

// The stored names followed by the ticked ones not already there, order kept.
export function mergeApps(stored: readonly string[], ticked: readonly string[]): string[] {
  const out = [...stored];
  const seen = new Set(stored.map(lower));
  for (const name of ticked) {
    if (seen.has(lower(name))) continue;
    seen.add(lower(name));
    out.push(name);
  }
  return out;
}

const strings = (v: unknown): string[] | null =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;

function asChoices(v: unknown): (AppChoices & { recent: string[] }) | null {
  if (!v || typeof v !== "object") return null;
  const c = v as Record<string, unknown>;
  return { can_detect: c.can_detect === true, recent: strings(c.recent) ?? [] };
}

interface Elements {
  list: HTMLUListElement;
  add: HTMLButtonElement;
  picker: HTMLElement;
  choices: HTMLUListElement;
  none: HTMLElement;
  choose: HTMLButtonElement;
  cancel: HTMLButtonElement;
  confirm: HTMLButtonElement;
  note: HTMLElement;
}

export function findAppElements(doc: Document): Elements | null {
  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;
  const e = {
    list: byId<HTMLUListElement>("no-punct-apps"),
    add: byId<HTMLButtonElement>("no-punct-add"),
    picker: byId("no-punct-picker"),
    choices: byId<HTMLUListElement>("no-punct-choices"),
    none: byId("no-punct-none"),
    choose: byId<HTMLButtonElement>("no-punct-choose"),
    cancel: byId<HTMLButtonElement>("no-punct-cancel"),
    confirm: byId<HTMLButtonElement>("no-punct-confirm"),
    note: byId("app-detect-note"),
  };
  return Object.values(e).every((v) => v !== null) ? (e as Elements) : null;
}

export class PunctuationApps {
  stored: string[] = [];
  private recent: string[] = [];
  private picked: string[] = [];
  private readonly doc: Document;

  constructor(private readonly el: Elements, private readonly invoke: Invoke) {
    this.doc = el.list.ownerDocument;
  }

  async load(): Promise<void> {
    try {
      const s = (await this.invoke(CMD_GET_SETTINGS)) as Record<string, unknown> | null;
      this.paint(strings(s?.no_punctuation_apps) ?? []);
      this.el.add.disabled = false;
    } catch {
      console.error("[punctuation-apps] get_settings was refused");
    }
    await this.readChoices();
  }

  private async readChoices(): Promise<void> {
    let choices: ReturnType<typeof asChoices> = null;
    try {
      choices = asChoices(await this.invoke(CMD_GET_APP_CHOICES));
    } catch {
      choices = null;
    }
    this.recent = choices?.recent ?? [];
    if (choices) paintAppDetectNote(choices, this.el.note);
  }

  paint(names: readonly string[]): void {
    this.stored = [...names];
    const doc = this.doc;
    this.el.list.replaceChildren(
      ...this.stored.map((name) => {
        const li = doc.createElement("li");
        li.className = "chip";
        const text = doc.createElement("span");
        text.className = "chip-text";
        text.textContent = name;
        const remove = doc.createElement("button");
        remove.type = "button";
        remove.className = "chip-remove";
        remove.textContent = "✕";
        remove.title = "Remove";
        remove.setAttribute("aria-label", "Remove " + name);
        remove.addEventListener("click", () => this.send(this.stored.filter((n) => n !== name)));
        li.append(text, remove);
        return li;
      }),
    );
  }

  private send(names: string[]): void {
    this.invoke(CMD_SET_NO_PUNCTUATION_APPS, { apps: names }).then(
      (reply) => this.paint(strings(reply) ?? names),
      () => {
        console.error("[punctuation-apps] set_no_punctuation_apps was refused");
        void this.load();
      },
    );
  }

  async openPicker(): Promise<void> {
    this.picked = [];
    await this.readChoices();
    this.paintPicker(new Set());
    this.el.picker.hidden = false;
  }

  private ticked(): string[] {
    return Array.from(this.el.choices.querySelectorAll<HTMLInputElement>("input[type=checkbox]"))
      .filter((b) => b.checked && !b.disabled)
      .map((b) => b.value);
  }

  private paintPicker(ticked: Set<string>): void {
    const doc = this.doc;
    const rows = pickerRows(this.recent, this.picked, this.stored);
    this.el.choices.replaceChildren(
      ...rows.map((row) => {
        const li = doc.createElement("li");
        const label = doc.createElement("label");
        label.className = "row radio-row";
        const box = doc.createElement("input");
        box.type = "checkbox";
        box.value = row.name;
        box.checked = row.ticked || ticked.has(lower(row.name));
        box.disabled = row.disabled;
        const name = doc.createElement("span");
        name.textContent = row.name + (row.already ? " (already added)" : "");
        label.append(box, name);
        li.append(label);
        return li;
      }),
    );
    this.el.none.hidden = rows.length > 0;
  }

  async choose(): Promise<void> {
    let name: unknown;
    try {
      name = await this.invoke(CMD_PICK_APP);
    } catch {
      console.error("[punctuation-apps] pick_app was refused");
      return;
    }
    if (typeof name !== "string" || name === "") return;
    const keep = new Set(this.ticked().map(lower));
    if (!this.picked.some((p) => lower(p) === lower(name as string))) this.picked.push(name);
    keep.add(lower(name));
    this.paintPicker(keep);
  }

  confirm(): void {
    const ticked = this.ticked();
    this.el.picker.hidden = true;
    if (ticked.length > 0) this.send(mergeApps(this.stored, ticked));
  }

  wire(): void {
    this.el.add.addEventListener("click", () => void this.openPicker());
    this.el.choose.addEventListener("click", () => void this.choose());
    this.el.cancel.addEventListener("click", () => {
      this.el.picker.hidden = true;
    });
    this.el.confirm.addEventListener("click", () => this.confirm());
  }
}

export async function initPunctuationApps(
  doc: Document = document,
  bridge: () => Invoke | undefined = commands,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<PunctuationApps | null> {
  const el = findAppElements(doc);
  if (!el) return null;
  let invoke = bridge();
  for (let tries = 1; !invoke && tries < BRIDGE_TRIES; tries += 1) {
    await wait(BRIDGE_WAIT_MS);
    invoke = bridge();
  }
  if (!invoke) return null;
  const apps = new PunctuationApps(el, invoke);
  apps.wire();
  await apps.load();
  return apps;
}

whenParsed(() => void initPunctuationApps());
