// Copy with prompt for a note: the core renders the note into the prompt,
// the page only copies the result. Nothing here logs a note's words.

export interface RenderedPrompt {
  name: string;
  text: string;
}

export interface CopyServices {
  render(promptId: string | null, body: string, title: string | null): Promise<unknown>;
  copy(text: string): Promise<void>;
}

export interface CopyOutcome {
  status: string;
  refused: boolean; // the clipboard refused the write
}

export function countWords(body: string): number {
  const trimmed = body.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export async function copyNoteWithPrompt(
  note: { body: string; title: string },
  promptId: string | null,
  services: CopyServices,
): Promise<CopyOutcome> {
  if (note.body.trim() === "") return { status: "Nothing to copy yet", refused: false };
  let rendered: unknown;
  try {
    rendered = await services.render(promptId, note.body, note.title);
  } catch (refusal) {
    return { status: typeof refusal === "string" && refusal !== "" ? refusal : "Couldn't copy", refused: false };
  }
  const r = rendered as Partial<RenderedPrompt> | null;
  if (!r || typeof r.text !== "string" || r.text === "") return { status: "Nothing to copy yet", refused: false };
  try {
    await services.copy(r.text);
  } catch {
    return { status: "Couldn't copy", refused: true };
  }
  const words = countWords(note.body).toLocaleString("en-US");
  return { status: `Copied with “${typeof r.name === "string" ? r.name : ""}” · ${words} words — paste it into your AI tool`, refused: false };
}
