// The actions row of every actionable notice in the main window: one or two
// fixed-label buttons and a polite status that later reports replace.
export interface NoticeAction {
  label: string;
  run(status: HTMLElement): void;
}

export function renderNoticeActions(doc: Document, actions: readonly NoticeAction[]): HTMLSpanElement {
  const row = doc.createElement("span");
  row.className = "notice-actions";
  const status = doc.createElement("span");
  status.className = "notice-status";
  status.setAttribute("aria-live", "polite");
  for (const action of actions.slice(0, 2)) {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = "notice-action";
    b.textContent = action.label;
    b.addEventListener("click", () => action.run(status));
    row.append(b);
  }
  row.append(status);
  return row;
}

export function renderNotice(target: HTMLElement, text: string, actions: readonly NoticeAction[]): void {
  const doc = target.ownerDocument;
  target.replaceChildren(doc.createTextNode(text), renderNoticeActions(doc, actions));
}
