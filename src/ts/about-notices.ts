// The open-source notices list of the About page, drawn as plain text.
import type { OpenSourceNotice } from "./ipc.js";

export function renderNotices(list: HTMLElement, rows: OpenSourceNotice[]): void {
  const doc = list.ownerDocument;
  list.replaceChildren();
  for (const row of rows) {
    const item = doc.createElement("li");
    const name = doc.createElement("span");
    name.className = "notice-name";
    name.textContent = row.name;
    if (row.by !== "") {
      const by = doc.createElement("span");
      by.className = "notice-by";
      by.textContent = row.by;
      name.append(" ", by);
    }
    const licences = doc.createElement("span");
    licences.className = "notice-licences";
    licences.textContent = row.licences.join(", ");
    item.append(name, licences);
    list.append(item);
  }
}
