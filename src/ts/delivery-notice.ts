// The pending delivery notice at the top of the History list: the words were
// filed but not typed, and the row that holds them is offered back.
import { renderNotice, type NoticeAction } from "./notice.js";
import type { HistoryEntryView } from "./history-row.js";

export interface DeliveryNotice {
  message: string;
  headline: string;
  detail: string | null;
  fault: boolean;
  row: string;
  // Typing stopped part-way: the characters that did not arrive.
  not_typed?: string | null;
}

export const COPY_FAILED_TEXT = "Couldn't copy — try the copy button on the row below.";
export const ROW_GONE_TEXT = "That row is no longer in the list.";
export const PINPOINT_MS = 2000;

export function asNotice(reply: unknown): DeliveryNotice | null {
  if (!reply || typeof reply !== "object") return null;
  const n = reply as Partial<DeliveryNotice>;
  return typeof n.row === "string" && typeof n.message === "string" ? (n as DeliveryNotice) : null;
}

// Painted only for a transcription row of the list just fetched: an error
// row's text is a sentence about a dictation, not the user's words.
export function deliveryNoticeSubject(
  notice: DeliveryNotice | null,
  entries: readonly HistoryEntryView[],
): HistoryEntryView | null {
  if (!notice) return null;
  const row = entries.find((e) => e.id === notice.row);
  return row && row.type === "transcription" ? row : null;
}

// What "Copy the text" gives: only what did not arrive when typing stopped
// part-way, so pasting it does not repeat the start; else the row's words.
export function wordsToCopy(notice: DeliveryNotice, subject: HistoryEntryView): string {
  return typeof notice.not_typed === "string" ? notice.not_typed : subject.text;
}

export interface DeliveryNoticeHooks {
  copy(status: HTMLElement): void;
  show(status: HTMLElement): void;
}

export function renderDeliveryNotice(doc: Document, notice: DeliveryNotice, hooks: DeliveryNoticeHooks): HTMLLIElement {
  const li = doc.createElement("li");
  li.className = "history-notice history-delivery-notice";
  li.setAttribute("role", "note");
  li.dataset.noticeRow = notice.row;
  const actions: NoticeAction[] = [
    { label: "Copy the text", run: hooks.copy },
    { label: "Show me the row", run: hooks.show },
  ];
  renderNotice(li, notice.message, actions);
  return li;
}
