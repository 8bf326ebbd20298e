// The main window's real markup with its page scripts started as the shell
// starts them (each module wires itself when imported), over an in-memory
// core that keeps the transform settings and the History rows.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { vi } from "vitest";

import type { HistoryEntryView } from "../../src/ts/history-row";

const html = readFileSync(join(dirname(__filename), "../../src/index.html"), "utf8");
const body = html.slice(html.indexOf("<body"), html.lastIndexOf("</body>"));

type Handler = (args: Record<string, unknown>) => unknown;

export interface Transforms {
  remove_fillers: boolean;
  enable_backtrack: boolean;
  filler_words: string[] | null;
  backtrack_triggers: string[] | null;
  dictionary: { from: string; to: string }[];
  snippets: { trigger: string; expansion: string }[];
}

export const BUILTIN_FILLERS = ["um", "uh", "er"];
export const BUILTIN_BACKTRACKS = ["scratch that", "no wait"];

export class RulesCore {
  transforms: Transforms = {
    remove_fillers: true,
    enable_backtrack: true,
    filler_words: null,
    backtrack_triggers: null,
    dictionary: [],
    snippets: [],
  };
  vocabulary: string[] = [];
  apps: string[] = [];
  recent: string[] = [];
  canDetect = false;
  picked: string | null = null;
  rows: HistoryEntryView[] = [];
  calls: [string, Record<string, unknown>][] = [];
  // Commands refused (rejected) while named here.
  refused = new Set<string>();
  // Held replies: a command named here waits until the test releases it.
  held = new Map<string, Array<() => void>>();
  hold = new Set<string>();
  handlers: Record<string, Handler> = {
    get_settings: () => ({
      history_size: 200,
      history_unlimited: false,
      persist_history: true,
      transforms: structuredClone(this.transforms),
      vocabulary: [...this.vocabulary],
      spoken_punctuation: false,
      no_punctuation_apps: [...this.apps],
    }),
    get_transform_defaults: () => ({ filler_words: BUILTIN_FILLERS, backtrack_triggers: BUILTIN_BACKTRACKS }),
    set_dictionary: ({ rules }) => void (this.transforms.dictionary = rules as Transforms["dictionary"]),
    set_snippets: ({ snippets }) => void (this.transforms.snippets = snippets as Transforms["snippets"]),
    set_filler_words: ({ words }) => void (this.transforms.filler_words = words as string[]),
    set_backtrack_triggers: ({ triggers }) => void (this.transforms.backtrack_triggers = triggers as string[]),
    set_vocabulary: ({ words }) => {
      const seen = new Set<string>();
      this.vocabulary = (words as string[]).filter((w) => !seen.has(w.toLowerCase()) && seen.add(w.toLowerCase())).slice(0, 100);
      return [...this.vocabulary];
    },
    set_transform_flags: ({ removeFillers, enableBacktrack }) => {
      this.transforms.remove_fillers = removeFillers as boolean;
      this.transforms.enable_backtrack = enableBacktrack as boolean;
      return null;
    },
    set_no_punctuation_apps: ({ apps }) => {
      this.apps = (apps as string[]).map((a) => a.toLowerCase());
      return [...this.apps];
    },
    get_app_choices: () => ({ can_detect: this.canDetect, recent: [...this.recent] }),
    pick_app: () => this.picked,
    get_history: () => this.rows.map((r) => structuredClone(r)),
    get_pending_notice: () => null,
    get_history_recordings: () => [],
    get_history_heard: () => [],
    get_recordings_usage: () => ({ enabled: true, usage: { bytes: 0, count: 0, dictations: 0 } }),
    get_history_disk_warning: () => null,
    get_data_dir: () => ({ history_file: "/home/u/.local/share/in.tovu.zidivar/history.json" }),
    take_pending_route: () => null,
  };

  install(): void {
    window.__ZIDIVAR__ = {
      core: {
        invoke: async (command, args) => {
          this.calls.push([command, args ?? {}]);
          if (this.hold.has(command)) {
            await new Promise<void>((release) => {
              const list = this.held.get(command) ?? [];
              list.push(release);
              this.held.set(command, list);
            });
          }
          if (this.refused.has(command)) throw new Error("refused");
          const h = this.handlers[command];
          if (!h) throw new Error(`unknown command ${command}`);
          return h(args ?? {});
        },
      },
    };
  }

  release(command: string): void {
    for (const go of this.held.get(command) ?? []) go();
    this.held.delete(command);
  }

  sent(command: string): Record<string, unknown>[] {
    return this.calls.filter(([c]) => c === command).map(([, a]) => a);
  }
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

// A fresh window: the markup, the core, and the page scripts imported anew.
export async function openWindow(core: RulesCore, prepare: () => void = () => {}) {
  document.body.outerHTML = body + "</body>";
  prepare();
  core.install();
  vi.resetModules();
  const navigation = await import("../../src/ts/navigation");
  const history = await import("../../src/ts/history-page");
  const transforms = await import("../../src/ts/transforms-ui");
  const apps = await import("../../src/ts/punctuation-apps");
  const rules = await import("../../src/ts/rule-from-history");
  await settle();
  return { navigation, history, transforms, apps, rules };
}

export function type(input: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  input.focus();
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// Leaving a field whose value changed, as a browser reports it.
export function leave(input: HTMLInputElement | HTMLTextAreaElement): void {
  input.dispatchEvent(new Event("change", { bubbles: true }));
  input.blur();
}

export function key(target: HTMLElement, name: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}
