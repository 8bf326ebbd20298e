// The overlay's rules for the live caption: which caption it holds when an
// event arrives, and what it may show for the pill's session and phase. Only
// the overlay listens for captions; nothing here logs, stores or copies one.
import type { CaptionSlot, CaptionView, SessionPhase } from "./overlay.js";

// A bound of the overlay's own against a malformed event, in UTF-16 code units.
export const CAPTION_DRAW_MAX = 200;

export interface HeldCaption {
  sessionId: number;
  revision: number;
  text: string;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function newerCaption(held: HeldCaption | null, incoming: unknown): HeldCaption | null {
  if (typeof incoming !== "object" || incoming === null) return held;
  const p = incoming as Record<string, unknown>;
  if (!isNumber(p.sessionId) || !isNumber(p.revision) || typeof p.text !== "string") return held;
  const text = p.text.length > CAPTION_DRAW_MAX ? p.text.slice(p.text.length - CAPTION_DRAW_MAX) : p.text;
  const next: HeldCaption = { sessionId: p.sessionId, revision: p.revision, text };
  if (held === null || next.sessionId > held.sessionId) return next;
  if (next.sessionId < held.sessionId) return held;
  return next.revision > held.revision ? next : held;
}

const OPEN_PHASES: ReadonlySet<SessionPhase> = new Set<SessionPhase>(["listening", "holding"]);

export function captionToShow(shownSession: number | null, phase: SessionPhase | null, held: HeldCaption | null): string {
  if (held === null || shownSession === null || shownSession !== held.sessionId) return "";
  if (phase === null || !OPEN_PHASES.has(phase)) return "";
  return held.text;
}

// The slot the overlay page draws the caption through.
export function liveCaptionSlot(): CaptionSlot {
  let held: HeldCaption | null = null;
  return {
    receive(payload: unknown) {
      held = newerCaption(held, payload);
    },
    redraw(view: CaptionView, caption: HTMLElement, text: HTMLElement) {
      const shown = captionToShow(view.session, view.phase, held);
      if (text.textContent !== shown) text.textContent = shown;
      caption.dataset.on = shown === "" ? "false" : "true";
    },
  };
}
