// The away line of the notes window: the words appear only while another
// window has the keyboard and a dictation runs, since its text goes there.
import type { DictationState } from "./ipc.js";

export const AWAY_SENTENCE =
  "You're dictating into another window. To dictate here, finish this one, then click in the note.";

export function awayLine(windowFocused: boolean, state: DictationState | null): string {
  return !windowFocused && state !== null && state !== "idle" ? AWAY_SENTENCE : "";
}

export function paintAway(element: HTMLElement, windowFocused: boolean, state: DictationState | null): void {
  const words = awayLine(windowFocused, state);
  element.textContent = words;
  element.hidden = words === "";
}
