// The Help popover at the foot of the sidebar: topics of the built-in guide,
// the support address, and the full guide.
import { CMD_COPY_TO_CLIPBOARD, CMD_OPEN_HELP, commands } from "./ipc.js";
import { whenParsed } from "./when-parsed.js";

export const COPIED_LINGER_MS = 1600;

let initialised = false;

export function initHelpMenu(): void {
  if (initialised) return;
  initialised = true;
  const trigger = document.getElementById("help-trigger");
  const popover = document.getElementById("help-popover");
  if (!trigger || !popover) return;

  const setOpen = (open: boolean) => {
    popover.hidden = !open;
    trigger.setAttribute("aria-expanded", String(open));
  };
  const isOpen = () => !popover.hidden;

  trigger.addEventListener("click", (event) => {
    const opening = !isOpen();
    setOpen(opening);
    if (opening && event.detail === 0) popover.querySelector<HTMLElement>(".help-entry")?.focus();
  });

  document.addEventListener("click", (event) => {
    if (!isOpen()) return;
    const target = event.target as Node | null;
    if (target && (trigger.contains(target) || popover.contains(target))) return;
    setOpen(false);
  });

  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !isOpen()) return;
    event.stopPropagation();
    setOpen(false);
    trigger.focus();
  });

  const openHelp = (topic: string | null) => {
    const invoke = commands();
    const asked = invoke ? invoke(CMD_OPEN_HELP, { topic }) : Promise.reject(new Error("no command interface"));
    asked.catch(() => console.error("[help-menu] could not open help"));
  };

  let lingerTimer: ReturnType<typeof setTimeout> | undefined;
  popover.addEventListener("click", (event) => {
    const entry = (event.target as Element | null)?.closest<HTMLElement>(".help-entry");
    if (!entry || !popover.contains(entry)) return;
    const address = entry.getAttribute("data-help-copy");
    if (address !== null) {
      event.preventDefault();
      const hint = document.getElementById("help-copy-email-hint");
      const say = (text: string) => {
        if (!hint) return;
        hint.textContent = text;
        if (lingerTimer !== undefined) clearTimeout(lingerTimer);
        lingerTimer = setTimeout(() => {
          hint.textContent = address;
          lingerTimer = undefined;
        }, COPIED_LINGER_MS);
      };
      const invoke = commands();
      const copied = invoke ? invoke(CMD_COPY_TO_CLIPBOARD, { text: address }) : Promise.reject(new Error("none"));
      copied.then(
        () => say("Copied"),
        () => {
          console.error("[help-menu] clipboard write failed");
          say("Couldn't copy — the address is above");
        },
      );
      return;
    }
    if (entry.tagName === "A") {
      setOpen(false);
      return;
    }
    openHelp(entry.getAttribute("data-help-topic"));
    setOpen(false);
  });

  setOpen(false);
}

whenParsed(initHelpMenu);
