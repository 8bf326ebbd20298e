// The banner that says a settings change did not reach the disk. It stands
// above every page of the main window; what it shows and the last failure a
// setter reported are cleared together, so the two never disagree.

export const NOT_SAVED_EVENT = "zidivar-setting-not-saved";
export const FALLBACK_SENTENCE = "That change was not saved.";

export interface SaveBannerManager {
  show(message: string): void;
  setSettingNotSaved(message: string | null): void;
  getSettingNotSaved(): string | null;
  clear(): void;
}

export function createSaveBannerManager(banner: HTMLElement | null, text: HTMLElement | null): SaveBannerManager {
  let notSaved: string | null = null;
  return {
    show(message) {
      if (!banner || !text) return;
      text.textContent = message;
      banner.hidden = false;
    },
    setSettingNotSaved(message) {
      notSaved = message;
    },
    getSettingNotSaved() {
      return notSaved;
    },
    clear() {
      if (banner) banner.hidden = true;
      if (text) text.textContent = "";
      notSaved = null;
    },
  };
}

// `keeps` is written at the call site ("the sounds setting is unchanged");
// the caught error itself is never shown.
export function notSavedSentence(keeps: string): string {
  return `That change was not saved, so ${keeps}. Try again, or restart ZidiVar if it keeps happening.`;
}

// For controls wired outside the banner's own script.
export function announceNotSaved(keeps: string, target: EventTarget = window): void {
  target.dispatchEvent(new CustomEvent(NOT_SAVED_EVENT, { detail: notSavedSentence(keeps) }));
}
