// The title bar of a frameless window: minimise, maximise, close, and in the
// notes window the mark that brings the main window forward. Dragging and the
// double-click are the shell's, through the drag-region attribute.
import { CMD_OPEN_MAIN_WINDOW, commands, shell, type ShellWindow } from "./ipc.js";
import { whenParsed } from "./when-parsed.js";

export function isMacPlatform(platform: string): boolean {
  return platform.toLowerCase().includes("mac");
}

function rereadMaximized(win: ShellWindow): void {
  if (typeof win.isMaximized !== "function") return;
  win
    .isMaximized()
    .then((maximized) => document.body.classList.toggle("is-maximized", maximized === true))
    .catch(() => {});
}

let initialised = false;

export function initWindowChrome(): void {
  if (initialised) return;
  initialised = true;
  const minimize = document.getElementById("titlebar-minimize");
  const maximize = document.getElementById("titlebar-maximize");
  const close = document.getElementById("titlebar-close");

  if (isMacPlatform(navigator.platform ?? "")) {
    document.body.classList.add("is-macos");
    const controls = close?.parentElement;
    for (const button of [close, minimize, maximize]) if (button && controls) controls.append(button);
    if (maximize) {
      maximize.setAttribute("aria-label", "Zoom");
      maximize.title = "Zoom";
    }
  }

  const windows = shell()?.window;
  if (!windows || typeof windows.getCurrentWindow !== "function") return;
  const win = windows.getCurrentWindow();

  minimize?.addEventListener("click", () => void win.minimize().catch(() => {}));
  maximize?.addEventListener("click", () => {
    win
      .toggleMaximize()
      .then(() => rereadMaximized(win))
      .catch(() => {});
  });
  close?.addEventListener("click", () => void win.close().catch(() => {}));

  document.getElementById("titlebar-home")?.addEventListener("click", () => {
    const invoke = commands();
    const asked = invoke ? invoke(CMD_OPEN_MAIN_WINDOW) : Promise.reject(new Error("no command interface"));
    asked.catch(() => console.error("[window-chrome] open_main_window was refused"));
  });

  rereadMaximized(win);
  if (typeof win.onResized === "function") win.onResized(() => rereadMaximized(win)).catch(() => {});
}

whenParsed(initWindowChrome);
