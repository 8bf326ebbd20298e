// The prompt and note buttons of History's rows and grouped dictations, and
// the one reply line they share. History's own page calls in here; the
// select-mode bar uses the same presses through `history-ai` and
// `history-save-note`.
import { pressPrompt, offersPrompt, type PromptRow } from "./history-ai.js";
import { HistoryReplies } from "./history-reply.js";
import { SaveNoteActions } from "./history-save-note.js";
import { ICON_NOTE, ICON_PROMPT, ICON_SAVED, iconNode } from "./history-icons.js";

export { ICON_NOTE, ICON_PROMPT, ICON_SAVED };
const ICONS = { note: ICON_NOTE, check: ICON_SAVED };

export interface ActionRow extends PromptRow {
  text: string;
}

let replies: HistoryReplies | null = null;
let notes: SaveNoteActions | null = null;

function parts(doc: Document): { replies: HistoryReplies; notes: SaveNoteActions } {
  if (!replies || !notes) {
    replies = new HistoryReplies(() => doc.getElementById("history-list"));
    notes = new SaveNoteActions(replies);
  }
  return { replies, notes };
}

export function historyReplies(doc: Document = document): HistoryReplies {
  return parts(doc).replies;
}

function button(doc: Document, cls: string, title: string, icon: string, key: string): HTMLButtonElement {
  const b = doc.createElement("button");
  b.type = "button";
  b.className = `history-row-btn ${cls}`;
  b.title = title;
  b.setAttribute("aria-label", title);
  b.dataset.replyButton = key;
  b.append(iconNode(doc, icon));
  return b;
}

function noteButton(doc: Document, key: string, anchor: string, ids: string[]): HTMLButtonElement {
  const { notes } = parts(doc);
  const b = button(doc, "history-save-note", "Save as a RoroVer note", ICON_NOTE, key);
  b.dataset.noteKey = key;
  // Whatever the list redrew meanwhile, the button now showing this key is repainted.
  const repaint = () => {
    for (const shown of doc.querySelectorAll<HTMLButtonElement>(".history-save-note"))
      if (shown.dataset.noteKey === key) notes.paint(shown, key, ICONS);
  };
  notes.paint(b, key, ICONS);
  b.addEventListener("click", () => void notes.press(key, anchor, ids, b, repaint));
  return b;
}

function promptButton(doc: Document, title: string, key: string, anchor: string, scope: Parameters<typeof pressPrompt>[3]) {
  const b = button(doc, "history-with-prompt", title, ICON_PROMPT, key);
  b.setAttribute("aria-expanded", "false");
  b.addEventListener("click", () => pressPrompt(parts(doc).replies, b, anchor, scope));
  return b;
}

// A transcription row's buttons: the note icon on every one, the prompt
// button on a row whose words were typed.
export function rowActionButtons(doc: Document, row: ActionRow): HTMLButtonElement[] {
  if (row.type !== "transcription") return [];
  const out = [noteButton(doc, `row:${row.id}`, row.id, [row.id])];
  if (offersPrompt(row)) out.unshift(promptButton(doc, "With a prompt: copy it", `prompt:${row.id}`, row.id, { kind: "row", ids: [row.id] }));
  return out;
}

// A grouped dictation's header: the note icon takes all its transcription
// rows (a search hides none of them), the prompt only the typed ones.
export function groupActionButtons(doc: Document, rows: readonly ActionRow[], name?: string): HTMLButtonElement[] {
  if (rows.length === 0) return [];
  const oldest = rows[0].id;
  const anchor = `group:${oldest}`;
  const out: HTMLButtonElement[] = [];
  const promptIds = rows.filter(offersPrompt).map((r) => r.id);
  if (promptIds.length > 0)
    out.push(promptButton(doc, "With a prompt: the whole dictation", `prompt:group:${oldest}`, anchor, { kind: "group", ids: promptIds, name }));
  const noteIds = rows.filter((r) => r.type === "transcription").map((r) => r.id);
  if (noteIds.length > 0) out.push(noteButton(doc, `group:${oldest}`, anchor, noteIds));
  return out;
}
