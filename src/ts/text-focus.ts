// Tells the core whether typed text would land in a text field of the main
// window, so a dictation can reach this window's own fields while the rest
// of it refuses typed text. Failed reports are dropped: the next focus
// change speaks again.
import { CMD_SET_MAIN_WINDOW_TEXT_FOCUS, commands, type Invoke } from "./ipc.js";
import { whenParsed } from "./when-parsed.js";

const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "email", "password", "tel", "number"]);

export function isTextElement(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  const editable = el.getAttribute("contenteditable");
  if (editable === "" || editable === "true" || editable === "plaintext-only") return true;
  if (el.tagName === "TEXTAREA") return true;
  if (el.tagName !== "INPUT") return false;
  const type = (el.getAttribute("type") ?? "text").toLowerCase();
  return TEXT_INPUT_TYPES.has(type);
}

// True when the element lies inside one of the pages but not in the one
// being shown next: the page switch blurs it so its focus-out is reported.
export function focusLeavesWithPage(el: Element | null, pages: readonly Element[], incoming: Element | null): boolean {
  if (!el) return false;
  const inPage = pages.some((page) => page.contains(el));
  return inPage && !(incoming && incoming.contains(el));
}

export function wireTextFocus(doc: Document, invoke: Invoke | undefined): void {
  if (!invoke) return;
  const report = (focused: boolean) => {
    invoke(CMD_SET_MAIN_WINDOW_TEXT_FOCUS, { focused }).catch(() => {});
  };
  doc.addEventListener("focusin", (event) => report(isTextElement(event.target as Element | null)));
  doc.addEventListener("focusout", (event) => {
    if (isTextElement(event.target as Element | null)) report(false);
  });
  doc.defaultView?.addEventListener("focus", () => report(isTextElement(doc.activeElement)));
}

let initialised = false;

export function initTextFocus(): void {
  if (initialised) return;
  initialised = true;
  wireTextFocus(document, commands());
}

whenParsed(initTextFocus);
