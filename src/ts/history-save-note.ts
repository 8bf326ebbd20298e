// Save as note on History: a row's or a group's icon makes one RoroVer note
// of its words, and the select-mode bar makes one note or a note each. Only
// row ids travel; the core reads the words and writes the notes.
import { CMD_OPEN_NOTES_WINDOW, CMD_SAVE_HISTORY_AS_NOTES, commands } from "./ipc.js";
import { HistoryReplies, type ReplyPart } from "./history-reply.js";
import { iconNode } from "./history-icons.js";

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
    button.replaceChildren(iconNode(button.ownerDocument, s?.savedOnce ? icons.check : icons.note));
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

// ---- the select-mode bar ----

export interface NoteSelection {
  rows: () => readonly { id: string; type?: unknown; text?: unknown }[];
  ticked: () => ReadonlySet<string>;
}

const hasWords = (r: { type?: unknown; text?: unknown }) =>
  r.type === "transcription" && typeof r.text === "string" && r.text.trim() !== "";

// The bar's "Save as note ▾" with its small menu; results go in the bar's
// result place, and select mode stays on with the same ticks.
export function selectionSaveNoteButton(
  doc: Document,
  selection: NoteSelection,
  resultPlace: HTMLElement,
): { element: HTMLElement; button: HTMLButtonElement; refresh: () => void } {
  const wrap = doc.createElement("span");
  wrap.className = "history-bar-save-note";
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "btn btn-secondary";
  button.textContent = "Save as note ▾";
  button.setAttribute("aria-expanded", "false");
  let menu: HTMLElement | null = null;
  const ids = () => selection.rows().filter((r) => selection.ticked().has(r.id) && hasWords(r)).map((r) => r.id);
  const refresh = () => {
    const n = ids().length;
    button.disabled = n === 0;
    button.title = n === 0 && selection.ticked().size > 0 ? NO_WORDS_TO_SAVE_TITLE : "";
  };
  const closeMenu = () => {
    menu?.remove();
    menu = null;
    button.setAttribute("aria-expanded", "false");
  };
  const showLines = (lines: string[], tone: "ok" | "warning", retry: string[] | null, together: boolean) => {
    resultPlace.replaceChildren();
    resultPlace.removeAttribute("aria-busy");
    resultPlace.dataset.tone = tone;
    for (const line of lines) {
      const p = doc.createElement("p");
      p.className = "history-bar-result";
      p.textContent = line;
      resultPlace.append(p);
    }
    if (retry && retry.length > 0) {
      const again = doc.createElement("button");
      again.type = "button";
      again.className = "linklike";
      again.textContent = "Try again";
      again.addEventListener("click", () => void save(retry, together));
      resultPlace.append(again);
    }
  };
  const save = async (chosen: string[], together: boolean) => {
    resultPlace.replaceChildren("Saving…");
    resultPlace.setAttribute("aria-busy", "true");
    try {
      const reply = await saveRowsAsNotes(chosen, together);
      const { lines, tone } = barResultLines(reply, together);
      showLines(lines, tone, reply.failed_rows, together);
    } catch {
      showLines([SAVE_UNCONFIRMED_TEXT], "warning", chosen, together);
    }
  };
  button.addEventListener("click", () => {
    if (menu) {
      closeMenu();
      return;
    }
    const chosen = ids();
    if (chosen.length === 0) return;
    menu = doc.createElement("div");
    menu.className = "prompt-menu history-save-note-menu";
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-label", "Save as note");
    for (const item of barMenuItems(chosen.length)) {
      const b = doc.createElement("button");
      b.type = "button";
      b.className = "prompt-menu-item";
      b.setAttribute("role", "menuitem");
      const label = doc.createElement("span");
      label.textContent = item.label;
      const detail = doc.createElement("span");
      detail.className = "hint";
      detail.textContent = ` ${item.detail}`;
      b.append(label, detail);
      b.addEventListener("click", () => {
        closeMenu();
        void save(chosen, item.together);
      });
      menu.append(b);
    }
    menu.addEventListener("focusout", (e) => {
      const next = (e as FocusEvent).relatedTarget as Node | null;
      if (!next || !menu?.contains(next)) closeMenu();
    });
    wrap.append(menu);
    button.setAttribute("aria-expanded", "true");
    menu.querySelector<HTMLButtonElement>("button")?.focus();
  });
  wrap.prepend(button);
  refresh();
  return { element: wrap, button, refresh };
}
