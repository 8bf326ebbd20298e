// The theme choice (System, Light, Dark): stored in local storage, applied to
// the root element, and followed live while the choice is System. The rule
// for reading the stored choice is the same as theme-init's.
import { whenParsed } from "./when-parsed.js";

export const THEME_KEY = "zemo-theme";
export type ThemeChoice = "system" | "light" | "dark";
const CHOICES: readonly string[] = ["system", "light", "dark"];
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function storedChoice(): ThemeChoice {
  try {
    const value = localStorage.getItem(THEME_KEY);
    if (value !== null && CHOICES.includes(value)) return value as ThemeChoice;
  } catch {
    // Unreadable storage means System.
  }
  return "system";
}

function systemIsDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function applyTheme(choice: ThemeChoice): void {
  const dark = choice === "dark" || (choice === "system" && systemIsDark());
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
}

function markButtons(buttons: HTMLElement[], choice: ThemeChoice): void {
  for (const button of buttons) {
    const on = button.dataset.themeChoice === choice;
    button.classList.toggle("active", on);
    button.setAttribute("aria-checked", String(on));
  }
}

let initialised = false;

export function initThemeUI(): void {
  if (initialised) return;
  initialised = true;
  const buttons = Array.from(document.querySelectorAll<HTMLElement>("[data-theme-choice]"));
  const choice = storedChoice();
  applyTheme(choice);
  markButtons(buttons, choice);
  for (const button of buttons) {
    button.addEventListener("click", () => {
      const picked = button.dataset.themeChoice ?? "";
      if (!CHOICES.includes(picked)) return;
      try {
        localStorage.setItem(THEME_KEY, picked);
      } catch {
        // The choice still applies to this page.
      }
      applyTheme(picked as ThemeChoice);
      markButtons(buttons, picked as ThemeChoice);
    });
  }
  let query: MediaQueryList | null = null;
  try {
    query = window.matchMedia(DARK_QUERY);
  } catch {
    query = null;
  }
  const follow = () => {
    if (storedChoice() === "system") applyTheme("system");
  };
  if (query) {
    if (typeof query.addEventListener === "function") query.addEventListener("change", follow);
    else query.addListener?.(follow);
  }
}

whenParsed(initThemeUI);
