// What both note lists (the notes window's rail and the RoroVer page's
// Recents) agree on: the notices above a list, the order, the search, how a
// note is titled in a row and how its age reads. No page here, so every rule
// is tested at a fixed instant.
import { foldText } from "./search.js";

export interface ListedNote {
  id: string;
  title: string;
  body: string;
  updated_ms: number;
  pinned?: boolean;
  delete_failed?: boolean;
}

export interface ListHealth {
  readFailed: boolean;
  containmentChecked: boolean;
  skippedCount: number;
}

export const READ_FAILED_NOTICE =
  "ZidiVar couldn't read your notes folder, so nothing is listed here. Your notes have not been changed — check the folder still exists and is reachable.";
export const CONTAINMENT_NOTICE =
  "ZidiVar couldn't confirm where your notes folder is, so this list may include files it can't save or delete. Nothing has been changed.";
export const ONE_SKIPPED_NOTICE =
  "1 file in your notes folder isn't shown here — ZidiVar couldn't read it, or couldn't confirm it belongs to this folder. It hasn't been changed.";

export function listNotices(health: ListHealth): string[] {
  const out: string[] = [];
  if (health.readFailed) out.push(READ_FAILED_NOTICE);
  if (!health.containmentChecked) out.push(CONTAINMENT_NOTICE);
  if (health.skippedCount === 1) out.push(ONE_SKIPPED_NOTICE);
  if (health.skippedCount > 1) {
    out.push(
      `${health.skippedCount} files in your notes folder aren't shown here — ZidiVar couldn't read them, or couldn't confirm they belong to this folder. They haven't been changed.`,
    );
  }
  return out;
}

// A listing from an older build may lack keys: these are what they mean then.
export function listHealth(listing: unknown, readFailed: boolean): ListHealth {
  const l = (listing ?? {}) as { containment_checked?: unknown; skipped?: unknown };
  return {
    readFailed,
    containmentChecked: l.containment_checked !== false,
    skippedCount: typeof l.skipped === "number" && l.skipped > 0 ? l.skipped : 0,
  };
}

// Pinned first, then newest first; equal notes keep the folder's order.
export function sortedNotes<T extends ListedNote>(notes: readonly T[]): T[] {
  return notes
    .map((note, index) => ({ note, index }))
    .sort((a, b) => {
      const pa = a.note.pinned ? 1 : 0;
      const pb = b.note.pinned ? 1 : 0;
      if (pa !== pb) return pb - pa;
      if (a.note.updated_ms !== b.note.updated_ms) return b.note.updated_ms - a.note.updated_ms;
      return a.index - b.index;
    })
    .map((entry) => entry.note);
}

function matchesText(text: string, query: string): boolean {
  const q = query.trim();
  if (q === "") return true;
  return foldText(text).includes(foldText(q));
}

export function matchesSearch(note: ListedNote, query: string): boolean {
  return matchesText(note.title, query) || matchesText(note.body, query);
}

export interface Preview {
  title: string;
  snippet: string | null;
}

export function previewOf(note: ListedNote): Preview {
  const title = note.title.trim();
  // Only as far as the first line: a note can be a whole book of dictation.
  const firstLine = (/^\s*([^\n]*)/.exec(note.body)?.[1] ?? "").trim();
  if (title !== "") return { title, snippet: firstLine === "" ? null : firstLine };
  if (firstLine !== "") return { title: firstLine, snippet: null };
  return { title: "Untitled note", snippet: null };
}

function ago(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many} ago`;
}

// The rail's age label; months and years are approximations, and the
// tooltip carries the exact time.
export function fmtUpdated(ms: number, now: number): string {
  const d = now - ms;
  if (d < 0) return "just now";
  const s = Math.floor(d / 1000 + 0.5);
  if (s < 45) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return ago(m, "min", "min");
  const h = Math.round(m / 60);
  if (h < 24) return ago(h, "hr", "hrs");
  const days = Math.round(h / 24);
  if (days === 1) return "yesterday";
  if (days < 7) return ago(days, "day", "days");
  if (days < 30) return ago(Math.round(days / 7), "week", "weeks");
  if (days < 365) return ago(Math.round(days / 30.44), "month", "months");
  return ago(Math.round(days / 365.25), "year", "years");
}

// "Saved" is claimed only for a write this window made.
export function editorStatus(savedHere: boolean, updatedMs: number, now: number): string {
  return savedHere ? `Saved · ${fmtUpdated(updatedMs, now)}` : "";
}

function validDate(ms: number): Date | null {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? null : date;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function fmtDatePart(ms: number, now: number): string {
  const date = validDate(ms);
  if (!date) return "";
  const today = new Date(now);
  if (sameDay(date, today)) return "Today";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(date, yesterday)) return "Yesterday";
  try {
    const options: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
    if (date.getFullYear() !== today.getFullYear()) options.year = "numeric";
    return date.toLocaleDateString(undefined, options);
  } catch {
    return "";
  }
}

export function fmtTimePart(ms: number): string {
  const date = validDate(ms);
  if (!date) return "";
  try {
    return date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  } catch {
    return "";
  }
}

export function fmtExact(ms: number): string {
  const date = validDate(ms);
  if (!date) return "";
  try {
    return date.toLocaleString(undefined, { dateStyle: "full", timeStyle: "short" });
  } catch {
    return "";
  }
}
