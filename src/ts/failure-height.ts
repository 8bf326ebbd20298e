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

// Runs a callback once the words can be measured as they will be drawn: in
// the page, once its fonts have loaded.
export type WhenSettled = (callback: () => void) => void;

// The window stays unmapped until this report arrives, and a window that is
// not on screen draws no frames: the height is measured once the fonts are in,
// not after a frame. Heights of 0 or less are not sent.
export function reportHeight(card: HTMLElement, send: (height: number) => void, settled: WhenSettled): void {
  // A first read lays the words out, which starts loading the faces they use.
  measureNatural(card);
  settled(() => {
    const height = measureNatural(card);
    if (height > 0) send(height);
  });
}

// The page's fonts as they are when the words are laid out.
export function fontsSettled(doc: Document): WhenSettled {
  return (callback) => {
    const fonts = (doc as Document & { fonts?: { ready: Promise<unknown> } }).fonts;
    if (!fonts) return callback();
    fonts.ready.then(callback, callback);
  };
}
