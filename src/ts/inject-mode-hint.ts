// The explanation under the Settings page's injection method. The markup
// carries the paste text word for word, so the page is right before this runs.

export const INJECT_MODE_HINTS = {
  type: "Types your words and never touches the clipboard. In many apps it sends one character at a time, so a dictation of several paragraphs can take a minute to finish appearing.",
  paste:
    "Lands any length at once. ZidiVar puts your words on the clipboard, presses Ctrl+V, and puts your previous clipboard text back once the app has taken them, or two seconds after the last paste if nothing does. A copy you make in the meantime is kept. An image or a file selection can't be saved, so a dictation replaces it — History says when. Clipboard managers that honour the password-manager hint skip your words; others may still record them.",
} as const;

// A switch, never an index into the table: a word such as "toString" finds nothing.
export function injectModeHint(value: string): string | null {
  switch (value) {
    case "type":
      return INJECT_MODE_HINTS.type;
    case "paste":
      return INJECT_MODE_HINTS.paste;
    default:
      return null;
  }
}

// Hidden exactly when there is nothing to say, and shown again when there is.
export function paintInjectModeHint(value: string, element: HTMLElement): void {
  const hint = injectModeHint(value);
  element.textContent = hint ?? "";
  element.hidden = hint === null;
}
