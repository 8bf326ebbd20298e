// The rows of the two microphone lists, from the reply of list_input_devices:
// the Settings picker and the welcome tour's check. Pure, so the odd lists a
// sound server can give (none, duplicates, a stored device that is gone)
// are tested without a page.

export interface InputDevice {
  name: string;
  is_default: boolean;
  chosen: boolean;
}

export interface MicRow {
  value: string;
  label: string;
}

export const PICKER_DEFAULT_LABEL = "(System Default)";
export const TOUR_DEFAULT_LABEL = "System default microphone";
export const TOUR_RETRY_VALUE = "__onboarding-retry-mics__";
export const TOUR_RETRY_LABEL = "Retry microphone list";

// The well-formed entries of a reply, each name once, in the order given.
export function inputDevices(reply: unknown): InputDevice[] {
  if (!Array.isArray(reply)) return [];
  const seen = new Set<string>();
  const out: InputDevice[] = [];
  for (const entry of reply) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.name !== "string" || e.name === "" || seen.has(e.name)) continue;
    seen.add(e.name);
    out.push({ name: e.name, is_default: e.is_default === true, chosen: e.chosen === true });
  }
  return out;
}

// The Settings picker: "(System Default)", then each device ("— default" on
// the system's default). The selection is the stored name; a stored device
// that is not connected keeps its own row, so the page never shows a choice
// the user did not make. Without a stored name, the entry the core marks
// chosen is shown (which stores nothing).
export function pickerRows(devices: InputDevice[], stored: string | null): { rows: MicRow[]; selected: string } {
  const rows: MicRow[] = [{ value: "", label: PICKER_DEFAULT_LABEL }];
  for (const d of devices) rows.push({ value: d.name, label: d.is_default ? `${d.name} — default` : d.name });
  if (stored !== null && stored !== "") {
    if (!devices.some((d) => d.name === stored)) rows.push({ value: stored, label: `${stored} (not connected)` });
    return { rows, selected: stored };
  }
  const chosen = devices.find((d) => d.chosen);
  return { rows, selected: chosen ? chosen.name : "" };
}

// The tour's check: "System default microphone", then each device
// ("(default)" on the system's default), and the retry row after a list that
// timed out.
export function tourRows(devices: InputDevice[], timedOut: boolean): MicRow[] {
  const rows: MicRow[] = [{ value: "", label: TOUR_DEFAULT_LABEL }];
  for (const d of devices) rows.push({ value: d.name, label: d.is_default ? `${d.name} (default)` : d.name });
  if (timedOut) rows.push({ value: TOUR_RETRY_VALUE, label: TOUR_RETRY_LABEL });
  return rows;
}

// The meter: 24 bars, the middle ones tallest, from a smoothed level.
export const METER_BARS = 24;
export function smoothLevel(previous: number, level: number): number {
  return previous * 0.6 + level * 0.4;
}
export function barHeights(smoothed: number): number[] {
  const v = Math.min(1, smoothed * 4);
  const out: number[] = [];
  for (let i = 0; i < METER_BARS; i++) {
    const t = i / (METER_BARS - 1);
    out.push(Math.max(0.06, v * (0.4 + 0.6 * Math.sin(Math.PI * t))));
  }
  return out;
}
export const SOUND_SEEN_LEVEL = 0.04;
