// The About page's "Report a problem" block: the short diagnostic summary put
// on the clipboard, and the whole diagnostic file saved where the user picks.
// Nothing here sends anything: the user reads what they saved and sends it.
// Every outcome is said in the block's status line; refusal texts never reach
// the console, and the saved file's path (it names the user's account) is
// neither shown nor logged.
import { copySummary } from "./diag-summary.js";
import { CMD_SAVE_DIAGNOSTIC_FILE, commands } from "./ipc.js";

export const SAVE_FAILED = "The diagnostic file could not be saved.";

export function savedSentence(supportAddress: string): string {
  return `Saved. Attach the file to an email to ${supportAddress} — it is plain text, so you can open it first and read what it says.`;
}

export type Say = (text: string) => void;

// Null is a cancelled dialog, which is not a failure and says nothing. A text
// refusal is a sentence the core wrote for the user, so it is said as it is.
export async function saveDiagnosticFile(say: Say, supportAddress: string): Promise<void> {
  const invoke = commands();
  let chosen: unknown;
  try {
    if (!invoke) throw SAVE_FAILED;
    chosen = await invoke(CMD_SAVE_DIAGNOSTIC_FILE);
  } catch (refusal) {
    say(typeof refusal === "string" && refusal !== "" ? refusal : SAVE_FAILED);
    return;
  }
  if (chosen === null || chosen === undefined) return;
  say(typeof chosen === "string" && chosen !== "" ? savedSentence(supportAddress) : SAVE_FAILED);
}

const wired = new WeakSet<Element>();

export function setupReportProblem(doc: Document = document): void {
  const block = doc.getElementById("about-report");
  const result = doc.getElementById("report-result");
  const save = doc.getElementById("report-save") as HTMLButtonElement | null;
  const copy = doc.getElementById("report-copy") as HTMLButtonElement | null;
  if (!block || !result || !save || !copy || wired.has(block)) return;
  wired.add(block);
  const supportAddress = block.dataset.supportAddress ?? "";
  const say: Say = (text) => {
    result.hidden = false;
    result.textContent = text;
  };
  // One press at a time: a second dialog over the first would only confuse
  // which of them wrote the file.
  const wire = (button: HTMLButtonElement, run: () => Promise<void>) => {
    button.addEventListener("click", () => {
      if (button.disabled) return;
      button.disabled = true;
      result.textContent = "";
      run().finally(() => {
        button.disabled = false;
      });
    });
  };
  wire(save, () => saveDiagnosticFile(say, supportAddress));
  wire(copy, () => copySummary(commands(), say));
}
