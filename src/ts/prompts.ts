// The prompt library's client side: one command per helper, and the pure
// checks the editor makes before a round trip. Every rule is the core's; the
// page keeps no copy of the library between paints.
import {
  CMD_GET_PROMPTS,
  CMD_RENDER_PROMPT,
  CMD_RESET_PROMPTS,
  CMD_SET_PROMPT_ORDER,
  CMD_SET_PROMPTS,
  commands,
} from "./ipc.js";

export interface PromptEntry {
  id: string;
  name: string;
  body: string;
  builtin: boolean;
}

export interface PromptLimits {
  max_prompts: number;
  max_name_chars: number;
  max_body_chars: number;
}

export interface PromptLibrary {
  prompts: PromptEntry[];
  default_id: string;
  placeholder: string;
  limits: PromptLimits;
  set_aside: number;
}

export interface CustomPrompt {
  id: string;
  name: string;
  body: string;
}

export interface RenderedPrompt {
  name: string;
  text: string;
}

export const NOT_READY_TEXT = "ZidiVar isn't ready yet. Please try again.";

function ask(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const invoke = commands();
  return invoke ? invoke(command, args) : Promise.reject(NOT_READY_TEXT);
}

function isEntry(value: unknown): value is PromptEntry {
  const e = value as PromptEntry | null;
  return (
    !!e && typeof e.id === "string" && typeof e.name === "string" && typeof e.body === "string" && typeof e.builtin === "boolean"
  );
}

// The core's view, checked before any page draws from it.
export function asPromptLibrary(value: unknown): PromptLibrary {
  const v = value as PromptLibrary | null;
  const limits = v?.limits;
  if (
    !v ||
    !Array.isArray(v.prompts) ||
    !v.prompts.every(isEntry) ||
    typeof v.default_id !== "string" ||
    typeof v.placeholder !== "string" ||
    typeof v.set_aside !== "number" ||
    !limits ||
    typeof limits.max_prompts !== "number" ||
    typeof limits.max_name_chars !== "number" ||
    typeof limits.max_body_chars !== "number"
  )
    throw new Error("unreadable prompt library");
  return v;
}

export async function loadPrompts(): Promise<PromptLibrary> {
  return asPromptLibrary(await ask(CMD_GET_PROMPTS));
}

export async function savePrompts(custom: CustomPrompt[], defaultId: string | null): Promise<PromptLibrary> {
  return asPromptLibrary(await ask(CMD_SET_PROMPTS, { custom, defaultId }));
}

export async function savePromptOrder(order: string[]): Promise<PromptLibrary> {
  return asPromptLibrary(await ask(CMD_SET_PROMPT_ORDER, { order }));
}

export async function resetPrompts(): Promise<PromptLibrary> {
  return asPromptLibrary(await ask(CMD_RESET_PROMPTS));
}

export async function renderPrompt(promptId: string | null, body: string, title?: string | null): Promise<RenderedPrompt> {
  const reply = (await ask(CMD_RENDER_PROMPT, { promptId, body, title: title ?? null })) as RenderedPrompt | null;
  if (!reply || typeof reply.name !== "string" || typeof reply.text !== "string") throw new Error("unreadable reply");
  return reply;
}

// ---- pure helpers ----

export function customPrompts(library: PromptLibrary): CustomPrompt[] {
  return library.prompts.filter((p) => !p.builtin).map(({ id, name, body }) => ({ id, name, body }));
}

export function hasPlaceholder(body: string, library: PromptLibrary): boolean {
  return body.includes(library.placeholder);
}

export function newPromptId(): string {
  const uuid =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
  return "p-" + uuid.replace(/[^A-Za-z0-9-]/g, "");
}

// Unicode code points, as the core counts them.
export function charCount(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

const fold = (name: string) => name.trim().toLowerCase();

export function draftProblem(name: string, body: string, library: PromptLibrary, editingId: string | null): string | null {
  const { max_name_chars, max_body_chars, max_prompts } = library.limits;
  const trimmed = name.trim();
  if (trimmed === "") return "Give the prompt a name.";
  if (/[\r\n]/.test(trimmed)) return "Keep the name on one line.";
  if (charCount(trimmed) > max_name_chars) return `Keep the name to ${max_name_chars} characters or fewer.`;
  const folded = fold(trimmed);
  if (library.prompts.some((p) => p.id !== editingId && fold(p.name) === folded)) return "Another prompt already has that name.";
  if (body.trim() === "") return "Write the prompt before saving it.";
  if (charCount(body) > max_body_chars) return `Keep the prompt to ${max_body_chars.toLocaleString("en-US")} characters or fewer.`;
  if (editingId === null && customPrompts(library).length >= max_prompts)
    return `You can keep up to ${max_prompts} prompts of your own.`;
  return null;
}

export function copyName(source: string, library: PromptLibrary): string {
  const base = source.trim();
  const taken = new Set(library.prompts.map((p) => fold(p.name)));
  let candidate = `${base} (copy)`;
  for (let n = 2; taken.has(fold(candidate)); n += 1) candidate = `${base} (copy ${n})`;
  return candidate;
}

export function moveTo(ids: readonly string[], from: number, to: number): string[] | null {
  if (from === to || from < 0 || to < 0 || from >= ids.length || to >= ids.length) return null;
  const out = ids.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

export function moveBy(ids: readonly string[], id: string, delta: number): string[] | null {
  const at = ids.indexOf(id);
  return at < 0 ? null : moveTo(ids, at, at + delta);
}
