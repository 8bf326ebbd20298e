// Copying the diagnostic summary: the one implementation, said in the
// caller's own status line. The summary goes through the core's clipboard.
import { copyText } from "./clipboard.js";
import { CMD_GET_DIAGNOSTIC_SUMMARY, type Invoke } from "./ipc.js";

export const SUMMARY_NOT_BUILT =
  "Couldn't build the summary. Open the data folder and attach zidivar-diagnostic.log instead — it has more than the summary would have.";
export const SUMMARY_NOT_COPIED =
  "Couldn't copy to the clipboard. Save the diagnostic file instead and attach it — it has more than the summary would have.";

export function summaryCopiedSentence(length: number): string {
  return `Copied — ${length} characters, short enough to paste. The full log is zidivar-diagnostic.log in ZidiVar's data folder; attach that if you can.`;
}

export async function copySummary(
  invoke: Invoke | undefined,
  say: (text: string) => void,
  copy: (text: string) => Promise<void> = copyText,
): Promise<void> {
  let summary: unknown;
  try {
    if (!invoke) throw new Error("no command interface");
    summary = await invoke(CMD_GET_DIAGNOSTIC_SUMMARY);
    if (typeof summary !== "string") throw new Error("unreadable");
  } catch {
    say(SUMMARY_NOT_BUILT);
    return;
  }
  try {
    await copy(summary as string);
  } catch {
    say(SUMMARY_NOT_COPIED);
    return;
  }
  say(summaryCopiedSentence((summary as string).length));
}
