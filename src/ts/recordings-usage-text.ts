// What the saved recordings use, in the words both places show it. An answer
// that could not be obtained is said to be unknown, never none or zero.
import { formatBytes } from "./format-bytes.js";

export const USAGE_UNKNOWN = "ZidiVar couldn't determine how much space your recordings use.";
export const WRITER_GONE = "ZidiVar cannot save new recordings in this session — restart it to try again.";
export const OLD_NOTES_UNKNOWN = "ZidiVar couldn't check for note recordings kept by a version from before 18 Aug.";

export interface RecordingsUsage {
  enabled: boolean;
  usage: { bytes: number; count: number; dictations: number } | null;
  writer_alive: boolean;
  old_notes: { bytes: number; count: number } | null;
  transcripts?: { bytes: number; count: number } | null;
}

export type RecordingsKnowledge =
  | { kind: "asking" }
  | { kind: "answered"; usage: RecordingsUsage }
  | { kind: "unavailable" };

export type Retention = "on" | "off" | "asking" | "unknown";

const dictationsText = (n: number) => `${n} dictation${n === 1 ? "" : "s"}`;

// Only a reply of the expected shape counts as an answer.
export function asRecordingsUsage(reply: unknown): RecordingsUsage | null {
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  if (typeof r.enabled !== "boolean" || typeof r.writer_alive !== "boolean") return null;
  const u = r.usage as Record<string, unknown> | null | undefined;
  const usage =
    u && typeof u.bytes === "number" && typeof u.count === "number" && typeof u.dictations === "number"
      ? { bytes: u.bytes, count: u.count, dictations: u.dictations }
      : null;
  const o = r.old_notes as Record<string, unknown> | null | undefined;
  const old_notes = o && typeof o.bytes === "number" && typeof o.count === "number" ? { bytes: o.bytes, count: o.count } : null;
  const t = r.transcripts as Record<string, unknown> | null | undefined;
  const transcripts = t && typeof t.bytes === "number" && typeof t.count === "number" ? { bytes: t.bytes, count: t.count } : null;
  return { enabled: r.enabled, usage, writer_alive: r.writer_alive, old_notes, transcripts };
}

export function recordingsUsageText(answer: RecordingsUsage | null): string {
  let storage: string;
  if (!answer || answer.usage === null) storage = USAGE_UNKNOWN;
  else if (answer.usage.count === 0) storage = answer.enabled ? "No recordings saved yet." : "No recordings saved.";
  else storage = `${dictationsText(answer.usage.dictations)}, ${formatBytes(answer.usage.bytes)} on disk.`;
  // Two independent facts: both are always said.
  return answer && !answer.writer_alive ? `${storage} ${WRITER_GONE}` : storage;
}

export function oldNotesText(answer: RecordingsUsage | null): string | null {
  if (!answer || answer.old_notes === null) return OLD_NOTES_UNKNOWN;
  const { count, bytes } = answer.old_notes;
  if (count === 0) return null;
  const one = count === 1;
  const them = one ? "it" : "them";
  return (
    `Also ${count} old ${one ? "note recording" : "note recordings"} (${formatBytes(bytes)}) from before 18 Aug, ` +
    `in the recordings folder under “notes”. Clear all doesn't remove ${them}; ZidiVar leaves ${them} for you.`
  );
}

const RETENTION_WORDS: Record<Retention, string> = {
  on: "Text saved to disk",
  off: "Text in memory only",
  asking: "Checking where text is kept",
  unknown: "Where text is kept: unknown",
};

export function storageSummaryText(retention: Retention, knowledge: RecordingsKnowledge): string {
  let audio: string;
  if (knowledge.kind === "asking") audio = "checking audio";
  else if (knowledge.kind === "unavailable") audio = "audio: couldn't determine";
  else {
    const { enabled, usage } = knowledge.usage;
    audio = enabled ? "audio on" : "audio off";
    if (usage === null) audio += ", size unknown";
    else if (usage.count === 0) audio += enabled ? ", none yet" : "";
    else audio += ` · ${dictationsText(usage.dictations)}, ${formatBytes(usage.bytes)}`;
  }
  return `${RETENTION_WORDS[retention] ?? RETENTION_WORDS.unknown} · ${audio}`;
}
