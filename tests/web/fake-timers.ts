// A clock the widgets can be handed: time moves only when a test says so.
import type { Timers } from "../../src/ts/timers";

interface Entry {
  at: number;
  every: number | null;
  fn: () => void;
}

export class FakeTimers implements Timers {
  now = 0;
  private next = 1;
  private entries = new Map<number, Entry>();

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.entries.set(id, { at: this.now + ms, every: null, fn });
    return id;
  }
  setInterval(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.entries.set(id, { at: this.now + ms, every: ms, fn });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.entries.delete(handle as number);
  }
  clearInterval(handle: unknown): void {
    this.entries.delete(handle as number);
  }
  pending(): number {
    return this.entries.size;
  }
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      let dueId: number | null = null;
      let due: Entry | null = null;
      for (const [id, entry] of this.entries) {
        if (entry.at <= end && (due === null || entry.at < due.at)) {
          dueId = id;
          due = entry;
        }
      }
      if (due === null || dueId === null) break;
      this.now = due.at;
      if (due.every === null) this.entries.delete(dueId);
      else due.at += due.every;
      due.fn();
    }
    this.now = end;
  }
}
