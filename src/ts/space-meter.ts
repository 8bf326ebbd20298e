// History's "Space used by History" meter: what the recordings and the
// transcripts take on disk, side by side. It is drawn only from an answer
// that knows the store; a figure that could not be read is said to be
// unknown, and the bar is split only when both halves are known.
import { formatBytes } from "./format-bytes.js";
import type { RecordingsUsage } from "./recordings-usage-text.js";

export interface SpaceMeter {
  // Recordings plus transcripts; only a floor while the transcripts are unknown.
  total: number;
  recordings: { bytes: number; count: number; dictations: number };
  transcripts: number | null;
  // The recordings' part of the bar, 0 to 1; none when it cannot be drawn true.
  recordingsShare: number | null;
}

export function spaceMeter(answer: RecordingsUsage | null): SpaceMeter | null {
  if (!answer || answer.usage === null) return null;
  const recordings = { ...answer.usage };
  const transcripts = answer.transcripts ? answer.transcripts.bytes : null;
  const total = recordings.bytes + (transcripts ?? 0);
  const recordingsShare = transcripts === null || total === 0 ? null : recordings.bytes / total;
  return { total, recordings, transcripts, recordingsShare };
}

export interface SpaceMeterText {
  total: string;
  recordings: string;
  transcripts: string;
}

export function spaceMeterText(meter: SpaceMeter): SpaceMeterText {
  const { count, dictations, bytes } = meter.recordings;
  return {
    total: meter.transcripts === null ? `at least ${formatBytes(meter.total)}` : formatBytes(meter.total),
    recordings:
      count === 0 ? "Recordings: none" : `Recordings: ${dictations} dictation${dictations === 1 ? "" : "s"}, ${formatBytes(bytes)}`,
    transcripts: meter.transcripts === null ? "Transcripts: size unknown" : `Transcripts: ${formatBytes(meter.transcripts)}`,
  };
}

// Fills the meter's parts from one answer, or hides the whole meter; answers
// whether it is shown.
export function paintSpaceMeter(root: HTMLElement | null, meter: SpaceMeter | null): boolean {
  if (!root) return false;
  if (!meter) {
    root.hidden = true;
    return false;
  }
  const text = spaceMeterText(meter);
  const part = (name: string) => root.querySelector<HTMLElement>(`[data-meter="${name}"]`);
  const total = part("total");
  if (total) total.textContent = text.total;
  const recordings = part("recordings");
  if (recordings) recordings.textContent = text.recordings;
  const transcripts = part("transcripts");
  if (transcripts) transcripts.textContent = text.transcripts;
  const bar = part("bar");
  if (bar) {
    bar.classList.toggle("is-unsplit", meter.recordingsShare === null);
    bar.style.setProperty("--recordings-share", `${((meter.recordingsShare ?? 0) * 100).toFixed(2)}%`);
  }
  root.hidden = false;
  return true;
}
