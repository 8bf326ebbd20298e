// The overlay's real markup in the test document, and a fake shell behind
// it: listeners registered by hand, commands answered (or refused) from a
// table, every call recorded, window moves delivered by the test.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import type { Shell, ShellEvent } from "../../src/ts/ipc";
import { bootOverlay, type CaptionSlot, type OverlayPage } from "../../src/ts/overlay";
import { FakeTimers } from "./fake-timers";

const OVERLAY = readFileSync(resolve(__dirname, "../../src/overlay.html"), "utf8");
const BODY = /<body>([\s\S]*)<\/body>/.exec(OVERLAY)![1];

type Handler = (event: ShellEvent) => void;
type Answer = (args: Record<string, unknown>) => unknown;

export class FakeShell {
  calls: Array<[string, Record<string, unknown>]> = [];
  listeners = new Map<string, Handler[]>();
  answers = new Map<string, Answer>();
  // An event whose registration the test holds: resolved or refused by hand.
  held = new Map<string, { resolve: () => void; reject: (why: unknown) => void }>();
  holdListen = new Set<string>();
  refuseListen = new Set<string>();
  moved: Handler | null = null;
  windowFacts = {
    position: { x: 400, y: 300 } as unknown,
    scale: 1 as unknown,
    monitor: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } } as unknown,
  };

  answer(command: string, fn: Answer): this {
    this.answers.set(command, fn);
    return this;
  }
  sent(command: string): Array<Record<string, unknown>> {
    return this.calls.filter(([c]) => c === command).map(([, a]) => a);
  }
  order(): string[] {
    return this.calls.map(([c]) => c);
  }
  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, payload, id: 1 });
  }

  shell(): Shell {
    const invoke = (command: string, args: Record<string, unknown> = {}) => {
      this.calls.push([command, args]);
      const fn = this.answers.get(command);
      if (!fn) return Promise.resolve(null);
      try {
        return Promise.resolve(fn(args));
      } catch (why) {
        return Promise.reject(why);
      }
    };
    const listen = (event: string, handler: Handler) => {
      this.calls.push(["listen", { event }]);
      if (this.refuseListen.has(event)) return Promise.reject("refused");
      const add = () => this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
      if (this.holdListen.has(event)) {
        return new Promise<() => void>((resolve, reject) => {
          this.held.set(event, {
            resolve: () => {
              add();
              resolve(() => {});
            },
            reject,
          });
        });
      }
      add();
      return Promise.resolve(() => {});
    };
    const win = {
      label: "overlay",
      startDragging: () => invoke("start_dragging"),
      outerPosition: () => Promise.resolve(this.windowFacts.position),
      scaleFactor: () => Promise.resolve(this.windowFacts.scale),
      onMoved: (handler: Handler) => {
        this.moved = handler;
        return Promise.resolve(() => {});
      },
    };
    return {
      core: { invoke },
      event: { listen },
      window: {
        getCurrentWindow: () => win as never,
        currentMonitor: () => Promise.resolve(this.windowFacts.monitor),
      },
    };
  }
}

export interface Harness {
  page: OverlayPage;
  fake: FakeShell;
  clock: FakeTimers;
  frames: Array<() => void>;
  audio: { src: string; currentTime: number; preload: string; plays: string[]; fail: boolean };
  el: (id: string) => HTMLElement;
  pill: () => DOMStringMap;
}

export interface HarnessOptions {
  fake?: FakeShell;
  withShell?: boolean;
  resizeObserver?: boolean;
  caption?: CaptionSlot;
}

export function mountOverlay(options: HarnessOptions = {}): Harness {
  document.body.innerHTML = BODY;
  const fake = options.fake ?? new FakeShell();
  const clock = new FakeTimers();
  const frames: Array<() => void> = [];
  const audio = {
    src: "",
    currentTime: 5,
    preload: "",
    plays: [] as string[],
    fail: false,
    play() {
      this.plays.push(this.src);
      return this.fail ? Promise.reject(new Error("no output")) : Promise.resolve();
    },
  };
  class Observer {
    observed: Element[] = [];
    constructor(private readonly cb: () => void) {
      observers.push(this);
    }
    observe(el: Element) {
      this.observed.push(el);
    }
    unobserve() {}
    disconnect() {}
    fire() {
      this.cb();
    }
  }
  observers.length = 0;
  const page = bootOverlay({
    shell: options.withShell === false ? undefined : fake.shell(),
    doc: document,
    timers: clock,
    frame: (fn) => frames.push(fn),
    makeAudio: () => audio as unknown as HTMLAudioElement,
    ResizeObserver: options.resizeObserver === false ? undefined : (Observer as unknown as typeof ResizeObserver),
    rendererId: "pill-test",
    caption: options.caption,
  });
  const el = (id: string) => document.getElementById(id) as HTMLElement;
  return { page, fake, clock, frames, audio, el, pill: () => el("pill").dataset };
}

export const observers: Array<{ observed: Element[]; fire(): void }> = [];

// Lets every pending promise chain run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

// Moves the fake clock in small steps, letting promises run between them.
export async function advance(clock: FakeTimers, ms: number, step = 10): Promise<void> {
  await flush();
  for (let t = 0; t < ms; t += step) {
    clock.advance(Math.min(step, ms - t));
    await flush();
  }
}

// ---- snapshots ----

const registered = { status: "registered", keys: ["Ctrl", "Shift", "U"] };

export function rest(revision: number, face: Record<string, unknown> = {}, top: Record<string, unknown> = {}) {
  return {
    revision,
    presence: "summoned",
    keycaps: "shown",
    silence: "stops-on-silence",
    ...top,
    face: { face: "rest", start: "ready", shortcut: registered, slot: "open-zemopad", extent: "expanded", attention: false, peeked: false, ...face },
  };
}
export function session(revision: number, face: Record<string, unknown> = {}, top: Record<string, unknown> = {}) {
  return {
    revision,
    presence: "summoned",
    keycaps: "shown",
    silence: "stops-on-silence",
    ...top,
    face: {
      face: "session",
      session_id: 7,
      phase: "listening",
      cutoff: "silence",
      shortcut: registered,
      issue: null,
      fallback: null,
      queued: false,
      ...face,
    },
  };
}
export function result(revision: number, face: Record<string, unknown> = {}, top: Record<string, unknown> = {}) {
  return {
    revision,
    presence: "summoned",
    keycaps: "shown",
    silence: "stops-on-silence",
    ...top,
    face: { face: "result", session_id: 7, reason: "explicit", outcome: "delivered", ...face },
  };
}
