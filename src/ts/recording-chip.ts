// The control of one saved recording on a History row: play, download and
// delete, in that order. It paints itself from the player's state for its own
// clip only; every chip on screen is repainted from one state at once.
import { CONFIRM_TIMEOUT_MS } from "./confirm-latch.js";
import type { PlaybackState } from "./clip-player.js";
import { formatBytes } from "./format-bytes.js";
import { CMD_EXPORT_RECORDING } from "./ipc.js";

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
const ICON_PLAY = svg('<path d="M8 5v14l11-7z" fill="currentColor"/>');
const ICON_PAUSE = svg('<path d="M8 5v14M16 5v14"/>');
const ICON_LOADING = svg('<circle cx="12" cy="12" r="8" stroke-dasharray="12 8"/>');
const ICON_SAVE = svg('<path d="M12 4v11"/><path d="m7 10 5 5 5-5"/><path d="M5 20h14"/>');
const ICON_DELETE = svg('<path d="M4 7h16"/><path d="M6 7l1 13h10l1-13"/><path d="M9 7V4h6v3"/>');

export const SAVE_FAILED_TEXT = "That recording could not be saved. Try again.";
export const SAVED_FLASH_MS = 1600;
export const SAVE_FAILED_FLASH_MS = 4000;
export const UNCHECKED_TEXT = "Recording not checked";

export interface ClipView {
  id: string;
  bytes: number;
  duration_ms: number;
}

export interface ChipHandlers {
  play(clipId: string): void;
  download(clipId: string, button: HTMLButtonElement): void;
  remove(clipId: string, chip: HTMLElement): void;
}

function button(doc: Document, cls: string, label: string, icon: string): HTMLButtonElement {
  const b = doc.createElement("button");
  b.type = "button";
  b.className = `recording-btn ${cls}`;
  b.title = label;
  b.setAttribute("aria-label", label);
  const t = doc.createElement("template");
  t.innerHTML = icon;
  b.append(t.content);
  return b;
}

function setIcon(b: HTMLElement, icon: string): void {
  const t = b.ownerDocument.createElement("template");
  t.innerHTML = icon;
  b.querySelector("svg")?.remove();
  b.prepend(t.content);
}

function durationText(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function renderRecordingChip(
  doc: Document,
  clip: ClipView,
  state: PlaybackState,
  handlers: ChipHandlers,
  hasPlayer: boolean,
): HTMLElement {
  const chip = doc.createElement("span");
  chip.className = "recording-chip";
  chip.dataset.clipId = clip.id;
  const play = button(doc, "recording-play", "Play recording", ICON_PLAY);
  play.disabled = !hasPlayer;
  if (!hasPlayer) play.title = "Playback isn't available in this window";
  play.addEventListener("click", () => handlers.play(clip.id));
  const length = doc.createElement("span");
  length.className = "recording-length";
  length.textContent = durationText(clip.duration_ms);
  length.title = formatBytes(clip.bytes);
  const save = button(doc, "recording-save", "Save this recording as a WAV file", ICON_SAVE);
  const saveLabel = doc.createElement("span");
  saveLabel.className = "recording-save-label";
  saveLabel.textContent = "Save";
  save.append(saveLabel);
  save.addEventListener("click", () => handlers.download(clip.id, save));
  const del = button(doc, "recording-delete", "Delete this recording (the text stays)", ICON_DELETE);
  let armed = 0;
  del.addEventListener("click", () => {
    if (armed !== 0) {
      clearTimeout(armed);
      armed = 0;
      handlers.remove(clip.id, chip);
      return;
    }
    del.classList.add("is-armed");
    del.setAttribute("aria-label", "Press again to delete this recording");
    del.title = "Press again to delete this recording. This cannot be undone.";
    armed = setTimeout(() => {
      armed = 0;
      del.classList.remove("is-armed");
      del.setAttribute("aria-label", "Delete this recording (the text stays)");
      del.title = "Delete this recording (the text stays)";
    }, CONFIRM_TIMEOUT_MS) as unknown as number;
  });
  const error = doc.createElement("span");
  error.className = "recording-error";
  error.setAttribute("role", "status");
  error.hidden = true;
  chip.append(play, length, save, del, error);
  paintChip(chip, state, hasPlayer);
  return chip;
}

// The chip of a row that names a clip the listing could not confirm.
export function renderUncheckedChip(doc: Document, note: string): HTMLElement {
  const chip = doc.createElement("span");
  chip.className = "recording-chip recording-unchecked";
  chip.textContent = UNCHECKED_TEXT;
  chip.title = note;
  return chip;
}

export function paintChip(chip: HTMLElement, state: PlaybackState, hasPlayer: boolean): void {
  const mine = state.kind !== "idle" && state.clipId === chip.dataset.clipId ? state : null;
  const play = chip.querySelector<HTMLButtonElement>(".recording-play");
  const error = chip.querySelector<HTMLElement>(".recording-error");
  chip.dataset.playback = mine ? mine.kind : "idle";
  if (play) {
    const playing = mine?.kind === "playing";
    const loading = mine?.kind === "loading";
    setIcon(play, playing ? ICON_PAUSE : loading ? ICON_LOADING : ICON_PLAY);
    const label = playing ? "Pause recording" : loading ? "Loading recording…" : "Play recording";
    play.setAttribute("aria-label", label);
    if (hasPlayer) play.title = label;
    play.setAttribute("aria-pressed", String(playing));
    play.toggleAttribute("aria-busy", loading);
  }
  if (error) {
    error.hidden = mine?.kind !== "error";
    error.textContent = mine?.kind === "error" ? mine.message : "";
  }
}

export const RecordingChips = {
  paintAll(root: ParentNode, state: PlaybackState, hasPlayer: boolean): void {
    for (const chip of root.querySelectorAll<HTMLElement>(".recording-chip[data-clip-id]")) paintChip(chip, state, hasPlayer);
  },
  // Closing the main window only hides it: the sound must stop with it.
  stopWhenWindowCloses(
    onCloseRequested: ((handler: () => void) => Promise<unknown>) | undefined,
    stop: () => void,
  ): void {
    onCloseRequested?.(stop).catch(() => {});
  },
  stopIfNotRendered(root: ParentNode, clipId: string | null, stop: () => void): void {
    if (clipId === null) return;
    for (const chip of root.querySelectorAll<HTMLElement>(".recording-chip[data-clip-id]")) {
      if (chip.dataset.clipId === clipId) return;
    }
    stop();
  },
};

// The Download control: the button is busy while the dialog is open, a save
// flashes "Saved", a cancel shows nothing, a refusal goes to the tooltip.
export async function exportRecording(
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>,
  clipId: string,
  saveButton: HTMLButtonElement,
): Promise<void> {
  const label = saveButton.querySelector<HTMLElement>(".recording-save-label");
  const flash = (text: string, ms: number) => {
    if (!label) return;
    label.textContent = text;
    setTimeout(() => {
      label.textContent = "Save";
    }, ms);
  };
  saveButton.disabled = true;
  try {
    const path = await invoke(CMD_EXPORT_RECORDING, { clipId });
    if (typeof path === "string") flash("Saved", SAVED_FLASH_MS);
  } catch (error) {
    saveButton.title = typeof error === "string" && error.trim() !== "" ? error : SAVE_FAILED_TEXT;
    flash("Couldn't save", SAVE_FAILED_FLASH_MS);
  } finally {
    saveButton.disabled = false;
  }
}
