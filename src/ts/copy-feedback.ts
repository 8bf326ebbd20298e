// The word beside a copy control that says whether the copy worked, and its
// one announcement to screen readers.
import { realTimers, type Timers } from "./timers.js";

export const COPY_FEEDBACK_MS = 1200;
export const COPIED_TEXT = "Copied ✓";
export const NOT_COPIED_TEXT = "Couldn't copy";
export const COPY_STATUS_ID = "copy-status";

interface PendingClear {
  handle: unknown;
  timers: Timers;
}

const pending = new WeakMap<HTMLElement, PendingClear>();

export function createCopyFeedback(doc: Document = document): HTMLElement {
  const word = doc.createElement("span");
  word.className = "copy-feedback";
  word.setAttribute("aria-hidden", "true");
  return word;
}

export function showCopyFeedback(
  word: HTMLElement,
  ok: boolean,
  timers: Timers = realTimers,
  duration: number = COPY_FEEDBACK_MS,
): void {
  const earlier = pending.get(word);
  if (earlier) earlier.timers.clearTimeout(earlier.handle);
  word.textContent = ok ? COPIED_TEXT : NOT_COPIED_TEXT;
  word.className = ok ? "copy-feedback is-ok" : "copy-feedback is-bad";
  const handle = timers.setTimeout(() => {
    word.textContent = "";
    word.className = "copy-feedback";
    pending.delete(word);
  }, duration);
  pending.set(word, { handle, timers });
}

// Emptied now and written on the next tick, so the same word twice is still
// a change that a screen reader speaks.
export function announceCopy(
  ok: boolean,
  doc: Document = document,
  defer: (fn: () => void) => void = (fn) => void globalThis.setTimeout(fn, 0),
): void {
  const region = doc.getElementById(COPY_STATUS_ID);
  if (!region) return;
  region.textContent = "";
  defer(() => {
    region.textContent = ok ? COPIED_TEXT : NOT_COPIED_TEXT;
  });
}

// The last copy, for a list that rebuilds its rows right after one.
export class RecentCopy {
  private last: { key: string; ok: boolean; at: number; until: number } | null = null;

  record(key: string, ok: boolean, now: number): void {
    this.last = { key, ok, at: now, until: now + COPY_FEEDBACK_MS };
  }

  flashLeft(key: string, now: number, wash: number): number {
    if (!this.last || this.last.key !== key || !this.last.ok) return 0;
    return Math.max(0, this.last.at + wash - now);
  }

  replay(word: HTMLElement, key: string, now: number, timers: Timers = realTimers): void {
    if (!this.last || this.last.key !== key) return;
    if (now >= this.last.until) {
      this.last = null;
      return;
    }
    showCopyFeedback(word, this.last.ok, timers, this.last.until - now);
  }
}
