// The About header's build and channel words beside the version. The page
// never shows a guessed value: what the core does not answer reads "unknown".
import { CMD_GET_BUILD_ID, CMD_GET_UPDATE_CHANNEL, commands } from "./ipc.js";

export const BUILD_UNKNOWN = "build unknown";
export const CHANNEL_UNKNOWN = "channel unknown";

async function askText(command: string): Promise<string> {
  const invoke = commands();
  if (!invoke) return "";
  try {
    const answer = await invoke(command);
    return typeof answer === "string" ? answer : "";
  } catch {
    console.error(`[main] ${command} was refused`);
    return "";
  }
}

export async function fillBuildId(doc: Document = document): Promise<void> {
  const build = await askText(CMD_GET_BUILD_ID);
  const el = doc.getElementById("app-build");
  if (el) el.textContent = build === "" ? BUILD_UNKNOWN : build;
}

// The ordinary channel is not worth a word; any other is shown, and so is
// not knowing which one this build consults.
export async function fillUpdateChannel(doc: Document = document): Promise<void> {
  const channel = await askText(CMD_GET_UPDATE_CHANNEL);
  const el = doc.getElementById("app-channel");
  if (!el) return;
  if (channel === "stable") {
    el.hidden = true;
    return;
  }
  el.textContent = channel === "" ? CHANNEL_UNKNOWN : channel;
  el.hidden = false;
}
