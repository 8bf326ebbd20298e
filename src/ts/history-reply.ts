// The one reply line History's prompt and note actions show, under the thing
// pressed. A repaint of the list puts it back under its row; a success line
// closes itself after REPLY_MS if it is still the one shown.
export const REPLY_MS = 7000;

export type ReplyPart = string | { bold: string } | { link: string; act: () => void };

export interface ReplySpec {
  // The element the reply goes under: a row's id, or "group:" and the group's oldest row's id, or "bar".
  anchor: string;
  parts: ReplyPart[];
  failure: boolean;
  button: HTMLElement | null;
  // For "bar": the bar's result place the reply goes into.
  into?: HTMLElement;
}

interface Shown extends ReplySpec {
  node: HTMLElement;
  timer: ReturnType<typeof setTimeout> | null;
}

export function anchorOf(list: ParentNode, anchor: string): HTMLElement | null {
  for (const el of list.querySelectorAll<HTMLElement>("[data-reply-anchor]")) if (el.dataset.replyAnchor === anchor) return el;
  return null;
}

export class HistoryReplies {
  private shown: Shown | null = null;

  constructor(private readonly list: () => HTMLElement | null) {}

  show(spec: ReplySpec): void {
    this.close(false);
    const list = spec.into ?? this.list();
    if (!list) return;
    const doc = list.ownerDocument;
    const node: HTMLElement = doc.createElement(!spec.into && (list.tagName === "UL" || list.tagName === "OL") ? "li" : "div");
    node.className = `history-reply ${spec.failure ? "is-failure" : "is-success"}`;
    node.setAttribute("role", spec.failure ? "alert" : "status");
    node.tabIndex = -1;
    for (const part of spec.parts) {
      if (typeof part === "string") node.append(part);
      else if ("bold" in part) {
        const b = doc.createElement("b");
        b.textContent = part.bold;
        node.append(b);
      } else {
        const a = doc.createElement("button");
        a.type = "button";
        a.className = "linklike";
        a.textContent = part.link;
        a.addEventListener("click", part.act);
        node.append(a);
      }
    }
    node.addEventListener("keydown", (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      this.close(true);
    });
    const shown: Shown = { ...spec, node, timer: null };
    if (!spec.failure) shown.timer = setTimeout(() => this.shown === shown && this.close(false), REPLY_MS);
    this.shown = shown;
    spec.button?.setAttribute("aria-expanded", "true");
    // The bar has one result place: the newest press's answer takes it whole.
    if (spec.into) spec.into.replaceChildren(node);
    else this.place();
  }

  // After a repaint: the open reply goes back under its row.
  place(): void {
    const shown = this.shown;
    const list = this.list();
    if (!shown || !list) return;
    if (shown.anchor === "bar") {
      // The bar keeps its result place across repaints, so a reply gone from
      // it was replaced by a later answer there and is not brought back.
      if (shown.node.parentElement !== shown.into) this.close(false);
      return;
    }
    const anchor = anchorOf(list, shown.anchor);
    if (anchor) anchor.after(shown.node);
    else shown.node.remove();
    // The button was drawn again: the new one shows that its reply is open.
    const button = anchor?.querySelector<HTMLElement>(`[data-reply-button="${shown.button?.dataset.replyButton ?? ""}"]`);
    if (button && button !== shown.button) {
      shown.button = button;
      button.setAttribute("aria-expanded", "true");
    }
  }

  close(returnFocus: boolean): void {
    const shown = this.shown;
    if (!shown) return;
    this.shown = null;
    if (shown.timer) clearTimeout(shown.timer);
    shown.node.remove();
    shown.button?.setAttribute("aria-expanded", "false");
    if (returnFocus) shown.button?.focus();
  }

  text(): string | null {
    return this.shown?.node.textContent ?? null;
  }
}
