// The in-window signal raised after every attempt to change the dictation
// shortcut, accepted or refused; listeners re-read the settings.
const listeners: Array<() => void> = [];

export function onShortcutChanged(listener: () => void): void {
  listeners.push(listener);
}

export function shortcutChanged(): void {
  for (const listener of listeners) {
    try {
      listener();
    } catch {
      console.error("[shortcut-sync] a listener failed");
    }
  }
}
