// Save as note on History: a row's or a group's icon makes one RoroVer note
// of its words, and the select-mode bar makes one note or a note each. Only
// row ids travel; the core reads the words and writes the notes.
import { CMD_OPEN_NOTES_WINDOW, CMD_SAVE_HISTORY_AS_NOTES, commands } from "./ipc.js";
import { HistoryReplies, type ReplyPart } from "./history-reply.js";

export interface SavedNote {
  id: string;
  title: string;
  rows: string[];
}

export interface NoteSaveReply {
  saved: SavedNote[];
  failed_rows: string[];
  failed: number;
  left_out: number;
}

export const SAVE_FAILED_TEXT = "Couldn't save to RoroVer. Your words are still here. ";
export const SAVE_UNCONFIRMED_TEXT =
  "ZidiVar couldn't confirm the notes were saved. Your dictations are unchanged. Look in RoroVer before trying again.";
export const NO_WORDS_TO_SAVE_TITLE = "None of the selected rows has words to save";

function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const call = commands();
  return call ? call(command, args) : Promise.reject(new Error("no command interface"));
}

export function asNoteSaveReply(value: unknown): NoteSaveReply | null {
  const r = value as NoteSaveReply | null;
  if (!r || !Array.isArray(r.saved) || !Array.isArray(r.failed_rows) || typeof r.failed !== "number" || typeof r.left_out !== "number")
    return null;
  if (!r.saved.every((n) => n && typeof n.id === "string" && typeof n.title === "string" && Array.isArray(n.rows))) return null;
  return r;
}

export async function saveRowsAsNotes(ids: string[], together: boolean): Promise<NoteSaveReply> {
  const reply = asNoteSaveReply(await invoke(CMD_SAVE_HISTORY_AS_NOTES, { ids, together }));
  if (!reply) throw new Error("unreadable reply");
  return reply;
}

// ---- the bar's result lines ----

export function barMenuItems(n: number): { together: boolean; label: string; detail: string }[] {
  return [
    { together: true, label: "One note", detail: n === 1 ? "The selected dictation as a note" : `All ${n} in one note, oldest first` },
    { together: false, label: "A note each", detail: n === 1 ? "1 note" : `${n} separate notes` },
  ];
}

const notes = (n: number) => (n === 1 ? "1 note" : `${n} notes`);

export function barResultLines(reply: NoteSaveReply, together: boolean): { lines: string[]; tone: "ok" | "warning" } {
  const lines: string[] = [];
  const saved = reply.saved.length;
  if (saved > 0) {
    if (together && saved === 1) {
      const note = reply.saved[0];
      lines.push(
        note.rows.length === 1
          ? `Saved to RoroVer as one note, “${note.title}”.`
          : `Saved ${note.rows.length} dictations to RoroVer as one note, “${note.title}”.`,
      );
    } else {
      lines.push(`Saved ${notes(saved)} to RoroVer.`);
    }
  }
  if (reply.failed > 0) {
    lines.push(
      saved === 0
        ? "Couldn't save to RoroVer. Nothing was saved, and your dictations are unchanged."
        : `${notes(reply.failed)} couldn't be saved. Those dictations are unchanged.`,
    );
  }
  if (reply.left_out > 0) {
    const rows = reply.left_out === 1 ? "1 selected row was" : `${reply.left_out} selected rows were`;
    lines.push(`${rows} left out: no words to save, or no longer in History.`);
  }
  if (lines.length === 0) lines.push("There were no words to save in what you selected.");
  return { lines, tone: reply.failed > 0 || saved === 0 ? "warning" : "ok" };
}

// ---- a row's or a group's icon ----

interface KeyState {
  savedOnce: boolean;
  saving: boolean;
  ids: string[];
}

export class SaveNoteActions {
  private readonly keys = new Map<string, KeyState>();

  constructor(private readonly replies: HistoryReplies) {}

  state(key: string): KeyState | undefined {
    return this.keys.get(key);
  }

  // The icon as the key's state draws it; a repaint draws it again the same way.
  paint(button: HTMLButtonElement, key: string, icons: { note: string; check: string }): void {
    const s = this.keys.get(key);
    button.disabled = s?.saving === true;
    button.title = s?.savedOnce ? "Saved. Click to save another copy" : "Save as a RoroVer note";
    button.setAttribute("aria-label", button.title);
    button.innerHTML = s?.savedOnce ? icons.check : icons.note;
  }

  async press(key: string, anchor: string, ids: string[], button: HTMLButtonElement | null, repaint: () => void): Promise<void> {
    const s = this.keys.get(key) ?? { savedOnce: false, saving: false, ids };
    if (s.saving) return;
    s.saving = true;
    s.ids = ids;
    this.keys.set(key, s);
    repaint();
    let reply: NoteSaveReply | null = null;
    try {
      reply = await saveRowsAsNotes(ids, true);
    } catch {
      reply = null;
    }
    s.saving = false;
    const note = reply?.saved[0];
    const show = (parts: ReplyPart[], failure: boolean) => this.replies.show({ anchor, parts, failure, button });
    if (note) {
      const again = s.savedOnce;
      s.savedOnce = true;
      repaint();
      show(
        [
          again ? "Saved another copy as " : "Saved to RoroVer as ",
          { bold: note.title },
          " · ",
          {
            link: "Open",
            act: () => {
              invoke(CMD_OPEN_NOTES_WINDOW, { open: { note: "existing", id: note.id } }).catch(() =>
                show([{ bold: note.title }, " · ", "RoroVer couldn't be opened. The note is saved there."], false),
              );
            },
          },
        ],
        false,
      );
      return;
    }
    repaint();
    show([SAVE_FAILED_TEXT, { link: "Try again", act: () => void this.press(key, anchor, s.ids, button, repaint) }], true);
  }
}
