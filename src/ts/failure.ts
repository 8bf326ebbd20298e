// The recovery window's page: it paints the card the core sends, reports the
// height the card needs and forwards the user's presses. It never holds the
// words themselves: "Copy the text" sends the row and the core copies.
import { commands, listen, type Invoke } from "./ipc.js";
import {
  CMD_COPY_NOTICE_TEXT,
  CMD_DISMISS_FAILURE_WINDOW,
  CMD_GET_FAILURE_CARD,
  CMD_RESIZE_FAILURE_WINDOW,
  CMD_SHOW_NOTICE_ROW,
  EV_FAILURE_CARD,
} from "./failure-names.js";
import { fontsSettled, reportHeight, type WhenSettled } from "./failure-height.js";

export interface FailureCard {
  headline: string;
  detail: string | null;
  fault: boolean;
  row: string;
}

export const COPY_FAILED_TEXT = "Couldn't copy those words.";
export const SHOW_FAILED_TEXT = "Couldn't open History.";

export function asCard(value: unknown): FailureCard | null {
  if (!value || typeof value !== "object") return null;
  const c = value as Partial<FailureCard>;
  if (typeof c.headline !== "string" || typeof c.row !== "string" || typeof c.fault !== "boolean") return null;
  return { headline: c.headline, detail: typeof c.detail === "string" ? c.detail : null, fault: c.fault, row: c.row };
}

export class FailurePage {
  private row: string | null = null;
  private readonly card: HTMLElement;
  private readonly headline: HTMLElement;
  private readonly detail: HTMLElement;
  private readonly copyButton: HTMLButtonElement;
  private readonly showButton: HTMLButtonElement;
  private readonly say: HTMLElement;

  constructor(
    doc: Document,
    private readonly invoke: Invoke,
    private readonly settled: WhenSettled,
  ) {
    const get = (id: string) => doc.getElementById(id) as HTMLElement;
    this.card = get("card");
    this.headline = get("headline");
    this.detail = get("detail");
    this.copyButton = get("copy") as HTMLButtonElement;
    this.showButton = get("show") as HTMLButtonElement;
    this.say = get("say");
    this.copyButton.addEventListener("click", () => this.copy());
    this.showButton.addEventListener("click", () => this.show());
    get("dismiss").addEventListener("click", () => this.dismiss());
    doc.addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        this.dismiss();
      }
    });
  }

  paint(card: FailureCard | null): void {
    if (!card) {
      this.row = null;
      this.card.removeAttribute("data-fault");
      this.card.hidden = true;
      return;
    }
    this.row = card.row;
    this.headline.textContent = card.headline;
    this.detail.textContent = card.detail ?? "";
    this.card.dataset.fault = card.fault ? "true" : "false";
    this.card.hidden = false;
    this.say.hidden = true;
    this.say.textContent = "";
    this.setEnabled(true);
    this.reportHeight();
    this.copyButton.focus();
  }

  copy(): void {
    const row = this.row;
    if (row === null) return;
    this.setEnabled(false);
    // On success the core clears the notice, and that hides the window.
    this.invoke(CMD_COPY_NOTICE_TEXT, { row }).catch((why: unknown) => {
      this.setEnabled(true);
      this.tell(typeof why === "string" ? why : COPY_FAILED_TEXT);
    });
  }

  show(): void {
    const row = this.row;
    if (row === null) return;
    this.setEnabled(false);
    this.invoke(CMD_SHOW_NOTICE_ROW, { row }).catch(() => {
      this.setEnabled(true);
      this.tell(SHOW_FAILED_TEXT);
    });
  }

  dismiss(): void {
    this.invoke(CMD_DISMISS_FAILURE_WINDOW).catch(() => {});
  }

  private tell(text: string): void {
    this.say.textContent = text;
    this.say.hidden = false;
    this.reportHeight();
  }

  private setEnabled(enabled: boolean): void {
    this.copyButton.disabled = !enabled;
    this.showButton.disabled = !enabled;
  }

  private reportHeight(): void {
    reportHeight(
      this.card,
      // The row of the words measured, which the core waits for before it shows them.
      (height) => {
        this.invoke(CMD_RESIZE_FAILURE_WINDOW, { height, row: this.row }).catch(() => {});
      },
      this.settled,
    );
  }
}

// The page as the window loads it: the card asked for at once, and every card the core sends.
export function startFailurePage(doc: Document, invoke: Invoke, settled: WhenSettled): FailurePage {
  const page = new FailurePage(doc, invoke, settled);
  invoke(CMD_GET_FAILURE_CARD)
    .then((reply) => page.paint(asCard(reply)))
    .catch(() => {});
  listen<unknown>(EV_FAILURE_CARD, (payload) => page.paint(asCard(payload)));
  return page;
}

const invoke = commands();
if (invoke && typeof document !== "undefined" && document.getElementById("card")) {
  startFailurePage(document, invoke, fontsSettled(document));
}
