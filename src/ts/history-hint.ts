// Where transcripts are kept, and every sentence that depends on it: the
// settings card's state, the hint under the list and its warnings.
import { renderNoticeActions } from "./notice.js";

export type Retention = "asking" | "unknown" | "on" | "off";

export interface HistoryHintOutcome {
  file_not_removed?: string | null;
  setting_not_saved?: string | null;
  entry_not_deleted?: string | null;
  name_not_saved?: string | null;
  recording_not_deleted?: string | null;
}

export interface HistoryPanelView {
  group: "on" | "off" | "unknown";
  toggleChecked: boolean;
  toggleDisabled: boolean;
  toggleIndeterminate: boolean;
  retentionNoteHidden: boolean;
  retentionNoteText: string;
  inMemoryNoteHidden: boolean;
  warnings: string[];
}

export const ROW_ACTIONS_SENTENCE = "Each row has a copy button, and a bin that removes just that one.";
export const LEFT_ON_DISK_UNSPECIFIED = "ZidiVar could not confirm it was removed";

export function hintWarnings(state: Retention, o: HistoryHintOutcome): string[] {
  const out: string[] = [];
  if (o.file_not_removed) {
    let s = `Your transcripts are still on disk (${o.file_not_removed}).`;
    if (state === "on") s += " Clearing again may work; turning history off deletes the file outright.";
    else if (state === "off") s += " ZidiVar will try again next time it starts.";
    out.push(s);
  }
  if (o.setting_not_saved)
    out.push(`This setting could not be saved (${o.setting_not_saved}) — it applies now but reverts when ZidiVar restarts.`);
  if (o.entry_not_deleted)
    out.push(`That entry was not deleted (${o.entry_not_deleted}) — it is still in the list. Try again, or use Clear all.`);
  if (o.name_not_saved) out.push(o.name_not_saved);
  if (o.recording_not_deleted)
    out.push(`That recording is still on disk (${o.recording_not_deleted}) — the transcription was not touched. Try deleting it again.`);
  return out;
}

export function historyPanelView(state: Retention, outcome: HistoryHintOutcome): HistoryPanelView {
  const known = state === "on" || state === "off";
  return {
    group: known ? state : "unknown",
    toggleChecked: state === "on",
    toggleDisabled: !known,
    toggleIndeterminate: !known,
    retentionNoteHidden: known,
    retentionNoteText:
      state === "asking"
        ? "Checking whether your history is being saved…"
        : state === "unknown"
          ? "Couldn't determine whether your history is being saved. Reopen this window to try again."
          : "",
    inMemoryNoteHidden: state !== "off",
    warnings: hintWarnings(state, outcome),
  };
}

export function storageSummaryText(state: Retention): string {
  switch (state) {
    case "on":
      return "Text saved to disk";
    case "off":
      return "Text in memory only";
    case "asking":
      return "Checking where text is kept";
    default:
      return "Where text is kept: unknown";
  }
}

// A deletion's reply: null means gone; any text, even an empty one, means
// something survived.
export function reportedLeftOnDisk(reply: unknown): string | null {
  if (reply === null || reply === undefined) return null;
  if (typeof reply === "string" && reply !== "") return reply;
  return LEFT_ON_DISK_UNSPECIFIED;
}

export interface HintHooks {
  path: string | null;
  reveal(status: HTMLElement): void;
  clearAll(status: HTMLElement): void;
}

// Rebuilt whole each time; every sentence is text, and "Clear all" is emphasised.
export function renderHistoryHint(el: HTMLElement, state: Retention, outcome: HistoryHintOutcome, hooks: HintHooks): void {
  const doc = el.ownerDocument;
  el.replaceChildren();
  const text = (s: string) => el.append(doc.createTextNode(s));
  const clearAll = () => {
    const b = doc.createElement("b");
    b.textContent = "Clear all";
    el.append(b);
  };
  if (state === "on") {
    text("Saved to ");
    const reveal = doc.createElement("button");
    reveal.type = "button";
    reveal.className = "linklike history-file-path";
    reveal.title = "Show this file in your file manager";
    reveal.setAttribute("aria-label", "Show history.json in your file manager");
    const code = doc.createElement("code");
    code.textContent = hooks.path ?? "history.json";
    reveal.append(code);
    el.append(reveal);
    text(" — on this device only, never uploaded, and plain text. " + ROW_ACTIONS_SENTENCE + " ");
    clearAll();
    text(" wipes both memory and disk.");
    const status = doc.createElement("span");
    status.className = "history-reveal-status";
    status.setAttribute("aria-live", "polite");
    el.append(status);
    reveal.addEventListener("click", () => hooks.reveal(status));
  } else if (state === "off") {
    text("In-memory only — history clears when ZidiVar quits. " + ROW_ACTIONS_SENTENCE + " ");
    clearAll();
    text(" empties the list now.");
  } else {
    text(ROW_ACTIONS_SENTENCE + " ");
    clearAll();
    text(" removes every entry.");
  }
  const warnings = hintWarnings(state, outcome);
  if (warnings.length === 0) return;
  const w = doc.createElement("p");
  w.className = "history-hint-warnings";
  const strong = doc.createElement("strong");
  strong.textContent = warnings.join(" ");
  w.append(strong, doc.createTextNode(" "));
  w.append(renderNoticeActions(doc, [{ label: "Clear all", run: hooks.clearAll }]));
  el.append(w);
}
