// A status text with a "sticky" warning that ordinary writes may check for.
export interface StatusLine {
  set(text: string): void;
  setSticky(text: string): void;
  clearSticky(): void;
  hasSticky(): boolean;
}

export function createStatusLine(element: HTMLElement): StatusLine {
  let sticky: string | null = null;
  return {
    set(text) {
      sticky = null;
      // The same words again (each key of a burst says "Saving…") change nothing on screen.
      if (element.textContent !== text) element.textContent = text;
    },
    setSticky(text) {
      sticky = text;
      element.textContent = text;
    },
    clearSticky() {
      sticky = null;
    },
    hasSticky() {
      return sticky !== null;
    },
  };
}
