// How tall the recovery window must be for its card: measured with the
// card's vertical constraint released for one synchronous read, so no frame
// is ever painted at another size.

export interface Measurable {
  scrollHeight: number;
  offsetHeight: number;
  clientHeight: number;
}

// The card's content plus its borders, which scrollHeight leaves out.
export function windowHeightFor(card: Measurable): number {
  return card.scrollHeight + Math.max(0, card.offsetHeight - card.clientHeight);
}

export function measureNatural(card: HTMLElement): number {
  card.setAttribute("data-measure-natural", "");
  try {
    return windowHeightFor(card);
  } finally {
    card.removeAttribute("data-measure-natural");
  }
}

export type FrameScheduler = (callback: () => void) => void;

// After two frames (the card laid out and painted once), the height is sent;
// heights of 0 or less are not.
export function reportHeight(card: HTMLElement, send: (height: number) => void, frame: FrameScheduler): void {
  frame(() =>
    frame(() => {
      const height = measureNatural(card);
      if (height > 0) send(height);
    }),
  );
}
