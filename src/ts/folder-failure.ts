// The line under a folder button after the folder could not be opened: it
// offers to copy the folder's location, read at the moment of the copy so a
// folder changed in between is not copied stale. It answers one press.
import { copyText } from "./clipboard.js";

export const COPIED = "Copied";
export const NOT_COPIED = "Couldn’t copy";

export function folderFailureSentence(which: string, known: boolean): string {
  return known
    ? `Couldn’t open ${which}. You can copy its location and paste it into your file manager.`
    : `Couldn’t open ${which}. It may have been moved, or its drive may be offline.`;
}

export interface FolderFailureLine {
  show(): void;
  clear(): void;
}

export function folderFailureLine(
  line: HTMLElement,
  which: string,
  location: () => string | null,
  copy: (text: string) => Promise<void> = copyText,
): FolderFailureLine {
  const doc = line.ownerDocument;
  return {
    show() {
      const known = location() !== null;
      line.replaceChildren(doc.createTextNode(folderFailureSentence(which, known)));
      if (known) {
        const button = doc.createElement("button");
        button.type = "button";
        button.className = "linklike";
        button.textContent = "Copy location";
        const said = doc.createElement("span");
        said.className = "folder-failure-said";
        said.setAttribute("role", "status");
        button.addEventListener("click", () => {
          const now = location();
          const copied = now === null ? Promise.reject(new Error("unknown")) : copy(now);
          copied.then(
            () => (said.textContent = COPIED),
            () => (said.textContent = NOT_COPIED),
          );
        });
        line.append(doc.createTextNode(" "), button, doc.createTextNode(" "), said);
      }
      line.hidden = false;
    },
    clear() {
      line.replaceChildren();
      line.hidden = true;
    },
  };
}
