// The save banner's wiring: the core's two save events, the sentence a
// failure left before this window existed, the in-window not-saved requests
// and the banner's one action.
import {
  CMD_GET_SAVE_BANNER,
  CMD_OPEN_DATA_DIR,
  EV_SETTINGS_SAVE_FAILED,
  EV_SETTINGS_SAVE_OK,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import {
  FALLBACK_SENTENCE,
  NOT_SAVED_EVENT,
  createSaveBannerManager,
  notSavedSentence,
  type SaveBannerManager,
} from "./save-banner-state.js";
import { whenParsed } from "./when-parsed.js";

export const FOLDER_NOT_OPENED = "That folder could not be opened. Its path is at the top of this card.";

interface SaveFailedPayload {
  message?: unknown;
}

type Listen = (event: string, handler: (payload: unknown) => void) => void;

let manager: SaveBannerManager | null = null;

export function saveBanner(): SaveBannerManager | null {
  return manager;
}

// The sentence for a refused write of one of the Settings page's controls.
export function sayNotSaved(keeps: string): void {
  manager?.show(notSavedSentence(keeps));
}

export function wireSaveBanner(doc: Document, invoke: Invoke | undefined, on: Listen): SaveBannerManager {
  const banner = doc.getElementById("settings-save-banner");
  const text = doc.getElementById("settings-save-banner-text");
  const made = createSaveBannerManager(banner, text);

  // Beside the text, once, so a new message does not rebuild it.
  if (banner && text && !banner.querySelector(".notice-actions")) {
    const actions = doc.createElement("div");
    actions.className = "notice-actions";
    const open = doc.createElement("button");
    open.type = "button";
    open.className = "btn btn-secondary";
    open.textContent = "Open the data folder";
    const status = doc.createElement("span");
    status.className = "notice-actions-status";
    status.setAttribute("role", "status");
    open.addEventListener("click", () => {
      status.textContent = "";
      const asked = invoke ? invoke(CMD_OPEN_DATA_DIR) : Promise.reject(new Error("no command interface"));
      asked.catch(() => {
        status.textContent = FOLDER_NOT_OPENED;
        console.error("[main] open_data_dir was refused");
      });
    });
    actions.append(open, status);
    banner.append(actions);
  }

  on(EV_SETTINGS_SAVE_FAILED, (payload) => {
    const message = (payload as SaveFailedPayload | null)?.message;
    const sentence = typeof message === "string" && message !== "" ? message : FALLBACK_SENTENCE;
    made.show(sentence);
    console.error("[settings-save-failed] " + sentence);
  });
  on(EV_SETTINGS_SAVE_OK, () => made.clear());
  doc.defaultView?.addEventListener(NOT_SAVED_EVENT, (event) => {
    const detail = (event as CustomEvent).detail;
    if (typeof detail === "string") made.show(detail);
  });

  if (invoke) {
    invoke(CMD_GET_SAVE_BANNER)
      .then((sentence) => {
        if (typeof sentence === "string" && sentence !== "") made.show(sentence);
      })
      .catch(() => console.error("[main] get_save_banner was refused"));
  }
  return made;
}

let initialised = false;

export function initSaveBanner(): void {
  if (initialised) return;
  initialised = true;
  manager = wireSaveBanner(document, commands(), listen);
}

whenParsed(initSaveBanner);
