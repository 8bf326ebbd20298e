// History's selection mode: tick dictations, then delete them or only their
// recordings, with a red question first and a report after that says what is
// still on disk. The page hands in its rows, the last clip listing and what
// the search shows; this module owns the bar, the ticks and the strips.
import { formatBytes } from "./format-bytes.js";
import { CMD_DELETE_HISTORY_ENTRIES, CMD_DELETE_SELECTED_RECORDINGS } from "./ipc-names.js";
import type { HistoryEntryView } from "./history-row.js";
import { historyReplies } from "./history-actions.js";
import { selectionPromptButton } from "./history-ai.js";
import { selectionSaveNoteButton } from "./history-save-note.js";

export const SELECT_AGES: { label: string; days: number; wire: string }[] = [
  { label: "1 week", days: 7, wire: "1w" },
  { label: "1 month", days: 30, wire: "1m" },
  { label: "3 months", days: 91, wire: "3m" },
  { label: "6 months", days: 182, wire: "6m" },
  { label: "1 year", days: 365, wire: "1y" },
];
export const DAY_MS = 86_400_000;
export const BULK_UNCONFIRMED = "ZidiVar couldn't confirm what was deleted. Reopen History to see what's left.";
export const RULE_UNLISTED_AGE =
  "ZidiVar couldn't list all your recordings, so it didn't select any by age. Nothing has been deleted.";
export const RULE_UNLISTED = "ZidiVar couldn't list all your recordings, so it didn't select any. Nothing has been deleted.";

const number = (n: number) => n.toLocaleString("en-US");
export function plural(n: number, noun: string): string {
  return `${number(n)} ${noun}${n === 1 ? "" : "s"}`;
}

export interface ClipListing {
  ok: boolean; // the last listing succeeded in full
  sizes: Map<string, number>; // clip id to bytes, from the last good listing
}

export function listingOf(clips: unknown[] | null, ok: boolean): ClipListing {
  const sizes = new Map<string, number>();
  for (const c of clips ?? []) {
    const clip = c as { id?: unknown; bytes?: unknown };
    if (typeof clip.id === "string" && typeof clip.bytes === "number") sizes.set(clip.id, clip.bytes);
  }
  return { ok: ok && clips !== null, sizes };
}

export interface SelectionFacts {
  ids: string[]; // History order
  withRecording: number;
  bytes: number;
  hidden: number;
  unknown: number;
}

export function selectionFacts(
  rows: HistoryEntryView[],
  ticked: ReadonlySet<string>,
  shown: ReadonlySet<string>,
  listing: ClipListing,
): SelectionFacts {
  const f: SelectionFacts = { ids: [], withRecording: 0, bytes: 0, hidden: 0, unknown: 0 };
  for (const r of rows) {
    if (!ticked.has(r.id)) continue;
    f.ids.push(r.id);
    if (!shown.has(r.id)) f.hidden += 1;
    if (typeof r.audio !== "string") continue;
    const size = listing.sizes.get(r.audio);
    if (size !== undefined) {
      f.withRecording += 1;
      f.bytes += size;
    } else if (!listing.ok) {
      f.unknown += 1;
    }
  }
  return f;
}

export function summaryText(f: SelectionFacts): string {
  if (f.ids.length === 0) return "Tick dictations to act on them";
  const rec =
    f.unknown > 0
      ? "recordings unknown"
      : f.withRecording > 0
        ? `${plural(f.withRecording, "recording")}, ${formatBytes(f.bytes)}`
        : "no recordings";
  const hidden = f.hidden > 0 ? ` · ${number(f.hidden)} hidden by your search` : "";
  return `${number(f.ids.length)} selected · ${rec}${hidden}`;
}

export type BulkAction = "delete" | "recordings";

export function confirmText(action: BulkAction, f: SelectionFacts): { question: string; detail: string; button: string } {
  const n = f.ids.length;
  const hidden = f.hidden > 0 ? ` including ${number(f.hidden)} hidden by your search` : "";
  if (action === "delete") {
    if (f.unknown > 0) {
      return {
        question: `Delete ${plural(n, "dictation")}${hidden} and their recordings?`,
        detail:
          "ZidiVar couldn't check which recordings are on disk, so any recordings these dictations have may be deleted too. Nothing else is touched.",
        button: `Delete ${number(n)}`,
      };
    }
    const rec = f.withRecording > 0 ? ` and ${plural(f.withRecording, "recording")} (${formatBytes(f.bytes)})` : "";
    return {
      question: `Delete ${plural(n, "dictation")}${hidden}${rec}?`,
      detail: "Their text and audio are removed from History and from disk. Nothing else is touched.",
      button: `Delete ${number(n)}`,
    };
  }
  if (f.unknown > 0) {
    return {
      question: `Delete the recordings of ${plural(n, "selected dictation")}${hidden}?`,
      detail: "ZidiVar couldn't check which of them have a recording on disk. The text stays in History.",
      button: "Delete recordings",
    };
  }
  const without = n - f.withRecording;
  const rest =
    without > 0
      ? ` ${number(without)} of the selected ${without === 1 ? "has" : "have"} no recording, so nothing happens to ${without === 1 ? "it" : "them"}.`
      : "";
  return {
    question: `Delete ${plural(f.withRecording, "recording")} (${formatBytes(f.bytes)}) from ${plural(n, "selected dictation")}${hidden}?`,
    detail: `The text stays in History.${rest}`,
    button: `Delete ${plural(f.withRecording, "recording")}`,
  };
}

export interface BulkReport {
  entries_deleted: number;
  recordings_deleted: number;
  bytes_deleted: number;
  unknown_size: number;
  failed: { entry_id: string; reason: string }[];
  history_file: string | null;
}

// The recording a row delete takes with it: the row's own, or none when the
// row has none or another row still plays the same recording.
export function ownRecording(rows: readonly HistoryEntryView[], id: string): string | null {
  const clip = rows.find((r) => r.id === id)?.audio;
  if (typeof clip !== "string" || clip === "") return null;
  return rows.some((r) => r.id !== id && r.audio === clip) ? null : clip;
}

export function asReport(v: unknown): BulkReport | null {
  const r = v as BulkReport | null;
  return r && typeof r === "object" && Array.isArray(r.failed) && typeof r.recordings_deleted === "number" ? r : null;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
// "29 Sep 2026" in local time; the months are fixed, as locales spell them differently.
export function dayText(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}
// "09:05:07" in local time.
export function clockText(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function rowLabel(row: HistoryEntryView | undefined): string {
  if (!row) return "A dictation";
  const day = dayText(row.timestamp_ms);
  const time = clockText(row.timestamp_ms);
  const chars = Array.from(row.text);
  const text = chars.length > 40 ? chars.slice(0, 39).join("") + "…" : row.text;
  return `${day}, ${time}: \u201c${text}\u201d`;
}

export interface ResultView {
  tone: "ok" | "warn";
  lines: string[];
  heading: string | null;
  failures: string[];
}

export function resultView(
  action: BulkAction,
  report: BulkReport | null,
  rows: HistoryEntryView[],
  saveAudioOn: boolean,
): ResultView {
  if (!report) return { tone: "warn", lines: [BULK_UNCONFIRMED], heading: null, failures: [] };
  const byId = new Map(rows.map((r) => [r.id, r]));
  const freed =
    formatBytes(report.bytes_deleted) + (report.unknown_size > 0 ? ` + ${number(report.unknown_size)} of unknown size` : "");
  const failed = report.failed.length;
  const lines: string[] = [];
  let heading: string | null = null;
  if (action === "recordings") {
    lines.push(
      report.recordings_deleted > 0
        ? `Deleted ${plural(report.recordings_deleted, "recording")} (${freed}). The text stays in History.`
        : "No recordings were deleted.",
    );
    if (failed === 0 && saveAudioOn) lines.push("Saving audio is still on for new dictations.");
    if (failed > 0) heading = `${plural(failed, "recording")} couldn't be deleted and ${failed === 1 ? "is" : "are"} still on disk:`;
  } else {
    const rec = report.recordings_deleted > 0 ? `, and ${plural(report.recordings_deleted, "recording")} (${freed})` : "";
    lines.push(`Deleted ${plural(report.entries_deleted, "dictation")} from History${rec}.`);
    if (report.history_file !== null) {
      lines.push(`The history file couldn't be saved, so the deleted text may still be in it on disk: ${report.history_file}`);
    }
    if (failed > 0) {
      heading = `${plural(failed, "recording")} couldn't be deleted, so ${failed === 1 ? "its dictation was" : "their dictations were"} kept in History:`;
    }
  }
  const tone = failed > 0 || (action === "delete" && report.history_file !== null) ? "warn" : "ok";
  const failures = report.failed.map((f) => `${rowLabel(byId.get(f.entry_id))}: ${f.reason}`);
  return { tone, lines, heading, failures };
}

// Rows a rule ticks; null when the listing did not succeed in full.
export function ruleIds(
  rule: "recording" | number,
  rows: HistoryEntryView[],
  listing: ClipListing,
  now: number,
): string[] | null {
  if (!listing.ok) return null;
  const onDisk = (r: HistoryEntryView) => typeof r.audio === "string" && listing.sizes.has(r.audio);
  if (rule === "recording") return rows.filter(onDisk).map((r) => r.id);
  if (!Number.isFinite(now)) return [];
  const cutoff = Math.max(0, now - rule * DAY_MS);
  const old = (t: unknown) => typeof t === "number" && Number.isFinite(t) && t > 0 && t < cutoff;
  const young = new Set<string>();
  for (const r of rows) if (onDisk(r) && !old(r.timestamp_ms)) young.add(r.audio as string);
  return rows.filter((r) => onDisk(r) && !young.has(r.audio as string)).map((r) => r.id);
}

export interface SelectionHost {
  doc: Document;
  header: HTMLElement;
  mount: HTMLElement;
  list: HTMLElement;
  rows(): HistoryEntryView[];
  listing(): ClipListing;
  shownIds(): string[];
  searching(): boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  reload(): Promise<void>;
  refreshUsage(): Promise<void>;
  stopClips(clipIds: Set<string>): void;
  saveAudioOn(): boolean;
  cancelClearAll(): void;
  clearSearch(): void;
  repaint(): void;
}

type Stage =
  | { kind: "bar" }
  | { kind: "refusal"; text: string }
  | { kind: "confirm"; action: BulkAction; ids: string[]; facts: SelectionFacts; running: boolean }
  | { kind: "result"; action: BulkAction; view: ResultView; retryIds: string[]; running: boolean };

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function button(doc: Document, text: string, cls = "btn btn-secondary"): HTMLButtonElement {
  const b = el(doc, "button", cls, text);
  b.type = "button";
  return b;
}

export class HistorySelection {
  active = false;
  private ticked = new Set<string>();
  private stage: Stage | null = null;
  private menuOpen = false;
  private ageDays = 30;
  private readonly box: HTMLElement;
  // Made once, so a prompt's or a note's answer outlives the bar's repaints.
  private actionsOnWords: {
    prompt: ReturnType<typeof selectionPromptButton>;
    note: ReturnType<typeof selectionSaveNoteButton>;
    result: HTMLElement;
  } | null = null;

  constructor(private readonly host: SelectionHost) {
    this.box = el(host.doc, "div", "history-select-strip");
    this.box.hidden = true;
    host.mount.after(this.box);
    host.list.addEventListener("change", (event) => this.onTick(event));
    host.doc.addEventListener("click", (event) => {
      if (this.menuOpen && !(event.target as Element | null)?.closest?.(".history-select-menu, .history-select-rules")) {
        this.menuOpen = false;
        this.paint();
      }
    });
  }

  get ids(): string[] {
    return this.facts().ids;
  }

  // Enters selection mode with these rows ticked (none by default).
  enter(ids: string[] = []): void {
    this.host.cancelClearAll();
    this.active = true;
    this.ticked = new Set(ids);
    this.stage = { kind: "bar" };
    this.host.repaint();
  }

  leave(): void {
    this.active = false;
    this.ticked.clear();
    this.menuOpen = false;
    if (this.stage?.kind !== "result") this.stage = null;
    this.host.repaint();
  }

  // Shows a result in the bar's place, also outside selection mode.
  showResult(action: BulkAction, view: ResultView, retryIds: string[]): void {
    this.stage = { kind: "result", action, view, retryIds, running: false };
    this.paint();
  }

  // Escape, one stage at a time; answers whether it did something. Without
  // `mode`, selection mode itself stays (the cleanup panel closes first).
  escape(mode = true): boolean {
    if (this.menuOpen) {
      this.menuOpen = false;
      this.paint();
      this.box.querySelector<HTMLButtonElement>(".history-select-rules")?.focus();
      return true;
    }
    const s = this.stage;
    if (s?.kind === "confirm") {
      if (s.running) return true;
      this.stage = { kind: "bar" };
      this.paint();
      return true;
    }
    if (s?.kind === "result" || s?.kind === "refusal") {
      this.dismiss();
      return true;
    }
    if (mode && this.active) {
      this.leave();
      return true;
    }
    return false;
  }

  private dismiss(): void {
    this.stage = this.active ? { kind: "bar" } : null;
    this.paint();
  }

  private facts(): SelectionFacts {
    const rows = this.host.rows();
    const present = new Set(rows.map((r) => r.id));
    for (const id of this.ticked) if (!present.has(id)) this.ticked.delete(id);
    return selectionFacts(rows, this.ticked, new Set(this.host.shownIds()), this.host.listing());
  }

  private onTick(event: Event): void {
    const box = event.target as HTMLInputElement;
    if (!this.active || !box.classList?.contains("history-tick")) return;
    const ids = (box.dataset.ids ?? "").split(" ").filter(Boolean);
    const on = box.checked;
    for (const id of ids) (on ? this.ticked.add(id) : this.ticked.delete(id));
    this.afterRepaint();
  }

  // After every repaint of the list: the boxes, then the bar.
  afterRepaint(): void {
    const doc = this.host.doc;
    const rows = this.host.rows();
    if (this.stage?.kind === "confirm" && !this.stage.running) {
      const present = new Set(rows.map((r) => r.id));
      if (this.stage.ids.some((id) => !present.has(id))) this.stage = { kind: "bar" };
    }
    for (const b of this.host.list.querySelectorAll(".history-tick")) b.remove();
    if (this.active) {
      for (const li of this.host.list.querySelectorAll<HTMLElement>(".history-item")) {
        const id = li.dataset.entryId;
        if (!id) continue;
        const box = el(doc, "input", "history-tick");
        box.type = "checkbox";
        box.checked = this.ticked.has(id);
        box.dataset.ids = id;
        box.setAttribute("aria-label", "Select this dictation");
        li.prepend(box);
      }
      for (const li of this.host.list.querySelectorAll<HTMLElement>(".history-group-label")) {
        const session = li.dataset.session;
        if (!session) continue;
        const members = rows.filter((r) => r.session === session).map((r) => r.id);
        const box = el(doc, "input", "history-tick");
        box.type = "checkbox";
        this.tristate(box, members);
        box.dataset.ids = members.join(" ");
        box.setAttribute("aria-label", "Select all segments of this dictation");
        li.prepend(box);
      }
    }
    this.paint();
  }

  private tristate(box: HTMLInputElement, ids: string[]): void {
    const n = ids.filter((id) => this.ticked.has(id)).length;
    box.checked = ids.length > 0 && n === ids.length;
    box.indeterminate = n > 0 && n < ids.length;
  }

  private paint(): void {
    const { doc, header } = this.host;
    const s = this.stage;
    header.hidden = this.active || s !== null;
    this.box.hidden = s === null;
    this.box.replaceChildren();
    this.box.className = "history-select-strip";
    if (!s) return;
    if (s.kind === "bar") this.paintBar();
    else if (s.kind === "refusal") {
      this.box.classList.add("is-warn");
      const ok = button(doc, "OK");
      ok.addEventListener("click", () => this.dismiss());
      this.box.append(el(doc, "p", "q", s.text), ok);
    } else if (s.kind === "confirm") this.paintConfirm(s);
    else this.paintResult(s);
  }

  private paintBar(): void {
    const { doc } = this.host;
    const f = this.facts();
    const shown = this.host.shownIds();
    const all = el(doc, "label", "history-select-all");
    const allBox = el(doc, "input");
    allBox.type = "checkbox";
    allBox.disabled = shown.length === 0;
    this.tristate(allBox, shown);
    const allText = this.host.searching() ? "Select all shown" : "Select all";
    allBox.setAttribute("aria-label", allText);
    allBox.addEventListener("change", () => {
      const every = shown.every((id) => this.ticked.has(id));
      for (const id of shown) (every ? this.ticked.delete(id) : this.ticked.add(id));
      this.host.repaint();
    });
    all.append(allBox, " ", allText);

    const rules = button(doc, "Select ▾", "btn btn-secondary history-select-rules");
    rules.setAttribute("aria-expanded", String(this.menuOpen));
    rules.addEventListener("click", () => {
      this.menuOpen = !this.menuOpen;
      this.paint();
    });
    const wrap = el(doc, "span", "history-select-menu-wrap");
    wrap.append(rules);
    if (this.menuOpen) wrap.append(this.menu(shown));

    const summary = el(doc, "span", "history-select-summary", summaryText(f));
    summary.setAttribute("aria-live", "polite");
    const recs = button(doc, "Delete recordings only");
    recs.disabled = f.withRecording === 0 && f.unknown === 0;
    if (recs.disabled && f.ids.length > 0) recs.title = "None of the selected dictations has a recording";
    recs.addEventListener("click", () => this.ask("recordings"));
    const del = button(doc, "Delete", "btn btn-danger");
    del.disabled = f.ids.length === 0;
    del.addEventListener("click", () => this.ask("delete"));
    const done = button(doc, "Done");
    done.title = "Esc";
    done.addEventListener("click", () => this.leave());
    const words = this.wordActions();
    words.prompt.refresh();
    words.note.refresh();
    const actions = el(doc, "span", "history-select-actions");
    actions.append(words.prompt.button, words.note.element, recs, del, done);
    this.box.append(all, wrap, summary, actions, words.result);
  }

  private wordActions(): NonNullable<HistorySelection["actionsOnWords"]> {
    if (!this.actionsOnWords) {
      const { doc } = this.host;
      const result = el(doc, "div", "history-select-words-result");
      const selection = { rows: () => this.host.rows(), ticked: (): ReadonlySet<string> => this.ticked };
      this.actionsOnWords = {
        prompt: selectionPromptButton(doc, historyReplies(doc), selection, result),
        note: selectionSaveNoteButton(doc, selection, result),
        result,
      };
    }
    return this.actionsOnWords;
  }

  private menu(shown: string[]): HTMLElement {
    const { doc } = this.host;
    const menu = el(doc, "div", "history-select-menu");
    menu.setAttribute("role", "menu");
    const item = (text: string, run: () => void) => {
      const b = button(doc, text, "history-select-item");
      b.setAttribute("role", "menuitem");
      b.addEventListener("click", () => {
        this.menuOpen = false;
        run();
      });
      return b;
    };
    const add = (ids: string[] | null, age: boolean) => {
      if (ids === null) {
        this.stage = { kind: "refusal", text: age ? RULE_UNLISTED_AGE : RULE_UNLISTED };
        this.paint();
        return;
      }
      for (const id of ids) this.ticked.add(id);
      this.host.repaint();
    };
    const rows = () => this.host.rows();
    menu.append(
      item(this.host.searching() ? "Select all shown" : "Select all", () => add(shown, false)),
      item("Select every dictation with a recording", () => add(ruleIds("recording", rows(), this.host.listing(), Date.now()), false)),
    );
    const older = el(doc, "div", "history-select-older");
    const choice = el(doc, "select");
    choice.setAttribute("aria-label", "Age");
    for (const a of SELECT_AGES) {
      const o = el(doc, "option", undefined, a.label);
      o.value = String(a.days);
      o.selected = a.days === this.ageDays;
      choice.append(o);
    }
    const go = button(doc, "Select");
    const named = () => SELECT_AGES.find((a) => a.days === this.ageDays)?.label ?? "";
    go.setAttribute("aria-label", `Select recordings older than ${named()}`);
    choice.addEventListener("change", () => {
      this.ageDays = Number(choice.value);
      go.setAttribute("aria-label", `Select recordings older than ${named()}`);
    });
    go.addEventListener("click", () => {
      this.menuOpen = false;
      add(ruleIds(this.ageDays, rows(), this.host.listing(), Date.now()), true);
    });
    older.append("Select recordings older than ", choice, " ", go);
    menu.append(older, el(doc, "hr"), item("Select none", () => {
      this.ticked.clear();
      this.host.repaint();
    }));
    return menu;
  }

  private ask(action: BulkAction): void {
    const facts = this.facts();
    this.stage = { kind: "confirm", action, ids: facts.ids, facts, running: false };
    this.paint();
  }

  private paintConfirm(s: Extract<Stage, { kind: "confirm" }>): void {
    const { doc } = this.host;
    const t = confirmText(s.action, s.facts);
    this.box.classList.add("is-danger");
    const keep = button(doc, "Keep them");
    const go = button(doc, t.button, "btn btn-danger");
    keep.disabled = go.disabled = s.running;
    keep.addEventListener("click", () => this.escape());
    go.addEventListener("click", () => void this.run(s.action, s.ids));
    const text = el(doc, "div", "history-select-question");
    text.append(el(doc, "p", "q", t.question), el(doc, "p", "hint", t.detail));
    this.box.append(text, keep, go);
    go.focus?.();
  }

  // Deletes exactly `ids`; the report takes the bar's place.
  async run(action: BulkAction, ids: string[]): Promise<void> {
    const s = this.stage;
    if (s && (s.kind === "confirm" || s.kind === "result")) s.running = true;
    this.paint();
    const rows = this.host.rows();
    const clips = new Set(rows.filter((r) => ids.includes(r.id) && typeof r.audio === "string").map((r) => r.audio as string));
    this.host.stopClips(clips);
    let reply: unknown = null;
    try {
      reply = await this.host.invoke(action === "delete" ? CMD_DELETE_HISTORY_ENTRIES : CMD_DELETE_SELECTED_RECORDINGS, { ids });
    } catch {
      reply = null;
    }
    const report = asReport(reply);
    this.active = false;
    this.ticked.clear();
    const view = resultView(action, report, rows, this.host.saveAudioOn());
    this.stage = { kind: "result", action, view, retryIds: report ? report.failed.map((f) => f.entry_id) : ids, running: false };
    await this.host.reload().catch(() => undefined);
    this.host.repaint();
    void this.host.refreshUsage();
  }

  private paintResult(s: Extract<Stage, { kind: "result" }>): void {
    const { doc } = this.host;
    const v = s.view;
    this.box.classList.add(v.tone === "ok" ? "is-ok" : "is-warn");
    const body = el(doc, "div", "history-select-result");
    for (const line of v.lines) body.append(el(doc, "p", undefined, line));
    if (v.heading) {
      body.append(el(doc, "p", "q", v.heading));
      const list = el(doc, "ul");
      for (const f of v.failures) list.append(el(doc, "li", undefined, f));
      body.append(list);
    }
    this.box.append(body);
    const failedOrUnknown = v.heading !== null || (v.lines[0] === BULK_UNCONFIRMED && s.retryIds.length > 0);
    if (failedOrUnknown) {
      const again = button(doc, "Try again");
      again.disabled = s.running;
      again.addEventListener("click", () => void this.run(s.action, s.retryIds));
      this.box.append(again);
    }
    const close = button(doc, v.tone === "ok" ? "OK" : "Close");
    close.disabled = s.running;
    close.addEventListener("click", () => this.dismiss());
    this.box.append(close);
  }
}
