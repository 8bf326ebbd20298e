// With a prompt on History: the prompt button opens the plain prompt list and
// a pick copies the words inside that prompt. Only row ids travel; the core
// reads the words from History.
import { copyText } from "./clipboard.js";
import { CMD_OPEN_PROMPTS_PAGE, CMD_RENDER_HISTORY_PROMPT, commands } from "./ipc.js";
import { HistoryReplies } from "./history-reply.js";
import { MENU_LABEL, openPromptChooser } from "./prompt-menu.js";

export const NOT_TYPED_TEXT =
  "Those words were not typed because no speech was heard, so they are not used with a prompt. Nothing was sent.";
export const NO_WORDS_TO_USE_TITLE = "None of the selected rows has words to use";

export type PromptScope =
  | { kind: "row"; ids: string[] }
  | { kind: "group"; ids: string[]; name?: string }
  | { kind: "selection"; ids: string[]; dictations: number; onlyNotTyped: boolean };

export interface PromptRow {
  id: string;
  type?: unknown;
  unheard?: unknown;
  text?: unknown;
  session?: unknown;
}

export const offersPrompt = (row: PromptRow): boolean => row.type === "transcription" && row.unheard !== true;

// The number of dictations a set of rows makes, by History's grouping: a run
// of consecutive rows with one session key is one dictation, every other row
// one on its own. Rows of one dictation count once, even with rows left
// unticked (or unheard) between them.
export function dictationCount(rows: readonly PromptRow[], ids: ReadonlySet<string>): number {
  const dictations = new Set<number>();
  let dictation = -1;
  let previous: string | null = null;
  for (const row of rows) {
    const session = typeof row.session === "string" ? row.session : null;
    if (session === null || session !== previous) dictation += 1;
    if (ids.has(row.id)) dictations.add(dictation);
    previous = session;
  }
  return dictations.size;
}

// The bar's scope over the ticked rows, oldest first as History holds them.
export function selectionScope(rows: readonly PromptRow[], ticked: ReadonlySet<string>): PromptScope & { enabled: boolean } {
  const chosen = rows.filter((r) => ticked.has(r.id));
  const usable = chosen.filter(offersPrompt);
  const withText = chosen.filter((r) => r.type === "transcription" && typeof r.text === "string" && r.text.trim() !== "");
  const ids = usable.map((r) => r.id);
  return {
    kind: "selection",
    ids,
    dictations: dictationCount(rows, new Set(ids)),
    onlyNotTyped: ids.length === 0 && withText.length > 0,
    enabled: withText.length > 0,
  };
}

export function successLine(scope: PromptScope, name: string): string {
  if (scope.kind === "group") return `Copied the whole dictation with “${name}”. Paste it into any AI chat.`;
  if (scope.kind === "selection" && scope.dictations > 1)
    return `Copied ${scope.dictations} dictations with “${name}”, oldest first. Paste it into any AI chat.`;
  return `Copied with “${name}”. Paste it into any AI chat.`;
}

function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const call = commands();
  return call ? call(command, args) : Promise.reject(new Error("no command interface"));
}

export async function copyHistoryWithPrompt(scope: PromptScope, promptId: string): Promise<{ line: string; failure: boolean }> {
  let reply: { name?: unknown; text?: unknown } | null;
  try {
    reply = (await invoke(CMD_RENDER_HISTORY_PROMPT, { ids: scope.ids, promptId })) as typeof reply;
  } catch (why) {
    return { line: typeof why === "string" && why !== "" ? why : "Something went wrong. Nothing was changed.", failure: true };
  }
  const text = typeof reply?.text === "string" ? reply.text : "";
  const name = typeof reply?.name === "string" ? reply.name : "";
  if (text === "") return { line: "There are no words in that to copy.", failure: true };
  try {
    await copyText(text);
  } catch {
    return { line: "Couldn't copy. Nothing was sent anywhere.", failure: true };
  }
  return { line: successLine(scope, name), failure: false };
}

// A press of a prompt button: the scope's reply shows under `anchor`.
export function pressPrompt(
  replies: HistoryReplies,
  button: HTMLElement,
  anchor: string,
  scope: PromptScope,
  into?: HTMLElement,
): void {
  const show = (line: string, failure: boolean) => replies.show({ anchor, parts: [line], failure, button, into });
  if (scope.kind === "selection" && scope.onlyNotTyped) {
    show(NOT_TYPED_TEXT, true);
    return;
  }
  void openPromptChooser(button, {
    label: MENU_LABEL,
    pick: (promptId) => {
      void copyHistoryWithPrompt(scope, promptId).then(({ line, failure }) => show(line, failure));
    },
    manage: () => void invoke(CMD_OPEN_PROMPTS_PAGE).catch(() => {}),
    unavailable: () => show("Couldn't read your prompts.", true),
  });
}

// What the select-mode bar hands the actions: History's rows, oldest first, and the ticked ids.
export interface Selection {
  rows: () => readonly PromptRow[];
  ticked: () => ReadonlySet<string>;
}

// The bar's "With a prompt ▾": enabled when any ticked row has words, heard
// or not; a selection of only words that were not typed answers without a list.
export function selectionPromptButton(
  doc: Document,
  replies: HistoryReplies,
  selection: Selection,
  resultPlace: HTMLElement,
): { button: HTMLButtonElement; refresh: () => void } {
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "btn btn-secondary history-bar-prompt";
  button.textContent = "With a prompt ▾";
  button.dataset.replyButton = "prompt:bar";
  const refresh = () => {
    const scope = selectionScope(selection.rows(), selection.ticked());
    button.disabled = !scope.enabled;
    button.title = scope.enabled ? "" : NO_WORDS_TO_USE_TITLE;
  };
  button.addEventListener("click", () => {
    const scope = selectionScope(selection.rows(), selection.ticked());
    if (scope.enabled) pressPrompt(replies, button, "bar", scope, resultPlace);
  });
  refresh();
  return { button, refresh };
}
