// The one clipboard write of the web UI: through the core, never the web
// view's own clipboard, and a rejection whenever the text is not there.
import { CMD_COPY_TO_CLIPBOARD, commands } from "./ipc.js";

export async function copyText(text: string): Promise<void> {
  const invoke = commands();
  if (!invoke) throw new Error("clipboard unavailable");
  await invoke(CMD_COPY_TO_CLIPBOARD, { text });
}
