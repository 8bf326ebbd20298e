// The names pages use to reach the core: commands as CMD_*, events as EV_*.
// They are generated from the core's command table, so a page can only name
// a command or an event that the core knows.
export * from "./ipc-names.js";

// How a page asks the core for something: a command name and its arguments,
// answered by a promise that rejects with the core's refusal.
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// ---- the shell's global interface, as far as the pages call it ----

export type UnlistenFn = () => void;

export interface ShellEvent<T = unknown> {
  event: string;
  // May be null or absent on any event: listeners check before reading.
  payload?: T | null;
  id: number;
}

export interface ShellWindow {
  label: string;
  startDragging(): Promise<unknown>;
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  close(): Promise<unknown>;
  isMaximized(): Promise<unknown>;
  outerPosition(): Promise<unknown>;
  scaleFactor(): Promise<unknown>;
  onMoved(handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
  onResized(handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
  onCloseRequested(handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
}

export interface Shell {
  core?: { invoke: Invoke };
  event?: { listen(event: string, handler: (event: ShellEvent) => void): Promise<UnlistenFn> };
  window?: { getCurrentWindow(): ShellWindow; currentMonitor(): Promise<unknown> };
}

declare global {
  interface Window {
    __ZIDIVAR__?: Shell;
  }
}

// The shell's interface, or nothing outside the application.
export function shell(): Shell | undefined {
  return typeof window === "undefined" ? undefined : window.__ZIDIVAR__;
}

// The command group, or nothing: every caller checks before invoking.
export function commands(): Invoke | undefined {
  const core = shell()?.core;
  return core && typeof core.invoke === "function" ? core.invoke : undefined;
}

// Listens when the event group is there; a failed subscription is dropped,
// since a page without an event simply shows what it read at load.
export function listen<T>(event: string, handler: (payload: T | null) => void): void {
  const events = shell()?.event;
  if (!events || typeof events.listen !== "function") return;
  events
    .listen(event, (e) => handler((e && (e.payload as T | null | undefined)) ?? null))
    .catch(() => {});
}

// ---- record mirrors of this subsystem's replies and payloads ----

export type DictationState = "idle" | "listening" | "thinking" | "typing";

export interface StatePayload {
  state: DictationState;
  session_id: number;
}

export interface TranscriptionPayload {
  text: string;
  elapsed_ms: number;
  session_id: number;
}

export interface InjectErrorPayload {
  session_id: number;
  error: string;
}

export interface BuildFeatures {
  ai_run: boolean;
}

export interface NetworkHosts {
  model: string;
  model_backup: string;
  update: string | null;
}

export interface OpenSourceNotice {
  name: string;
  by: string;
  licences: string[];
}

export interface DiskLeftoversReport {
  generation: number;
  warning: string | null;
}

export type HelpTopic = "whats-new" | "shortcuts" | "microphone" | "languages" | "support";

// What the frame's pages read of other subsystems' replies.
export interface SettingsView {
  shortcut?: string;
  update_auto_check?: boolean;
}

export interface StatsView {
  enabled: boolean;
  total_words: number;
  time_saved_ms: number;
  dictation_wpm: number;
}

export interface HistoryRowView {
  type: "transcription" | "error";
  unheard?: boolean;
  text: string;
  timestamp_ms: number;
}
