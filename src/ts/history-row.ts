// A dictation is a transcription row that was heard; error rows and rows
// with nothing heard are not counted as dictations anywhere.
export function isDictation(row: { type?: unknown; unheard?: unknown }): boolean {
  return row.type === "transcription" && row.unheard !== true;
}
