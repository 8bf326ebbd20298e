// "Free up space": the user picks which recordings to delete, the core lists
// exactly what that choice would delete, and Delete sends exactly those rows.
import { formatBytes } from "./format-bytes.js";
import { CMD_OPEN_RECORDINGS_DIR, CMD_PREVIEW_RECORDINGS_CLEANUP, CMD_DELETE_SELECTED_RECORDINGS } from "./ipc-names.js";
import { asReport, clockText, dayText, plural, resultView, type HistorySelection, type SelectionHost } from "./history-select.js";

export const DEFAULT_CLEANUP_AGE = "1m";
export const DEFAULT_CLEANUP_SIZE = "500mb";
export const CLEANUP_SIZES = [
  { wire: "250mb", label: "250 MB", bytes: 262_144_000 },
  { wire: "500mb", label: "500 MB", bytes: 524_288_000 },
  { wire: "1gb", label: "1 GB", bytes: 1_073_741_824 },
];
export const CLEANUP_AGES = [
  { wire: "1w", label: "1 week" },
  { wire: "1m", label: "1 month" },
  { wire: "3m", label: "3 months" },
  { wire: "6m", label: "6 months" },
  { wire: "1y", label: "1 year" },
];
export const CLEANUP_UNREACHED =
  "ZidiVar could not be reached, so it can't say what this would delete. Nothing has been deleted.";

export type CleanupKind = "all" | "older_than" | "under_size";
interface Count {
  count: number;
  bytes: number;
}
export interface CleanupItem {
  entry_id: string;
  timestamp_ms: number;
  bytes: number;
}
export type CleanupPreview =
  | {
      state: "ready";
      items: CleanupItem[];
      bytes: number;
      cutoff_ms: number | null;
      others: Count;
      after_bytes: number | null;
      after_is_floor: boolean;
      left_out: Count;
    }
  | { state: "refused"; reason: string };


function dayRange(items: CleanupItem[]): string {
  const times = items.map((i) => i.timestamp_ms);
  const first = dayText(Math.min(...times));
  const last = dayText(Math.max(...times));
  return first === last ? first : `${first} to ${last}`;
}

export interface CleanupText {
  big: string;
  detail: string;
  orphan: string | null;
  deleteLabel: string | null;
}

export function cleanupText(preview: CleanupPreview, kind: CleanupKind, age: string, size: string): CleanupText {
  if (preview.state === "refused") return { big: preview.reason, detail: "", orphan: null, deleteLabel: null };
  const p = preview;
  const n = p.items.length;
  const orphan =
    p.others.count > 0
      ? `${plural(p.others.count, "other file")} in the recordings folder (${formatBytes(p.others.bytes)}) ${p.others.count === 1 ? "has" : "have"} no History entry, so ${p.others.count === 1 ? "it isn't" : "they aren't"} included.`
      : null;
  const itemsLine = n > 0 ? `${plural(n, "recording")} · ${formatBytes(p.bytes)} · ${dayRange(p.items)}` : "";
  const deleteLabel = n > 0 ? `Delete ${plural(n, "recording")}` : null;
  if (kind !== "under_size") {
    const shared =
      p.left_out.count > 0
        ? ` ${plural(p.left_out.count, "recording")} shared with a newer dictation ${p.left_out.count === 1 ? "was" : "were"} left out.`
        : "";
    if (n === 0) {
      const ageLabel = CLEANUP_AGES.find((a) => a.wire === age)?.label ?? age;
      return {
        big: kind === "older_than" ? `No recordings older than ${ageLabel}.` : "No recordings to delete.",
        detail: `Nothing would be deleted.${shared}`,
        orphan,
        deleteLabel: null,
      };
    }
    const what =
      kind === "all"
        ? "Every recording with a History entry."
        : `Recordings from dictations made before ${dayText(p.cutoff_ms ?? 0)}.`;
    return { big: itemsLine, detail: `${what} Their text stays in History.${shared}`, orphan, deleteLabel };
  }
  const chosen = CLEANUP_SIZES.find((s) => s.wire === size) ?? CLEANUP_SIZES[1];
  const X = chosen.label;
  const after = p.after_bytes;
  const known = after !== null;
  const reached = known && !p.after_is_floor && after < chosen.bytes;
  const afterText = `${p.after_is_floor ? "at least " : ""}${formatBytes(after ?? 0)}`;
  const floorLine = p.after_is_floor ? "ZidiVar couldn’t read how much space the transcripts take." : null;
  const leftLine =
    p.left_out.count > 0
      ? `${plural(p.left_out.count, "recording")} without a date, or shared by two entries, ${p.left_out.count === 1 ? "was" : "were"} left out, so History may stay above ${X}.`
      : null;
  const join = (parts: (string | null)[]) => parts.filter((x): x is string => !!x).join(" ");
  if (n === 0) {
    let big: string;
    if (reached) big = `History already uses less than ${X}.`;
    else if (p.left_out.count > 0) big = `No recordings can be listed to get History under ${X}.`;
    else if (known && p.after_is_floor && after < chosen.bytes) big = "Nothing would be deleted.";
    else big = "There are no recordings with a History entry to delete.";
    const detail = join([
      big === "Nothing would be deleted." ? null : "Nothing would be deleted.",
      !reached && known ? `History uses ${afterText}.` : null,
      floorLine,
      leftLine,
    ]);
    return { big, detail, orphan, deleteLabel: null };
  }
  const detail = join([
    reached ? `The oldest recordings, until History uses less than ${X}.` : "The oldest recordings this can delete.",
    "Their text stays in History. Newer recordings are kept.",
    !reached && known ? `Even after this, History would use ${afterText}.` : null,
    floorLine,
    leftLine,
  ]);
  return { big: itemsLine, detail, orphan, deleteLabel };
}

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

export class CleanupPanel {
  private open = false;
  private kind: CleanupKind = "under_size";
  private age = DEFAULT_CLEANUP_AGE;
  private size = DEFAULT_CLEANUP_SIZE;
  private preview: CleanupPreview | null = null;
  private ticket = 0;
  private listShown = false;
  private busy = false;
  private report: { view: ReturnType<typeof resultView>; retry: string[] } | null = null;
  private folderFailed = false;

  static mount(host: SelectionHost, selection: HistorySelection): CleanupPanel | null {
    const link = host.doc.getElementById("history-free-up") as HTMLButtonElement | null;
    const panel = host.doc.getElementById("history-cleanup");
    return link && panel ? new CleanupPanel(host, selection, link, panel) : null;
  }

  private constructor(
    private readonly host: SelectionHost,
    private readonly selection: HistorySelection,
    private readonly link: HTMLButtonElement,
    private readonly panel: HTMLElement,
  ) {
    link.addEventListener("click", () => this.openPanel());
  }

  get isOpen(): boolean {
    return this.open;
  }

  openPanel(): void {
    this.open = true;
    this.kind = "under_size";
    this.age = DEFAULT_CLEANUP_AGE;
    this.size = DEFAULT_CLEANUP_SIZE;
    this.report = null;
    void this.ask();
  }

  close(): void {
    if (this.busy) return;
    this.open = false;
    this.ticket += 1;
    this.preview = null;
    this.report = null;
    this.paint();
  }

  escape(): boolean {
    if (!this.open) return false;
    this.close();
    return true;
  }

  private scope(): Record<string, string> {
    if (this.kind === "older_than") return { kind: "older_than", age: this.age };
    if (this.kind === "under_size") return { kind: "under_size", target: this.size };
    return { kind: "all" };
  }

  async ask(): Promise<void> {
    const ticket = ++this.ticket;
    this.preview = null;
    this.listShown = false;
    this.folderFailed = false;
    this.paint();
    let answer: CleanupPreview;
    try {
      answer = (await this.host.invoke(CMD_PREVIEW_RECORDINGS_CLEANUP, { scope: this.scope() })) as CleanupPreview;
      if (!answer || (answer.state !== "ready" && answer.state !== "refused")) throw new Error("bad preview");
    } catch {
      answer = { state: "refused", reason: CLEANUP_UNREACHED };
    }
    if (ticket !== this.ticket || !this.open) return;
    this.preview = answer;
    this.paint();
  }

  private async runDelete(ids: string[]): Promise<void> {
    this.busy = true;
    this.paint();
    const rows = this.host.rows();
    this.host.stopClips(new Set(rows.filter((r) => ids.includes(r.id) && typeof r.audio === "string").map((r) => r.audio as string)));
    let reply: unknown = null;
    try {
      reply = await this.host.invoke(CMD_DELETE_SELECTED_RECORDINGS, { ids });
    } catch {
      reply = null;
    }
    const report = asReport(reply);
    this.report = {
      view: resultView("recordings", report, rows, this.host.saveAudioOn()),
      retry: report ? report.failed.map((f) => f.entry_id) : ids,
    };
    this.busy = false;
    await this.host.reload().catch(() => undefined);
    void this.host.refreshUsage();
    this.paint();
  }

  paint(): void {
    const { doc } = this.host;
    this.link.hidden = this.open;
    this.panel.hidden = !this.open;
    this.panel.replaceChildren();
    if (!this.open) return;
    this.panel.append(el(doc, "h3", undefined, "Free up space"));
    if (this.report) {
      this.paintReport();
      return;
    }
    const choices = el(doc, "div", "history-cleanup-choices");
    choices.setAttribute("role", "radiogroup");
    const radio = (kind: CleanupKind, text: string, select?: HTMLSelectElement) => {
      const label = el(doc, "label", "history-cleanup-choice");
      const r = el(doc, "input");
      r.type = "radio";
      r.name = "history-cleanup-scope";
      r.checked = this.kind === kind;
      r.disabled = this.busy;
      r.addEventListener("change", () => {
        this.kind = kind;
        void this.ask();
      });
      label.append(r, " ", text);
      if (select) label.append(select);
      choices.append(label);
    };
    const picker = (options: { wire: string; label: string }[], value: string, kind: CleanupKind, set: (v: string) => void) => {
      const s = el(doc, "select");
      s.disabled = this.busy;
      for (const o of options) {
        const opt = el(doc, "option", undefined, o.label);
        opt.value = o.wire;
        opt.selected = o.wire === value;
        s.append(opt);
      }
      s.addEventListener("change", () => {
        set(s.value);
        this.kind = kind;
        void this.ask();
      });
      return s;
    };
    radio("under_size", "Delete the oldest recordings until History uses less than ",
      picker(CLEANUP_SIZES, this.size, "under_size", (v) => (this.size = v)));
    radio("older_than", "Recordings older than ", picker(CLEANUP_AGES, this.age, "older_than", (v) => (this.age = v)));
    radio("all", "All recordings (text kept)");
    this.panel.append(choices);

    const area = el(doc, "div", "history-cleanup-preview");
    area.setAttribute("aria-live", "polite");
    this.panel.append(area);
    const p = this.preview;
    const footer = el(doc, "div", "history-cleanup-footer");
    const cancel = button(doc, "Cancel");
    cancel.disabled = this.busy;
    cancel.addEventListener("click", () => this.close());
    footer.append(cancel);
    if (!p) {
      area.append(el(doc, "p", "hint", "Checking your recordings…"));
      this.panel.append(footer);
      return;
    }
    const t = cleanupText(p, this.kind, this.age, this.size);
    area.append(el(doc, "p", "history-cleanup-big", t.big));
    if (t.detail) area.append(el(doc, "p", "hint", t.detail));
    if (p.state === "refused") {
      const again = button(doc, "Try again", "linklike");
      again.addEventListener("click", () => void this.ask());
      area.append(again);
      this.panel.append(footer);
      return;
    }
    if (t.orphan) {
      const line = el(doc, "p", "hint", t.orphan + " ");
      const openDir = button(doc, "Open the recordings folder", "linklike");
      openDir.addEventListener("click", () => {
        this.host.invoke(CMD_OPEN_RECORDINGS_DIR).catch(() => {
          if (!this.folderFailed) line.append(" ZidiVar couldn't open the folder.");
          this.folderFailed = true;
        });
      });
      line.append(openDir);
      if (this.folderFailed) line.append(" ZidiVar couldn't open the folder.");
      area.append(line);
    }
    if (p.items.length > 0) {
      const links = el(doc, "p", "hint");
      const toggle = button(doc, this.listShown ? "Hide the list" : "Show the list", "linklike");
      toggle.addEventListener("click", () => {
        this.listShown = !this.listShown;
        this.paint();
      });
      const instead = button(doc, "Select these in History instead", "linklike");
      instead.addEventListener("click", () => {
        if (this.busy) return;
        const ids = p.items.map((i) => i.entry_id);
        this.close();
        this.host.clearSearch();
        this.selection.enter(ids);
      });
      links.append(toggle, " · ", instead);
      area.append(links);
      if (this.listShown) {
        const byId = new Map(this.host.rows().map((r) => [r.id, r]));
        const list = el(doc, "ul", "history-cleanup-list");
        for (const item of p.items) {
          const time = clockText(item.timestamp_ms);
          const li = el(doc, "li");
          li.append(
            el(doc, "span", "day", `${dayText(item.timestamp_ms)} ${time}`), " ",
            el(doc, "span", "text", byId.get(item.entry_id)?.text ?? ""), " ",
            el(doc, "span", "size", formatBytes(item.bytes)),
          );
          list.append(li);
        }
        area.append(list);
      }
      const del = button(doc, t.deleteLabel ?? "Delete", "btn btn-danger");
      del.disabled = this.busy;
      del.addEventListener("click", () => void this.runDelete(p.items.map((i) => i.entry_id)));
      footer.append(del);
    }
    this.panel.append(footer);
  }

  private paintReport(): void {
    const { doc } = this.host;
    const r = this.report!;
    const box = el(doc, "div", `history-select-strip ${r.view.tone === "ok" ? "is-ok" : "is-warn"}`);
    for (const line of r.view.lines) box.append(el(doc, "p", undefined, line));
    if (r.view.heading) {
      box.append(el(doc, "p", "q", r.view.heading));
      const ul = el(doc, "ul");
      for (const f of r.view.failures) ul.append(el(doc, "li", undefined, f));
      box.append(ul);
    }
    if (r.view.tone === "warn" && r.retry.length > 0) {
      const again = button(doc, "Try again");
      again.disabled = this.busy;
      again.addEventListener("click", () => void this.runDelete(r.retry));
      box.append(again);
    }
    const close = button(doc, r.view.tone === "ok" ? "OK" : "Close");
    close.disabled = this.busy;
    close.addEventListener("click", () => this.close());
    box.append(close);
    this.panel.append(box);
  }
}
