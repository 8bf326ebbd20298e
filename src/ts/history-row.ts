// What a History row is: its tone decides its look, its glyph, its actions
// and whether deleting it asks first.

// A dictation is a transcription row that was heard; error rows and rows
// with nothing heard are not counted as dictations anywhere.
export function isDictation(row: { type?: unknown; unheard?: unknown }): boolean {
  return row.type === "transcription" && row.unheard !== true;
}

export interface CorrectionMark {
  start: number;
  end: number;
  pair: number;
}

export interface FixSummaryView {
  corrections?: { from: string; to: string; count: number }[];
  snippets?: number;
  snippets_fired?: { trigger: string; count: number }[];
  tidied?: number;
  marks?: CorrectionMark[];
  snippet_marks?: CorrectionMark[];
}

export type RowTag = "not-typed" | "typing-failed" | "maybe-not-typed";

export interface HistoryEntryView {
  type: "transcription" | "error";
  id: string;
  text: string;
  timestamp_ms: number;
  elapsed_ms?: number;
  audio?: string;
  severity?: "problem" | "notice";
  fixes?: FixSummaryView;
  session?: string;
  unheard?: boolean;
  name?: string;
  outcome?: { tag: RowTag; reason: string };
}

export type RowTone = "transcription" | "unheard" | "notice" | "problem";
export type RowAction = "copy" | "note" | "rule" | "prompt" | "delete";

export const UNHEARD_LABEL = "Not typed — no speech heard";
export const CLEANUP_EMPTIED_SENTENCE =
  "Your cleanup rules removed everything in that dictation, so there was nothing left to type.";

interface ToneFacts {
  cls: string;
  glyph: string;
  confirm: boolean;
  deleteLabel: string;
  actions: RowAction[];
}

const TONES: Record<RowTone, ToneFacts> = {
  transcription: {
    cls: "history-transcription",
    glyph: "●",
    confirm: true,
    deleteLabel: "Delete this transcription",
    actions: ["copy", "note", "rule", "prompt", "delete"],
  },
  unheard: {
    cls: "history-absence",
    glyph: "○",
    confirm: true,
    deleteLabel: "Delete this transcription",
    actions: ["copy", "note", "rule", "delete"],
  },
  notice: { cls: "history-absence", glyph: "○", confirm: false, deleteLabel: "Remove this entry", actions: ["delete"] },
  problem: { cls: "history-error", glyph: "!", confirm: false, deleteLabel: "Remove this entry", actions: ["delete"] },
};

export function rowTone(row: { type?: unknown; unheard?: unknown; severity?: unknown }): RowTone {
  if (row.type === "transcription") return row.unheard === true ? "unheard" : "transcription";
  return row.severity === "notice" ? "notice" : "problem";
}

export const rowClass = (tone: RowTone): string => TONES[tone].cls;
export const rowGlyph = (tone: RowTone): string => TONES[tone].glyph;
export const rowNeedsConfirm = (tone: RowTone): boolean => TONES[tone].confirm;
export const deleteLabel = (tone: RowTone): string => TONES[tone].deleteLabel;
export const rowActions = (tone: RowTone): readonly RowAction[] => TONES[tone].actions;
export const rowOffersCopy = (tone: RowTone): boolean => TONES[tone].actions.includes("copy");
export const rowOffersPrompt = (tone: RowTone): boolean => TONES[tone].actions.includes("prompt");

export function isCleanupEmptied(row: HistoryEntryView): boolean {
  return rowTone(row) === "notice" && row.text === CLEANUP_EMPTIED_SENTENCE;
}
