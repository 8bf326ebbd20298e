// The History page: the list of everything dictated, drawn a window at a
// time, searched in place, with its settings card, the hint under it and the
// gate in front of Clear all. Names and texts are the user's: nothing here
// logs them, and caught errors are not logged since the core builds their text.
import { copyText } from "./clipboard.js";
import { HistorySelection, asReport, listingOf, ownRecording } from "./history-select.js";
import { CleanupPanel } from "./cleanup-panel.js";
import { ClearAllGate, type RecordingsFacts } from "./clear-all-confirm.js";
import { CONFIRM_TIMEOUT_MS, ConfirmLatch } from "./confirm-latch.js";
import { RecentCopy, announceCopy, createCopyFeedback, showCopyFeedback } from "./copy-feedback.js";
import {
  COPY_FAILED_TEXT,
  PINPOINT_MS,
  ROW_GONE_TEXT,
  asNotice,
  deliveryNoticeSubject,
  renderDeliveryNotice,
  wordsToCopy,
  type DeliveryNotice,
} from "./delivery-notice.js";
import { paintMarkedText } from "./dictionary-marks.js";
import { pruneFixSets, renderFixStrip } from "./fix-chips.js";
import { groupActionButtons, historyReplies, rowActionButtons } from "./history-actions.js";
import { groupLabel, renderUnits, withDayHeaders } from "./history-groups.js";
import {
  historyPanelView,
  renderHistoryHint,
  LEFT_ON_DISK_UNSPECIFIED,
  reportedLeftOnDisk,
  type HistoryHintOutcome,
  type Retention,
} from "./history-hint.js";
import { ICON_CLOSE, ICON_COPY, ICON_DELETE, ICON_PENCIL, iconNode } from "./history-icons.js";
export { iconNode } from "./history-icons.js";
import { capName } from "./history-name.js";
import {
  UNHEARD_LABEL,
  deleteLabel,
  isCleanupEmptied,
  rowActions,
  rowClass,
  rowGlyph,
  rowNeedsConfirm,
  rowOffersCopy,
  rowTone,
  type HistoryEntryView,
} from "./history-row.js";
import { HistoryRecordings } from "./history-recordings.js";
import { HistoryWindow, pageHidden } from "./history-window.js";
import {
  CMD_CLEAR_HISTORY,
  CMD_CLEAR_PENDING_NOTICE,
  CMD_DELETE_HISTORY_ENTRIES,
  CMD_DELETE_HISTORY_ENTRY,
  CMD_GET_DATA_DIR,
  CMD_GET_HISTORY,
  CMD_GET_HISTORY_DISK_WARNING,
  CMD_GET_HISTORY_HEARD,
  CMD_GET_HISTORY_RECORDINGS,
  CMD_GET_PENDING_NOTICE,
  CMD_GET_SETTINGS,
  CMD_REVEAL_HISTORY_FILE,
  CMD_SET_HISTORY_ENTRY_NAME,
  CMD_SET_HISTORY_SIZE,
  CMD_SET_HISTORY_UNLIMITED,
  CMD_SET_PERSIST_HISTORY,
  EV_HISTORY_CHANGED,
  EV_INJECT_ERROR,
  EV_NOTICE,
  EV_RECORDING_SAVED,
  EV_TRANSCRIPTION,
  commands,
  listen,
} from "./ipc.js";
import { KEEPS_CHANGED_EVENT } from "./keeps-changed.js";
import { navigateTo, onPageShown, TAB_CLEANUP } from "./navigation.js";
import { recordingsControls } from "./recordings-ui.js";
import { openMark, openSnippet, ruleAction } from "./rule-from-history.js";
import { saveBanner } from "./save-banner.js";
import {
  countLabel,
  filterUnits,
  historyMatches,
  isFindChord,
  isSearching,
  findMatches,
  highlightSegments,
  noMatchesLabel,
  paintSegments,
  searchGroupLabel,
  wireSearchBox,
  withGroupNameMatches,
  type Range,
  type SearchUnit,
} from "./search.js";
import {
  heardById,
  pruneComparisons,
  renderChangesChip,
  renderSaidTypedPanel,
  type Heard,
  type Why,
} from "./said-typed.js";
import { whenParsed } from "./when-parsed.js";
import { isMacPlatform } from "./window-chrome.js";

export const EMPTY_LIST_TEXT = "No transcriptions yet — press the shortcut to dictate.";
export const UNVERIFIED_NOTE =
  "ZidiVar could not check your saved recordings, so they are not shown here. Your transcriptions are unaffected.";
export const NAME_GONE_TEXT = "That dictation is no longer in History, so its name wasn't saved.";
export const NAME_UNREACHED_TEXT = "That name was not saved — ZidiVar could not be reached. Try again.";
export const CLEAR_UNREACHED_TEXT = "ZidiVar could not be reached, so nothing was cleared. Try again.";
export const CLEAR_UNSHOWN_TEXT = "ZidiVar couldn't show the confirmation, so nothing was cleared.";
export const JUST_COPIED_MS = 800;
// The list items a first screen can show: no item is shorter than this.
const SHORTEST_ITEM_PX = 24;
const ITEMS_SHOWN_AT_ONCE_MIN = 40;
const HELD_AT_MOST_MS = 250;

const OUTCOME_WORDS: Record<string, string> = {
  "not-typed": "Not typed",
  "typing-failed": "Typing failed",
  "maybe-not-typed": "Maybe not typed",
};

// What the page knows of the rows: the count of the listing it drew, or that
// the last listing was refused (with the core's sentence when it gave one),
// and whether rows of an earlier listing are still on the page.
export type HistoryListing =
  | { kind: "listed"; rows: number }
  | { kind: "refused"; sentence: string | null; earlierRows: boolean };

// The line under the title. After a refusal the page knows no count: rows still
// shown from before are not today's total, so the line carries the refusal
// instead; with none shown the list itself carries it and the line is empty.
export function historyMetaText(listing: HistoryListing, bound: { cap: number; unlimited: boolean }): string {
  if (listing.kind === "refused") return listing.earlierRows && listing.sentence !== null ? listing.sentence : "";
  const { cap, unlimited } = bound;
  if (listing.rows === 0) return unlimited ? "no limit" : `last ${cap} entries`;
  return unlimited ? `${listing.rows} entries — no limit` : `${listing.rows} of ${cap} entries`;
}

interface Load {
  rows: HistoryEntryView[];
  notice: DeliveryNotice | null;
  heard: Map<string, Heard>;
  unverified: boolean;
  clips: unknown[] | null;
}

interface Elements {
  page: HTMLElement;
  header: HTMLElement;
  stripMount: HTMLElement;
  dialogMount: HTMLElement;
  list: HTMLOListElement;
  meta: HTMLElement;
  box: HTMLInputElement;
  count: HTMLElement;
  clearAll: HTMLButtonElement;
  hint: HTMLElement;
  settings: HTMLElement;
  unlimited: HTMLInputElement;
  size: HTMLInputElement;
  sizeGroup: HTMLElement;
  persist: HTMLInputElement;
  retentionNote: HTMLElement;
  inMemoryNote: HTMLElement;
  summary: HTMLElement;
  panel: HTMLElement;
  scroller: HTMLElement;
}

// Formatters are built once: building one per row is most of a repaint's cost.
let timeFormat: Intl.DateTimeFormat | null = null;
let fullFormat: Intl.DateTimeFormat | null = null;

function clockTime(ms: number): string {
  try {
    timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    return timeFormat.format(ms);
  } catch {
    return "";
  }
}

function fullTime(ms: number): string {
  try {
    fullFormat ??= new Intl.DateTimeFormat(undefined, {
      year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "2-digit", second: "2-digit",
    });
    return fullFormat.format(ms);
  } catch {
    return "";
  }
}

function make<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, cls?: string, text?: string) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function iconButton(doc: Document, cls: string, label: string, icon: string): HTMLButtonElement {
  const b = make(doc, "button", cls);
  b.type = "button";
  b.title = label;
  b.setAttribute("aria-label", label);
  b.append(iconNode(doc, icon));
  return b;
}

export class HistoryPage {
  private load: Load = { rows: [], notice: null, heard: new Map(), unverified: false, clips: null };
  private lastGoodClips: unknown[] | null = null;
  private listedOnce = false;
  private ticket = 0;
  // The last listing's refusal ("" when it came without a sentence), or null
  // when it was answered: every repaint paints from it.
  private refusal: string | null = null;
  private stale = false;
  readonly window = new HistoryWindow();
  private readonly latch = new ConfirmLatch();
  private naming: { id: string; draft: string; select: boolean } | null = null;
  private repainting = false;
  private openPanel: { id: string; inGroup: boolean; showAll: boolean } | null = null;
  private openReasons = new Set<string>();
  private retention: Retention = "asking";
  private persistInFlight = false;
  private outcome: HistoryHintOutcome = {};
  private historyPath: string | null = null;
  private recordings: RecordingsFacts = "unknown";
  private readonly gate = new ClearAllGate();
  // A copy that clears the notice reloads the list: the word beside the new
  // button says what the old one did.
  private readonly recentCopy = new RecentCopy();
  private drawUnit: (u: number, into?: ParentNode) => void = () => {};
  private shownRows = 0;
  private shownIds: string[] = [];
  private listedNow = false;
  private later: HTMLElement[] = [];
  private laterTicket = 0;
  private readonly doc: Document;
  readonly recs: HistoryRecordings;
  readonly selection: HistorySelection;
  readonly cleanup: CleanupPanel | null;

  constructor(private readonly el: Elements) {
    this.doc = el.page.ownerDocument;
    this.recs = new HistoryRecordings(this.doc, {
      list: el.list,
      reload: () => this.loadHistory(),
      reportLeft: (text) => {
        this.outcome.recording_not_deleted = text;
        this.repaintHint();
      },
      uncheckedNote: UNVERIFIED_NOTE,
    });
    const host = {
      doc: this.doc,
      header: el.header,
      mount: el.stripMount,
      list: el.list,
      rows: () => this.load.rows,
      listing: () => listingOf(this.load.clips, this.listedNow),
      shownIds: () => this.shownIds,
      searching: () => isSearching(this.el.box.value),
      invoke: (command: string, args?: Record<string, unknown>) => this.invoke(command, args),
      reload: () => this.loadHistory(),
      refreshUsage: () => this.refreshRecordingsUsage(),
      stopClips: (clips: Set<string>) => this.recs.stopClips(clips),
      saveAudioOn: () => this.doc.querySelector<HTMLInputElement>("#save-recordings-history")?.checked === true,
      cancelClearAll: () => this.gate.close(),
      clearSearch: () => {
        this.el.box.value = "";
      },
      repaint: () => this.paintHistory(false),
    };
    this.selection = new HistorySelection(host);
    this.cleanup = CleanupPanel.mount(host, this.selection);
    recordingsControls(this.doc).onUsage((reply) => {
      this.recordings = reply?.usage ? { ...reply.usage } : "unknown";
    });
  }

  private invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    const invoke = commands();
    return invoke ? invoke(command, args) : Promise.reject(new Error("no command interface"));
  }

  // ---- loading and repainting ----

  async loadHistory(): Promise<void> {
    if (pageHidden(this.el.page.classList)) {
      this.stale = true;
      return;
    }
    this.stale = false;
    const ticket = ++this.ticket;
    // The four reads go out together: one after another they cost four
    // round trips before the first paint.
    const asked = [
      this.invoke(CMD_GET_HISTORY),
      this.invoke(CMD_GET_PENDING_NOTICE).catch(() => null),
      this.invoke(CMD_GET_HISTORY_RECORDINGS).catch(() => null),
      this.invoke(CMD_GET_HISTORY_HEARD).catch(() => []),
    ] as const;
    let rows: unknown;
    try {
      rows = await asked[0];
    } catch (refusal) {
      if (ticket === this.ticket) this.showRefusal(typeof refusal === "string" ? refusal : "");
      return;
    }
    // An answer that is no list counts no rows either.
    if (!Array.isArray(rows)) {
      if (ticket === this.ticket) this.showRefusal("");
      return;
    }
    const [noticeReply, clips, heardReply] = await Promise.all(asked.slice(1));
    const notice = asNotice(noticeReply);
    const heard = heardById(heardReply);
    if (ticket !== this.ticket) return;
    const listed = Array.isArray(clips);
    this.listedNow = listed;
    if (listed) {
      this.lastGoodClips = clips;
      this.listedOnce = true;
    }
    this.load = {
      rows: rows as HistoryEntryView[],
      notice,
      heard,
      unverified: !listed && !this.listedOnce,
      clips: this.lastGoodClips,
    };
    this.refusal = null;
    pruneComparisons(this.load.rows.map((r) => r.id));
    this.paintHistory(true);
    void this.refreshRecordingsUsage();
  }

  // Rows an earlier listing drew stay as they are, with a pending delete and
  // the scroll position; a list with none of them says why it is empty
  // rather than "No transcriptions yet", which is untrue when the rows exist
  // but could not be handed over (a History too large for one answer).
  private showRefusal(sentence: string): void {
    this.refusal = sentence;
    // A question already up quotes the count this listing could not confirm.
    this.gate.close();
    if (this.load.rows.length === 0) this.paintHistory(false);
    else this.el.meta.textContent = historyMetaText(this.listing(), this.bound());
  }

  private listing(): HistoryListing {
    const rows = this.load.rows.length;
    if (this.refusal === null) return { kind: "listed", rows };
    return { kind: "refused", sentence: this.refusal === "" ? null : this.refusal, earlierRows: rows > 0 };
  }

  // The bound shown: the "Items to keep" field (200 when it cannot be read) and the No limit toggle.
  private bound(): { cap: number; unlimited: boolean } {
    const cap = Number.isFinite(this.el.size.valueAsNumber) ? this.el.size.valueAsNumber : 200;
    return { cap, unlimited: this.el.unlimited.checked };
  }

  private refreshRecordingsUsage(): Promise<void> {
    return recordingsControls(this.doc).refreshRecordingsUsage();
  }

  paintHistory(fresh: boolean): void {
    const { list, meta, count, box } = this.el;
    const doc = this.doc;
    const scrollTop = this.el.scroller.scrollTop;
    const viewHeight = this.doc.defaultView?.innerHeight ?? 0;
    this.later = [];
    this.laterTicket += 1;
    this.disarm();
    this.gate.close();
    this.repainting = true;
    list.replaceChildren();
    this.repainting = false;

    const rows = this.load.rows;
    pruneFixSets(rows.map((r) => r.id));
    this.shownRows = 0;
    if (rows.length === 0) {
      list.append(make(doc, "li", "history-empty", this.refusal || EMPTY_LIST_TEXT));
      meta.textContent = historyMetaText(this.listing(), this.bound());
      count.textContent = "";
      this.naming = null;
      this.shownIds = [];
      this.paintPanel();
      this.recs.afterRepaint();
      this.selection.afterRepaint();
      return;
    }

    const subject = deliveryNoticeSubject(this.load.notice, rows);
    if (subject && this.load.notice) list.append(this.noticeItem(this.load.notice, subject));
    if (this.load.unverified && rows.some((r) => typeof r.audio === "string"))
      list.append(make(doc, "li", "history-notice history-list-note", UNVERIFIED_NOTE));

    const query = box.value;
    const searching = isSearching(query);
    const units = renderUnits(rows.map((r) => r.session));
    let hits: Map<number, Range[]> | null = null;
    let kept: SearchUnit[];
    if (searching) {
      const found = withGroupNameMatches(units, rows, historyMatches(rows, query), query);
      hits = found;
      kept = filterUnits(units, (i) => found.has(i));
    } else {
      kept = filterUnits(units, () => true);
    }
    if (searching && kept.length === 0) {
      const li = make(doc, "li", "history-empty history-no-matches", noMatchesLabel(query, "transcript"));
      const clear = make(doc, "button", "linklike", "Clear the search");
      clear.type = "button";
      clear.addEventListener("click", () => {
        box.value = "";
        this.paintHistory(false);
        box.focus();
      });
      li.append(" ", clear);
      list.append(li);
    }

    const dayed = withDayHeaders(kept, rows.map((r) => r.timestamp_ms), Date.now());
    const sizes = dayed.map((d) => (d.unit as SearchUnit).members.length);
    const ids = dayed.map((d) => (d.unit as SearchUnit).members.map((i) => rows[i].id));
    this.window.plan(query, fresh, scrollTop);
    const drawn = this.window.settle(sizes, ids, []);
    this.shownRows = sizes.reduce((a, b) => a + b, 0);
    this.shownIds = ids.flat();
    const latest = rows.length - 1;
    this.drawUnit = (u, into = list) => {
      const { header, unit } = dayed[u];
      const su = unit as SearchUnit;
      if (header !== null) into.append(make(doc, "li", "history-day", header));
      if (su.grouped) {
        into.append(this.groupLabelItem(su));
        su.members.forEach((i, k) => {
          const li = this.renderHistoryItem(rows[i], i === latest, hits?.get(i) ?? null, true);
          if (k === su.members.length - 1) li.classList.add("group-last");
          into.append(li);
        });
      } else {
        for (const i of su.members) into.append(this.renderHistoryItem(rows[i], i === latest, hits?.get(i) ?? null, false));
      }
    };
    // Built apart and put in once, so the page restyles once.
    const batch = doc.createDocumentFragment();
    for (let u = 0; u < drawn; u += 1) this.drawUnit(u, batch);
    if (scrollTop === 0) this.holdBelowFirstScreen(batch.children, list.childElementCount, viewHeight);
    list.append(batch);

    meta.textContent = historyMetaText(this.listing(), this.bound());
    count.textContent = countLabel(kept.length, query);
    if (this.naming && !rows.some((r) => r.id === this.naming!.id)) this.naming = null;
    this.resumeNameEdit();
    this.paintPanel();
    this.recs.afterRepaint();
    historyReplies(doc).place();
    this.selection.afterRepaint();
  }

  // Items past the first screen wait for the frame after the one that shows
  // the list: otherwise the engine styles all 200 rows before it paints the
  // dozen in view. Only from the top of the list, where nothing the reader
  // sees moves.
  private holdBelowFirstScreen(items: HTMLCollection, above: number, viewHeight: number): void {
    const win = this.doc.defaultView;
    if (!win?.requestAnimationFrame) return;
    const fits = Number.isFinite(viewHeight) ? Math.ceil(viewHeight / SHORTEST_ITEM_PX) : 0;
    const shown = Math.max(ITEMS_SHOWN_AT_ONCE_MIN, fits) - above;
    for (let i = Math.max(0, shown); i < items.length; i += 1) {
      const li = items[i] as HTMLElement;
      li.classList.add("history-later");
      this.later.push(li);
    }
    if (this.later.length === 0) return;
    const ticket = this.laterTicket;
    const show = () => {
      if (ticket === this.laterTicket) this.showHeldItems();
    };
    win.requestAnimationFrame(() => setTimeout(show, 0));
    // A window that is not on screen draws no frames: the rows come anyway.
    setTimeout(show, HELD_AT_MOST_MS);
  }

  // Anything that measures, scrolls to or focuses a row calls this first.
  showHeldItems(): void {
    const held = this.later;
    if (held.length === 0) return;
    this.later = [];
    this.laterTicket += 1;
    for (const li of held) li.classList.remove("history-later");
  }

  // Appends units below without a repaint, so an armed delete and the scroll position survive.
  private appendUnits(range: { from: number; to: number } | null): void {
    this.showHeldItems();
    if (!range || range.to <= range.from) return;
    const batch = this.doc.createDocumentFragment();
    for (let u = range.from; u < range.to; u += 1) this.drawUnit(u, batch);
    this.el.list.append(batch);
  }

  onScroll(): void {
    this.showHeldItems();
    const s = this.el.scroller;
    this.appendUnits(this.window.grow({ scrollTop: s.scrollTop, clientHeight: s.clientHeight, scrollHeight: s.scrollHeight }));
  }

  onShown(): void {
    const wasBeyond = this.window.drawn > 0 && this.window.budget > 200;
    this.window.reset();
    if (this.stale) {
      // The rows drawn before are about to be replaced: the page comes back
      // at the top, so only the first screen of them is laid out meanwhile.
      this.holdBelowFirstScreen(this.el.list.children, 0, this.doc.defaultView?.innerHeight ?? 0);
      // The reads go out first, so the layout the scroll asks for overlaps them.
      void this.loadHistory();
      this.el.scroller.scrollTo?.({ top: 0 });
    } else if (wasBeyond) {
      this.paintHistory(false);
      this.el.scroller.scrollTo?.({ top: 0 });
    }
  }

  revealHistoryRow(id: string): boolean {
    const range = this.window.reveal(id);
    if (!range) return false;
    this.appendUnits(range);
    return true;
  }

  private findRow(id: string): HTMLElement | null {
    for (const li of this.el.list.querySelectorAll<HTMLElement>(".history-item")) if (li.dataset.entryId === id) return li;
    return null;
  }

  // ---- the pieces of the list ----

  private noticeItem(notice: DeliveryNotice, subject: HistoryEntryView): HTMLLIElement {
    return renderDeliveryNotice(this.doc, notice, {
      copy: (status) => {
        copyText(wordsToCopy(notice, subject)).then(
          () => {
            this.invoke(CMD_CLEAR_PENDING_NOTICE, { row: notice.row })
              .catch(() => {})
              .finally(() => void this.loadHistory());
          },
          () => {
            status.textContent = COPY_FAILED_TEXT;
          },
        );
      },
      show: (status) => this.showNoticeRow(notice.row, status),
    });
  }

  private showNoticeRow(id: string, status: HTMLElement): void {
    this.showHeldItems();
    let row = this.findRow(id);
    if (!row && isSearching(this.el.box.value)) {
      this.el.box.value = "";
      this.paintHistory(false);
      row = this.findRow(id);
    }
    if (!row && this.revealHistoryRow(id)) row = this.findRow(id);
    if (!row) {
      status.textContent = ROW_GONE_TEXT;
      this.invoke(CMD_CLEAR_PENDING_NOTICE, { row: id })
        .catch(() => {})
        .finally(() => void this.loadHistory());
      return;
    }
    this.window.pinned = id;
    for (const n of this.el.list.querySelectorAll(".history-delivery-notice")) n.remove();
    this.invoke(CMD_CLEAR_PENDING_NOTICE, { row: id }).catch(() => {});
    row.tabIndex = -1;
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: "center" });
    row.classList.add("history-pinpointed");
    const pinned = row;
    setTimeout(() => pinned.classList.remove("history-pinpointed"), PINPOINT_MS);
  }

  private groupLabelItem(unit: SearchUnit): HTMLLIElement {
    const doc = this.doc;
    const owner = this.load.rows[unit.start];
    const li = make(doc, "li", "history-group-label");
    if (typeof owner.session === "string") li.dataset.session = owner.session;
    const searching = isSearching(this.el.box.value);
    const label = searching ? searchGroupLabel(unit.members.length, unit.total) : groupLabel(unit.total);
    if (typeof owner.name === "string" || this.naming?.id === owner.id) li.append(this.nameControl(owner));
    li.append(make(doc, "span", "history-group-count", label));
    if (typeof owner.name !== "string" && this.naming?.id !== owner.id) li.append(this.addNameButton(owner));
    li.dataset.replyAnchor = `group:${owner.id}`;
    const members = this.load.rows.slice(unit.start, unit.end + 1);
    li.append(...groupActionButtons(doc, members, owner.name));
    return li;
  }

  renderHistoryItem(entry: HistoryEntryView, isLatest: boolean, hits: Range[] | null, inGroup: boolean): HTMLLIElement {
    const doc = this.doc;
    const tone = rowTone(entry);
    const li = make(doc, "li", `history-item ${rowClass(tone)}`);
    li.dataset.entryId = entry.id;
    li.dataset.replyAnchor = entry.id;
    if (inGroup) li.classList.add("in-group");
    if (isLatest) {
      li.classList.add("is-latest");
      li.setAttribute("aria-current", "true");
    }
    const body = make(doc, "div", "history-body");
    const named = entry.type === "transcription" && !inGroup;
    if (named && (typeof entry.name === "string" || this.naming?.id === entry.id)) {
      li.classList.add("has-name");
      body.append(this.nameControl(entry));
    }

    const text = make(doc, "div", "history-text");
    text.title = entry.text;
    // A match late in a long text is shown in an excerpt around it; otherwise
    // the text is shown whole, its line breaks kept.
    paintMarkedText(text, entry, hits ?? [], (mark, index, at) => openMark(entry.id, mark, index, at));
    body.append(text);

    const line = make(doc, "div", "history-line");
    line.append(make(doc, "span", "history-glyph", rowGlyph(tone)));
    const time = make(doc, "time", "history-time", clockTime(entry.timestamp_ms));
    time.title = fullTime(entry.timestamp_ms);
    line.append(time);
    if (named && typeof entry.name !== "string" && this.naming?.id !== entry.id) line.append(this.addNameButton(entry));
    if (tone === "unheard") line.append(make(doc, "span", "history-unheard", UNHEARD_LABEL));
    const reason = this.outcomeTag(entry, line);
    const chip = renderChangesChip(doc, entry, this.load.heard.get(entry.id), this.openPanel?.id === entry.id, false, () =>
      this.togglePanel(entry.id, inGroup),
    );
    if (chip) {
      chip.dataset.entryId = entry.id;
      line.append(chip);
    }
    const strip = renderFixStrip(doc, entry, { openSnippet: (trigger, link) => openSnippet(entry.id, trigger, link) });
    if (strip) line.append(strip);
    const recording = this.recs.chipFor(entry, this.load.clips, this.load.unverified);
    if (recording) line.append(recording);
    if (isCleanupEmptied(entry)) {
      const status = make(doc, "span", "notice-status");
      status.setAttribute("aria-live", "polite");
      const open = make(doc, "button", "notice-action", "Open Cleanup");
      open.type = "button";
      open.addEventListener("click", () => {
        if (!navigateTo(TAB_CLEANUP)) status.textContent = "Cleanup could not be opened — it is in the sidebar on the left.";
      });
      const actions = make(doc, "span", "notice-actions");
      actions.append(open, status);
      line.append(actions);
    }
    if (reason) line.append(reason);
    body.append(line);
    li.append(body);

    const cluster = make(doc, "div", "history-actions");
    if (rowOffersCopy(tone)) {
      const feedback = createCopyFeedback(doc);
      const copy = iconButton(doc, "history-row-btn history-copy", "Copy this transcription", ICON_COPY);
      copy.addEventListener("click", () => this.copyRow(entry, li, feedback));
      this.recentCopy.replay(feedback, entry.id, Date.now());
      cluster.append(feedback, copy);
      if (rowActions(tone).includes("rule")) cluster.append(ruleAction(doc, entry));
      cluster.append(...rowActionButtons(doc, entry));
      cluster.append(make(doc, "span", "history-divider"));
    }
    const del = iconButton(doc, "history-row-btn history-delete", deleteLabel(tone), ICON_DELETE);
    del.dataset.label = deleteLabel(tone);
    del.addEventListener("click", () => this.pressDelete(entry, li, del));
    cluster.append(del);
    li.append(cluster);
    return li;
  }

  private outcomeTag(entry: HistoryEntryView, line: HTMLElement): HTMLElement | null {
    const words = entry.type === "transcription" && entry.outcome ? OUTCOME_WORDS[entry.outcome.tag] : undefined;
    if (!words || !entry.outcome) return null;
    const doc = this.doc;
    const reason = make(doc, "span", "history-reason", entry.outcome.reason);
    reason.id = `history-reason-${entry.id}`;
    const tag = make(doc, "button", "history-outcome", words);
    tag.type = "button";
    tag.title = entry.outcome.reason;
    tag.setAttribute("aria-controls", reason.id);
    const paint = () => {
      const open = this.openReasons.has(entry.id);
      reason.hidden = !open;
      tag.setAttribute("aria-expanded", String(open));
      tag.setAttribute("aria-label", `${words}. ${open ? "Hide" : "Show"} the reason`);
    };
    tag.addEventListener("click", () => {
      if (this.openReasons.has(entry.id)) this.openReasons.delete(entry.id);
      else this.openReasons.add(entry.id);
      paint();
    });
    paint();
    line.append(tag);
    return reason;
  }

  private copyRow(entry: HistoryEntryView, li: HTMLElement, feedback: HTMLElement): void {
    copyText(entry.text).then(
      () => {
        this.recentCopy.record(entry.id, true, Date.now());
        showCopyFeedback(feedback, true);
        announceCopy(true, this.doc);
        li.classList.add("history-just-copied");
        setTimeout(() => li.classList.remove("history-just-copied"), JUST_COPIED_MS);
        if (this.load.notice?.row === entry.id) {
          this.invoke(CMD_CLEAR_PENDING_NOTICE, { row: entry.id })
            .catch(() => {})
            .finally(() => void this.loadHistory());
        }
      },
      () => {
        this.recentCopy.record(entry.id, false, Date.now());
        showCopyFeedback(feedback, false);
        announceCopy(false, this.doc);
      },
    );
  }

  // ---- deleting ----

  private disarm(): void {
    const wasArmed = this.latch.armedKey() !== null;
    this.latch.disarm();
    if (wasArmed) this.paintArmed();
  }

  private paintArmed(): void {
    for (const b of this.el.list.querySelectorAll<HTMLButtonElement>(".history-delete")) {
      const id = b.closest<HTMLElement>(".history-item")?.dataset.entryId;
      const armed = this.latch.isArmed(id ? "entry:" + id : null);
      const label = b.dataset.label ?? "";
      b.classList.toggle("is-armed", armed);
      if (armed) {
        b.textContent = "Delete?";
        b.title = "Press again to delete. This cannot be undone.";
        b.setAttribute("aria-label", label + " — press again to confirm");
      } else if (b.textContent === "Delete?") {
        b.replaceChildren(iconNode(this.doc, ICON_DELETE));
        b.title = label;
        b.setAttribute("aria-label", label);
      }
    }
  }

  private pressDelete(entry: HistoryEntryView, li: HTMLElement, button: HTMLButtonElement): void {
    if (!rowNeedsConfirm(rowTone(entry))) {
      this.disarm();
      void this.deleteHistoryEntry(entry.id, li);
      return;
    }
    const press = this.latch.press("entry:" + entry.id);
    this.paintArmed();
    if (press.outcome === "confirmed") {
      void this.deleteHistoryEntry(entry.id, li);
      return;
    }
    button.focus();
    setTimeout(() => {
      if (this.latch.disarmIfStill(press.token)) this.paintArmed();
    }, CONFIRM_TIMEOUT_MS);
  }

  async deleteHistoryEntry(id: string, li: HTMLElement): Promise<void> {
    const buttons = Array.from(li.querySelectorAll<HTMLButtonElement>("button"));
    for (const b of buttons) b.disabled = true;
    // The row's recording goes with it, as Settings promises, unless another
    // row still plays the same recording. The bulk delete does both and keeps
    // the row when its recording could not be removed.
    const clip = ownRecording(this.load.rows, id);
    if (clip !== null) this.recs.stopClips(new Set([clip]));
    let reply: unknown;
    try {
      reply = await (clip !== null
        ? this.invoke(CMD_DELETE_HISTORY_ENTRIES, { ids: [id] })
        : this.invoke(CMD_DELETE_HISTORY_ENTRY, { id }));
    } catch (why) {
      for (const b of buttons) b.disabled = false;
      this.outcome.entry_not_deleted = clip !== null && typeof why === "string" && why !== "" ? why : "ZidiVar could not be reached";
      this.repaintHint();
      return;
    }
    let left: string | null;
    if (clip !== null) {
      const report = asReport(reply);
      this.outcome.entry_not_deleted = report?.failed[0]?.reason ?? null;
      left = report?.history_file ?? null;
    } else {
      this.outcome.entry_not_deleted = null;
      left = reportedLeftOnDisk(reply);
    }
    await this.loadHistory();
    if (clip !== null) {
      if (this.outcome.entry_not_deleted === null && this.load.rows.some((r) => r.id === id)) {
        this.outcome.entry_not_deleted = LEFT_ON_DISK_UNSPECIFIED;
      }
      void this.refreshRecordingsUsage();
    }
    if (left !== null) this.outcome.file_not_removed = left;
    else this.outcome.file_not_removed = await this.diskWarning();
    this.repaintHint();
  }

  // ---- naming ----

  private addNameButton(owner: HistoryEntryView): HTMLButtonElement {
    const b = make(this.doc, "button", "history-add-name");
    b.type = "button";
    b.dataset.nameOwner = owner.id;
    const icon = make(this.doc, "span", "history-add-name-icon");
    icon.setAttribute("aria-hidden", "true");
    icon.append(iconNode(this.doc, ICON_PENCIL));
    b.append(icon, this.doc.createTextNode("Add a name"));
    b.addEventListener("click", () => this.startEdit(owner));
    return b;
  }

  private nameControl(owner: HistoryEntryView): HTMLElement {
    if (this.naming?.id === owner.id) return this.buildNameInput(owner.id);
    const b = make(this.doc, "button", "history-name");
    b.type = "button";
    b.dataset.nameOwner = owner.id;
    b.title = "Click to rename";
    b.setAttribute("aria-label", `Rename: ${owner.name}`);
    const name = owner.name ?? "";
    paintSegments(b, highlightSegments(name, findMatches(name, this.el.box.value)));
    b.addEventListener("click", () => this.startEdit(owner));
    return b;
  }

  private startEdit(owner: HistoryEntryView): void {
    this.naming = { id: owner.id, draft: owner.name ?? "", select: true };
    void this.loadHistory();
  }

  private buildNameInput(id: string): HTMLInputElement {
    const input = make(this.doc, "input", "history-name-input");
    input.type = "text";
    input.placeholder = "Name this transcript";
    input.setAttribute("aria-label", "Name for this transcript");
    input.autocomplete = "off";
    input.value = capName(this.naming?.draft ?? "");
    input.dataset.nameOwner = id;
    let composing = false;
    let settled = false;
    const settle = (how: "enter" | "blur" | "escape") => {
      if (settled) return;
      settled = true;
      if (how === "escape") this.cancelEdit(id);
      else void this.saveHistoryName(id, input.value, how);
    };
    input.addEventListener("compositionstart", () => {
      composing = true;
    });
    input.addEventListener("compositionend", () => {
      composing = false;
      input.value = capName(input.value);
      if (this.naming) this.naming.draft = input.value;
    });
    input.addEventListener("input", (event) => {
      if (!composing && !(event as InputEvent).isComposing) {
        const cut = capName(input.value);
        if (cut !== input.value) input.value = cut;
      }
      if (this.naming) this.naming.draft = input.value;
    });
    input.addEventListener("keydown", (event) => {
      // Keys pressed while an input method composes are the input method's.
      if (composing || event.isComposing || event.keyCode === 229) return;
      if (event.key === "Enter") {
        event.preventDefault();
        settle("enter");
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        settle("escape");
      }
    });
    input.addEventListener("blur", () => {
      if (this.repainting || !input.isConnected || !this.doc.hasFocus()) return;
      settle("blur");
    });
    return input;
  }

  private resumeNameEdit(): void {
    if (!this.naming) return;
    this.showHeldItems();
    const input = this.el.list.querySelector<HTMLInputElement>(".history-name-input");
    if (!input) return;
    input.focus();
    if (this.naming.select) {
      input.select();
      this.naming.select = false;
    } else {
      const end = input.value.length;
      input.setSelectionRange(end, end);
    }
  }

  private returnFocusTo(id: string): void {
    this.showHeldItems();
    const active = this.doc.activeElement;
    if (active && active !== this.doc.body && active.isConnected) return;
    const target = Array.from(this.el.list.querySelectorAll<HTMLElement>(".history-name, .history-add-name")).find(
      (e) => e.dataset.nameOwner === id,
    );
    target?.focus();
  }

  private cancelEdit(id: string): void {
    this.naming = null;
    void this.loadHistory().then(() => this.returnFocusTo(id));
  }

  async saveHistoryName(id: string, value: string, how: "enter" | "blur"): Promise<void> {
    this.naming = null;
    try {
      const reply = (await this.invoke(CMD_SET_HISTORY_ENTRY_NAME, { id, name: value })) as {
        found?: boolean;
        not_saved?: string;
      } | null;
      if (!reply || reply.found === false) this.outcome.name_not_saved = NAME_GONE_TEXT;
      else this.outcome.name_not_saved = typeof reply.not_saved === "string" ? reply.not_saved : null;
    } catch {
      this.outcome.name_not_saved = NAME_UNREACHED_TEXT;
    }
    this.repaintHint();
    await this.loadHistory();
    if (how === "enter") this.returnFocusTo(id);
  }

  // ---- what you said and what was typed ----

  private togglePanel(id: string, inGroup: boolean): void {
    this.openPanel = this.openPanel?.id === id ? null : { id, inGroup, showAll: false };
    for (const chip of this.el.list.querySelectorAll<HTMLElement>(".changes-chip")) {
      const open = this.openPanel?.id === chip.dataset.entryId;
      chip.setAttribute("aria-expanded", String(open));
      const caret = chip.querySelector(".caret");
      if (caret) caret.textContent = open ? "▸" : "▹";
    }
    this.paintPanel();
  }

  private paintPanel(): void {
    const mount = this.el.panel;
    mount.replaceChildren();
    const open = this.openPanel;
    const row = open ? this.load.rows.find((r) => r.id === open.id) : undefined;
    if (!open || !row) {
      this.openPanel = null;
      mount.hidden = true;
      return;
    }
    const heard = this.load.heard.get(row.id);
    const panel = renderSaidTypedPanel(this.doc, row, heard, {
      inGroup: open.inGroup,
      heldBack: this.load.notice?.row === row.id,
      when: clockTime(row.timestamp_ms),
      showAll: open.showAll,
      close: () => this.togglePanel(row.id, open.inGroup),
      copyHeard: () => {
        if (heard) copyText(heard.heard).then(() => announceCopy(true, this.doc), () => announceCopy(false, this.doc));
      },
      copyTyped: () => {
        copyText(row.text).then(
          () => {
            announceCopy(true, this.doc);
            if (this.load.notice?.row === row.id) {
              this.invoke(CMD_CLEAR_PENDING_NOTICE, { row: row.id })
                .catch(() => {})
                .finally(() => void this.loadHistory());
            }
          },
          () => announceCopy(false, this.doc),
        );
      },
      open: (why: Why) => {
        if (why?.kind === "mark") openMark(row.id, why.mark, why.index, this.findRow(row.id) ?? mount);
      },
      showMore: () => {
        open.showAll = true;
        this.paintPanel();
      },
      copyIcon: ICON_COPY,
      closeIcon: ICON_CLOSE,
    });
    if (!panel) {
      this.openPanel = null;
      mount.hidden = true;
      return;
    }
    mount.hidden = false;
    mount.append(panel);
  }

  // ---- the settings card and the hint ----

  async hydrate(): Promise<void> {
    let settings: Record<string, unknown>;
    try {
      settings = ((await this.invoke(CMD_GET_SETTINGS)) ?? {}) as Record<string, unknown>;
    } catch {
      if (this.retention === "asking") this.applyRetention("unknown", this.outcome);
      return;
    }
    if (typeof settings.history_size === "number") this.el.size.value = String(settings.history_size);
    if (typeof settings.history_unlimited === "boolean") this.setUnlimited(settings.history_unlimited);
    if (typeof settings.persist_history === "boolean") {
      this.outcome.file_not_removed = await this.diskWarning();
      this.applyRetention(settings.persist_history ? "on" : "off", this.outcome);
    } else this.applyRetention("unknown", this.outcome);
    try {
      const paths = (await this.invoke(CMD_GET_DATA_DIR)) as { history_file?: unknown } | null;
      if (typeof paths?.history_file === "string") {
        this.historyPath = paths.history_file;
        this.repaintHint();
      }
    } catch {
      // the hint keeps naming "history.json"
    }
  }

  private async diskWarning(): Promise<string | null> {
    try {
      const w = await this.invoke(CMD_GET_HISTORY_DISK_WARNING);
      return typeof w === "string" ? w : null;
    } catch {
      return null;
    }
  }

  // The one writer of the retention state: every element it governs moves here.
  applyRetention(state: Retention, outcome: HistoryHintOutcome): void {
    this.retention = state;
    this.outcome = outcome;
    const view = historyPanelView(state, outcome);
    this.el.settings.dataset.retention = view.group;
    this.el.persist.checked = view.toggleChecked;
    this.el.persist.disabled = view.toggleDisabled || this.persistInFlight;
    this.el.persist.indeterminate = view.toggleIndeterminate;
    this.el.retentionNote.hidden = view.retentionNoteHidden;
    this.el.retentionNote.textContent = view.retentionNoteText;
    this.el.inMemoryNote.hidden = view.inMemoryNoteHidden;
    recordingsControls(this.doc).setRetention(state);
    this.renderHint();
  }

  repaintHint(): void {
    this.applyRetention(this.retention, this.outcome);
  }

  private renderHint(): void {
    renderHistoryHint(this.el.hint, this.retention, this.outcome, {
      path: this.historyPath,
      reveal: (status) => void this.revealHistoryFile(status),
      clearAll: (status) => this.requestClearAllHistory(status),
    });
  }

  private async revealHistoryFile(status: HTMLElement): Promise<void> {
    status.textContent = "";
    try {
      const r = await this.invoke(CMD_REVEAL_HISTORY_FILE);
      if (r === "missing") status.textContent = " There's no file yet — it appears after the next transcription.";
      else if (r === "folder") status.textContent = " Opened the folder — this file manager can't highlight one file.";
    } catch {
      status.textContent = " Couldn't open your file manager.";
    }
  }

  private setUnlimited(on: boolean): void {
    this.el.unlimited.checked = on;
    this.el.size.disabled = on;
    this.el.sizeGroup.classList.toggle("is-dimmed", on);
  }

  private async storedSize(): Promise<void> {
    try {
      const s = (await this.invoke(CMD_GET_SETTINGS)) as { history_size?: unknown } | null;
      if (typeof s?.history_size === "number") this.el.size.value = String(s.history_size);
    } catch {
      // the field keeps what it shows
    }
  }

  wireSettings(): void {
    const { unlimited, size, persist } = this.el;
    unlimited.addEventListener("change", () => {
      const want = unlimited.checked;
      this.invoke(CMD_SET_HISTORY_UNLIMITED, { unlimited: want }).then(
        () => {
          this.setUnlimited(want);
          void this.loadHistory();
        },
        () => this.setUnlimited(!want),
      );
    });
    size.addEventListener("change", () => {
      const value = size.value.trim();
      if (!/^\d+$/.test(value) || !Number.isSafeInteger(Number(value)) || Number(value) > 0xffffffff) {
        void this.storedSize();
        return;
      }
      this.invoke(CMD_SET_HISTORY_SIZE, { size: Number(value) }).then(
        (stored) => {
          if (typeof stored === "number") size.value = String(stored);
          void this.loadHistory();
        },
        () => void this.storedSize(),
      );
    });
    persist.addEventListener("change", () => {
      const previous = this.retention;
      const want = persist.checked;
      // The core answers after the disk; a second flip before then could land first.
      this.persistInFlight = true;
      persist.disabled = true;
      this.invoke(CMD_SET_PERSIST_HISTORY, { enabled: want })
        .finally(() => (this.persistInFlight = false))
        .then(
          (reply) => {
            const r = (reply ?? {}) as { setting_not_saved?: string | null; file_not_removed?: string | null };
            const notSaved = r.setting_not_saved ?? null;
            if (notSaved) saveBanner()?.show(notSaved);
            saveBanner()?.setSettingNotSaved(notSaved);
            this.applyRetention(want ? "on" : "off", {
              ...this.outcome,
              setting_not_saved: r.setting_not_saved ?? null,
              file_not_removed: r.file_not_removed ?? null,
            });
          },
          () => this.applyRetention(previous, this.outcome),
        );
    });
  }

  // ---- Clear all ----

  requestClearAllHistory(status: HTMLElement | null): void {
    const { header, stripMount, dialogMount } = this.el;
    if (!header.isConnected || !stripMount.isConnected || !dialogMount.isConnected) {
      if (status) status.textContent = CLEAR_UNSHOWN_TEXT;
      return;
    }
    // After a refusal the rows still shown are an earlier listing's: no count is known.
    const counted = this.refusal === null;
    const searching = isSearching(this.el.box.value);
    const facts = {
      entries: counted ? this.load.rows.length : null,
      recordings: this.recordings,
      hiddenBySearch: searching && (!counted || this.shownRows < this.load.rows.length),
    };
    this.gate.open({ doc: this.doc, header, stripMount, dialogMount }, facts, () => void this.clearAllHistory(status));
  }

  async clearAllHistory(status: HTMLElement | null): Promise<void> {
    let reply: unknown;
    try {
      reply = await this.invoke(CMD_CLEAR_HISTORY);
    } catch {
      if (status) status.textContent = CLEAR_UNREACHED_TEXT;
      await this.refreshRecordingsUsage();
      return;
    }
    await this.loadHistory();
    const left = reportedLeftOnDisk(reply);
    this.outcome.file_not_removed = left !== null ? left : await this.diskWarning();
    this.outcome.setting_not_saved = saveBanner()?.getSettingNotSaved() ?? null;
    this.repaintHint();
    await this.refreshRecordingsUsage();
  }

  get gateStage(): string {
    return this.gate.stage;
  }

  isStale(): boolean {
    return this.stale;
  }

  wire(): void {
    wireSearchBox(this.el.box, () => this.paintHistory(false));
    this.el.clearAll.addEventListener("click", () => this.requestClearAllHistory(null));
    this.doc.getElementById("history-select")?.addEventListener("click", () => this.selection.enter());
    this.doc.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || pageHidden(this.el.page.classList) || this.doc.activeElement === this.el.box) return;
      if (this.selection.escape(false) || this.cleanup?.escape() || this.selection.escape()) event.preventDefault();
    });
    this.el.list.addEventListener("keydown", (event) => {
      if (event.key === "Escape") this.disarm();
    });
    this.el.scroller.addEventListener("scroll", () => {
      if (!pageHidden(this.el.page.classList)) this.onScroll();
    }, { passive: true });
    this.doc.addEventListener("keydown", (event) => {
      if (pageHidden(this.el.page.classList) || !isFindChord(event, isMacPlatform(navigator.platform ?? ""))) return;
      event.preventDefault();
      this.el.box.focus();
      this.el.box.select();
    });
    this.wireSettings();
    // The Storage summary is announced as a button, so it says whether it is open.
    const storage = this.doc.getElementById("history-storage") as HTMLDetailsElement | null;
    const summary = storage?.querySelector("summary");
    if (storage && summary) {
      storage.addEventListener("toggle", () => summary.setAttribute("aria-expanded", String(storage.open)));
    }
  }
}


export function findHistoryElements(doc: Document): Elements | null {
  const byId = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T | null;
  const e = {
    page: byId("history-page"),
    header: byId("history-header"),
    stripMount: byId("history-clear-strip-mount"),
    dialogMount: byId("clear-all-modal-mount"),
    list: byId<HTMLOListElement>("history-list"),
    meta: byId("history-meta"),
    box: byId<HTMLInputElement>("history-search"),
    count: byId("history-search-count"),
    clearAll: byId<HTMLButtonElement>("history-clear-all"),
    hint: byId("history-hint"),
    settings: byId("history-settings"),
    unlimited: byId<HTMLInputElement>("history-unlimited"),
    size: byId<HTMLInputElement>("history-size"),
    sizeGroup: byId("history-size-group"),
    persist: byId<HTMLInputElement>("persist-history"),
    retentionNote: byId("history-retention-note"),
    inMemoryNote: byId("history-in-memory-note"),
    summary: byId("history-storage-summary"),
    panel: byId("history-said-typed"),
    scroller: (doc.querySelector(".content-pane") as HTMLElement | null) ?? doc.documentElement,
  };
  return Object.values(e).every((v) => v !== null) ? (e as Elements) : null;
}

let page: HistoryPage | null = null;

export function historyPage(): HistoryPage | null {
  return page;
}

export function initHistoryPage(doc: Document = document): HistoryPage | null {
  if (page) return page;
  const elements = findHistoryElements(doc);
  if (!elements) return null;
  const p = new HistoryPage(elements);
  page = p;
  p.wire();
  p.applyRetention("asking", {});
  p.paintHistory(false);
  for (const event of [EV_HISTORY_CHANGED, EV_TRANSCRIPTION, EV_INJECT_ERROR, EV_NOTICE, EV_RECORDING_SAVED]) {
    listen(event, () => void p.loadHistory());
  }
  onPageShown((shown) => {
    if (shown === "history") p.onShown();
  });
  // The welcome tour and the Settings page change what History keeps.
  doc.defaultView?.addEventListener(KEEPS_CHANGED_EVENT, () => void p.hydrate());
  void p.hydrate();
  void p.loadHistory();
  return p;
}

whenParsed(() => void initHistoryPage());
