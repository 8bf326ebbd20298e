// Copy with prompt for a note: the core renders, the page only copies. The
// note goes in as it is: no transform, no shortening, nothing stamped in.
import type { RenderedPrompt } from "./prompts.js";

export const NOTHING_TO_COPY = "Nothing to copy yet";
export const COULD_NOT_COPY = "Couldn't copy";

export function countWords(body: string): number {
  const trimmed = body.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export interface ExportServices {
  render: (promptId: string | null, body: string, title: string | null) => Promise<RenderedPrompt>;
  copy: (text: string) => Promise<void>;
}

export interface ExportResult {
  status: string;
  refused: boolean;  // the clipboard refused the write; the surface logs its own line
}

export async function copyNoteWithPrompt(
  note: { body: string; title?: string | null },
  promptId: string | null,
  services: ExportServices,
): Promise<ExportResult> {
  if (note.body.trim() === "") return { status: NOTHING_TO_COPY, refused: false };
  let rendered: RenderedPrompt;
  try {
    rendered = await services.render(promptId, note.body, note.title ?? null);
  } catch (why) {
    return { status: typeof why === "string" && why !== "" ? why : COULD_NOT_COPY, refused: false };
  }
  if (rendered.text === "") return { status: NOTHING_TO_COPY, refused: false };
  try {
    await services.copy(rendered.text);
  } catch {
    return { status: COULD_NOT_COPY, refused: true };
  }
  const words = countWords(note.body).toLocaleString();
  return { status: `Copied with “${rendered.name}” · ${words} words — paste it into your AI tool`, refused: false };
}
