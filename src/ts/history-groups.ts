// The History list's units: the rows of one dictation, filed one after
// another, are drawn as one group; each unit sits under the day it ended.
import { dayKey, dayLabel } from "./day-label.js";
import type { RenderUnit } from "./render-unit.js";

export type { RenderUnit };

export interface DayedUnit {
  header: string | null;
  unit: RenderUnit;
}

// Keys oldest first; only consecutive equal keys group, and a row without a
// key is always a unit of its own.
export function renderUnits(keys: ReadonlyArray<string | null | undefined>): RenderUnit[] {
  const units: RenderUnit[] = [];
  let i = 0;
  while (i < keys.length) {
    const key = keys[i];
    let end = i;
    if (typeof key === "string") {
      while (end + 1 < keys.length && keys[end + 1] === key) end += 1;
    }
    units.push({ start: i, end, grouped: end > i });
    i = end + 1;
  }
  return units;
}

// Newest first; a unit opens a new day when its newest row's day differs from
// the unit above it.
export function withDayHeaders(units: readonly RenderUnit[], timestamps: readonly number[], now: number): DayedUnit[] {
  const out: DayedUnit[] = [];
  let previous: number | null = null;
  for (let u = units.length - 1; u >= 0; u -= 1) {
    const unit = units[u];
    const ms = timestamps[unit.end];
    const key = dayKey(ms);
    out.push({ header: key !== previous ? dayLabel(ms, now) : null, unit });
    previous = key;
  }
  return out;
}

export function groupLabel(segments: number): string {
  return `One dictation · ${segments} segments`;
}
