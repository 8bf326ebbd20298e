// The two stages in front of Clear all: a strip that withdraws by itself
// after 8 seconds, then a dialog that wants the number of entries typed.
import { formatBytes } from "./format-bytes.js";
import { realTimers, type Timers } from "./timers.js";

export const STRIP_SECONDS = 8;

export type RecordingsFacts = { count: number; bytes: number; dictations: number } | "unknown";

export interface ClearAllFacts {
  // None when the last listing was refused: the page then holds no count,
  // and rows still shown from before are not today's total.
  entries: number | null;
  recordings: RecordingsFacts;
  hiddenBySearch: boolean;
}

export interface ClearAllStrings {
  question: string;
  detail: string;
  title: string;
  intro: string;
  list: string[];
  typeLabel: string;
  placeholder: string;
  expected: string;
}

const en = (n: number) => n.toLocaleString("en-US");
const plural = (n: number, one: string, many: string) => `${en(n)} ${n === 1 ? one : many}`;

function recordingsPart(r: { count: number; dictations: number }, saved: boolean): string {
  const word = saved ? ["saved recording", "saved recordings"] : ["recording", "recordings"];
  let part = plural(r.count, word[0], word[1]);
  if (r.count !== r.dictations) part += ` from ${plural(r.dictations, "dictation", "dictations")}`;
  return part;
}

// Typed to confirm when the count is not known: a number made up would not
// be the one the user is about to lose.
export const UNCOUNTED_CONFIRM_WORD = "delete";

export function clearAllStrings(facts: ClearAllFacts): ClearAllStrings {
  const n = facts.entries;
  const counted = n !== null;
  const transcripts = n !== null ? plural(n, "transcript", "transcripts") : "all your transcripts";
  const r = facts.recordings;
  let question: string;
  if (r === "unknown") question = `Delete ${transcripts} and your saved recordings?`;
  else if (r.count === 0) question = `Delete ${transcripts}?`;
  else question = `Delete ${transcripts} and ${recordingsPart(r, false)} (${formatBytes(r.bytes)})?`;
  const tail = "Text, audio and history.json — this can't be undone.";
  const list = [counted ? transcripts : `${transcripts} — ZidiVar couldn't count them`];
  if (r === "unknown") list.push("your saved recordings — ZidiVar couldn't determine how many");
  else if (r.count > 0) list.push(`${recordingsPart(r, true)} (${formatBytes(r.bytes)})`);
  list.push("the history.json file on disk");
  return {
    question,
    detail: facts.hiddenBySearch
      ? `This deletes ${counted ? "all " : ""}${transcripts}, including those hidden by your search. ${tail}`
      : tail,
    title: "Delete everything in History?",
    intro: facts.hiddenBySearch
      ? "This deletes, from this computer, permanently — including everything your search is hiding:"
      : "This deletes, from this computer, permanently:",
    list,
    ...(n !== null
      ? {
          typeLabel: `Type ${en(n)} — the number of entries — to confirm:`,
          placeholder: en(n),
          expected: String(n),
        }
      : {
          typeLabel: `Type ${UNCOUNTED_CONFIRM_WORD} to confirm:`,
          placeholder: UNCOUNTED_CONFIRM_WORD,
          expected: UNCOUNTED_CONFIRM_WORD,
        }),
  };
}

// "20,412" and "20 412" are both 20412; "Delete" is "delete".
export function normalizeTypedCount(typed: string): string {
  return typed.replace(/[,\s]/g, "").toLowerCase();
}

export type GateStage = "closed" | "strip" | "dialog";

export interface ClearAllHost {
  doc: Document;
  header: HTMLElement; // hidden while the strip takes its place
  stripMount: HTMLElement;
  dialogMount: HTMLElement;
}

// One gate per window. Every way out spends it: a press on a button of a
// closed gate does nothing.
export class ClearAllGate {
  stage: GateStage = "closed";
  private ticket = 0;
  private countdown: unknown = null;
  private host: ClearAllHost | null = null;

  constructor(private readonly timers: Timers = realTimers) {}

  isOpen(): boolean {
    return this.stage !== "closed";
  }

  open(host: ClearAllHost, facts: ClearAllFacts, confirm: () => void): boolean {
    if (this.isOpen()) return false;
    this.host = host;
    this.stage = "strip";
    const ticket = ++this.ticket;
    const live = () => ticket === this.ticket;
    const s = clearAllStrings(facts);
    const { doc } = host;

    const strip = doc.createElement("div");
    strip.className = "clear-all-strip history-clear-strip";
    strip.setAttribute("role", "alert");
    const q = doc.createElement("div");
    q.className = "q";
    q.append(doc.createTextNode(s.question));
    const small = doc.createElement("small");
    small.textContent = s.detail;
    q.append(small);
    const count = doc.createElement("span");
    count.className = "clear-all-countdown";
    let left = STRIP_SECONDS;
    count.textContent = `${left}s`;
    const del = button(doc, "Delete everything", "btn btn-danger");
    const keep = button(doc, "Keep", "btn btn-secondary");
    strip.append(q, count, del, keep);
    host.header.hidden = true;
    host.stripMount.replaceChildren(strip);
    keep.focus();

    this.countdown = this.timers.setInterval(() => {
      if (!live()) return;
      left -= 1;
      count.textContent = `${left}s`;
      if (left <= 0) this.close();
    }, 1000);
    keep.addEventListener("click", () => live() && this.close());
    strip.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && live()) {
        event.preventDefault();
        this.close();
      }
    });
    del.addEventListener("click", () => {
      if (!live() || this.stage !== "strip") return;
      this.stopCountdown();
      this.stage = "dialog";
      this.showDialog(host, s, live, confirm);
    });
    return true;
  }

  private showDialog(host: ClearAllHost, s: ClearAllStrings, live: () => boolean, confirm: () => void): void {
    const { doc } = host;
    const backdrop = doc.createElement("div");
    backdrop.className = "clear-all-backdrop";
    const dialog = doc.createElement("div");
    dialog.className = "clear-all-dialog";
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const title = doc.createElement("h2");
    title.id = "clear-all-title";
    title.textContent = s.title;
    dialog.setAttribute("aria-labelledby", title.id);
    const intro = doc.createElement("p");
    intro.textContent = s.intro;
    const list = doc.createElement("ul");
    for (const item of s.list) {
      const li = doc.createElement("li");
      li.textContent = item;
      list.append(li);
    }
    const label = doc.createElement("label");
    label.htmlFor = "clear-all-typed";
    label.textContent = s.typeLabel;
    const field = doc.createElement("input");
    field.id = "clear-all-typed";
    field.type = "text";
    if (s.expected !== UNCOUNTED_CONFIRM_WORD) field.inputMode = "numeric";
    field.autocomplete = "off";
    field.placeholder = s.placeholder;
    const actions = doc.createElement("div");
    actions.className = "clear-all-actions";
    const keep = button(doc, "Keep my history", "btn btn-secondary");
    const del = button(doc, "Delete everything", "btn btn-danger");
    del.disabled = true;
    actions.append(keep, del);
    dialog.append(title, intro, list, label, field, actions);
    backdrop.append(dialog);
    host.dialogMount.replaceChildren(backdrop);
    field.focus();

    const matches = () => normalizeTypedCount(field.value) === s.expected;
    field.addEventListener("input", () => {
      del.disabled = !matches();
    });
    keep.addEventListener("click", () => live() && this.close());
    dialog.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && live()) {
        event.preventDefault();
        this.close();
      }
    });
    del.addEventListener("click", () => {
      if (!live() || this.stage !== "dialog" || !matches()) return;
      this.close();
      confirm();
    });
  }

  private stopCountdown(): void {
    if (this.countdown !== null) this.timers.clearInterval(this.countdown);
    this.countdown = null;
  }

  close(): void {
    if (!this.isOpen()) return;
    this.ticket += 1;
    this.stage = "closed";
    this.stopCountdown();
    const host = this.host;
    this.host = null;
    if (!host) return;
    host.stripMount.replaceChildren();
    host.dialogMount.replaceChildren();
    host.header.hidden = false;
  }
}

function button(doc: Document, label: string, cls: string): HTMLButtonElement {
  const b = doc.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = label;
  return b;
}
