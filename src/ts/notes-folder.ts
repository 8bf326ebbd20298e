// The notes folder's row on the Data & storage card: open it, pick another
// or go back to the default. A refused change shows a fixed sentence chosen
// by its code, never the rejection's own text, which could name the folder;
// a refused change may still have switched the folder, so the paths and the
// notes are read again either way.
import { folderFailureLine } from "./folder-failure.js";
import { CMD_OPEN_NOTES_DIR, CMD_PICK_NOTES_DIR, CMD_SET_NOTES_DIR } from "./ipc.js";

export const RELOAD_NOTES_EVENT = "rorover:reload";

const SENTENCES: Record<string, string> = {
  notes_dir_unusable: "ZidiVar couldn’t use that folder for notes. Pick a folder you can save files in.",
  notes_dir_is_app_data:
    "That is ZidiVar’s own data folder. Pick a different folder for your notes, so ZidiVar’s cleanup can never touch your files.",
  notes_dir_uncheckable:
    "ZidiVar couldn’t check that folder. If it is on a drive or share that isn’t connected right now, reconnect it and try again.",
  notes_dir_picker_failed: "The folder picker didn’t open. Try again.",
};
const UNKNOWN_REFUSAL = "The notes folder was not changed. Try again, or restart ZidiVar if it keeps happening.";

export function notesDirRefusalSentence(rejection: unknown): string {
  if (typeof rejection !== "string") return UNKNOWN_REFUSAL;
  if (Object.hasOwn(SENTENCES, rejection)) return SENTENCES[rejection];
  const partial = /^notes_dir_partial_copy:(\d+)$/.exec(rejection);
  if (partial) {
    const n = Number(partial[1]);
    const notes = n === 1 ? "1 note" : `${partial[1]} notes`;
    return `The notes folder was changed, but ${notes} could not be copied into it. They are still in the previous folder.`;
  }
  return UNKNOWN_REFUSAL;
}

export interface NotesFolderDeps {
  ask(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // The notes folder's location as the card last read it.
  notesDir(): string | null;
  // Repaints the card from a DataPaths reply.
  showPaths(reply: unknown): void;
  // Reads the paths again and repaints them.
  rereadPaths(): Promise<void>;
  alert(sentence: string): void;
  onPageShown(listener: (page: string) => void): void;
}

export function wireNotesFolderRow(doc: Document, deps: NotesFolderDeps): void {
  const failure = doc.getElementById("open-notes-dir-failure");
  const line = failure ? folderFailureLine(failure, "the notes folder", deps.notesDir) : null;
  const reloadNotes = () => doc.defaultView?.dispatchEvent(new CustomEvent(RELOAD_NOTES_EVENT));

  doc.getElementById("open-notes-dir")?.addEventListener("click", () => {
    line?.clear();
    deps.ask(CMD_OPEN_NOTES_DIR).catch(() => {
      console.error(`[main] ${CMD_OPEN_NOTES_DIR} was refused`);
      line?.show();
    });
  });
  deps.onPageShown((shown) => {
    if (shown === "general") line?.clear();
  });

  const change = (command: string, args?: Record<string, unknown>) =>
    deps.ask(command, args).then(
      (reply) => {
        if (reply === null || reply === undefined) return; // the picker was cancelled
        deps.showPaths(reply);
        reloadNotes();
      },
      async (rejection: unknown) => {
        console.error(`[main] ${command} was refused`);
        deps.alert(notesDirRefusalSentence(rejection));
        await deps.rereadPaths();
        reloadNotes();
      },
    );
  doc.getElementById("change-notes-dir")?.addEventListener("click", () => void change(CMD_PICK_NOTES_DIR));
  doc.getElementById("default-notes-dir")?.addEventListener("click", () => void change(CMD_SET_NOTES_DIR, { path: null }));
}
