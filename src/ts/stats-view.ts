// What the Your Voice page and its share card make of a statistics report:
// the number forms, the activity grid and the card's headline. No DOM here.

export const BASELINE_MIN_WPM = 20;
export const BASELINE_MAX_WPM = 200;
export const HEATMAP_WEEKS = 26;
export const CARD_W = 1200;
export const CARD_H = 630;
export const EXPORT_SCALE = 2;

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// The core's statistics report, as get_stats answers it.
export interface StatsReport {
  enabled: boolean;
  total_words: number;
  total_sessions: number;
  total_dictation_ms: number;
  total_fixes: number;
  per_day: Record<string, number>;
  first_recorded_ms: number | null;
  typing_baseline_wpm: number;
  time_saved_ms: number;
  dictation_wpm: number;
  pending_milestone: number | null;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// A reply read defensively: a missing or odd field reads as zero or nothing.
export function asStatsReport(reply: unknown): StatsReport | null {
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  const perDay: Record<string, number> = {};
  if (r.per_day && typeof r.per_day === "object") {
    for (const [day, count] of Object.entries(r.per_day as Record<string, unknown>)) perDay[day] = num(count);
  }
  return {
    enabled: r.enabled !== false,
    total_words: num(r.total_words),
    total_sessions: num(r.total_sessions),
    total_dictation_ms: num(r.total_dictation_ms),
    total_fixes: num(r.total_fixes),
    per_day: perDay,
    first_recorded_ms: typeof r.first_recorded_ms === "number" ? r.first_recorded_ms : null,
    typing_baseline_wpm: num(r.typing_baseline_wpm) || 40,
    time_saved_ms: num(r.time_saved_ms),
    dictation_wpm: num(r.dictation_wpm),
    pending_milestone: typeof r.pending_milestone === "number" ? r.pending_milestone : null,
  };
}

// Rounded, then grouped as the user's locale groups digits.
export function groupInt(n: number, locale?: string): string {
  return Math.round(num(n)).toLocaleString(locale);
}

export function durationText(ms: number): string {
  const t = Math.max(0, num(ms));
  if (t < 60_000) return `${Math.round(t / 1000)} sec`;
  if (t < HOUR_MS) return `${Math.round(t / 60_000)} min`;
  const hours = t / HOUR_MS;
  return hours < 10 ? `${hours.toFixed(1)} hrs` : `${Math.round(hours)} hrs`;
}

export function mediumDate(ms: number | Date, locale?: string): string {
  const date = ms instanceof Date ? ms : new Date(ms);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
}

// The local date as "YYYY-MM-DD", the form of the report's per_day keys.
export function dayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function paceText(wpm: number): string {
  return wpm > 0 ? String(Math.round(wpm)) : "—";
}

export function savedTooltip(r: StatsReport, locale?: string): string {
  const typing = (r.total_words / Math.max(1, r.typing_baseline_wpm)).toFixed(1);
  const dictating = (r.total_dictation_ms / 60_000).toFixed(1);
  return (
    `Estimate: ${groupInt(r.total_words, locale)} words ÷ ${r.typing_baseline_wpm} wpm typing (~${typing} min) ` +
    `minus your actual dictation time (~${dictating} min).`
  );
}

export type HeatLevel = 0 | 1 | 2 | 3 | 4 | "void";

export interface HeatCell {
  key: string;
  date: Date;
  count: number;
  level: HeatLevel;
}

export function heatLevel(count: number, busiest: number): 0 | 1 | 2 | 3 | 4 {
  if (count <= 0 || busiest <= 0) return 0;
  return Math.min(4, Math.max(1, Math.ceil((count / busiest) * 4))) as 1 | 2 | 3 | 4;
}

// HEATMAP_WEEKS columns of seven days, Sunday at the top, this week on the
// right; the days after today are spacers that keep the grid rectangular.
export function heatmapColumns(today: Date, perDay: Record<string, number>): HeatCell[][] {
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const start = new Date(midnight);
  start.setDate(midnight.getDate() - ((HEATMAP_WEEKS - 1) * 7 + midnight.getDay()));
  const busiest = Math.max(0, ...Object.values(perDay).map(num));
  const columns: HeatCell[][] = [];
  for (let c = 0; c < HEATMAP_WEEKS; c++) {
    const column: HeatCell[] = [];
    for (let r = 0; r < 7; r++) {
      // Calendar arithmetic, not milliseconds: a daylight-saving change keeps every cell at midnight.
      const date = new Date(start.getFullYear(), start.getMonth(), start.getDate() + c * 7 + r);
      const key = dayKey(date);
      if (date.getTime() > midnight.getTime() + DAY_MS / 2) {
        column.push({ key, date, count: 0, level: "void" });
        continue;
      }
      const count = num(perDay[key]);
      column.push({ key, date, count, level: heatLevel(count, busiest) });
    }
    columns.push(column);
  }
  return columns;
}

const wordWord = (count: number) => (count === 1 ? "word" : "words");

export function cellLabel(cell: HeatCell, locale?: string): string {
  return `${cell.count} ${wordWord(cell.count)} on ${mediumDate(cell.date, locale)}`;
}

export function cellTooltip(cell: HeatCell, locale?: string): string {
  return `${groupInt(cell.count, locale)} ${wordWord(cell.count)} · ${mediumDate(cell.date, locale)}`;
}

// The card's big figure: hours once an hour is saved, else the word count.
export function cardHeadline(r: StatsReport, locale?: string): { figure: string; words: string } {
  if (r.time_saved_ms >= HOUR_MS) {
    return { figure: `${(r.time_saved_ms / HOUR_MS).toFixed(1)} hrs`, words: "saved with my voice" };
  }
  return { figure: groupInt(r.total_words, locale), words: "words dictated by voice" };
}

export function cardPace(r: StatsReport): string {
  return r.dictation_wpm > 0 ? `${Math.round(r.dictation_wpm)} wpm` : "—";
}

// The milestones this window has shown: a refresh racing the acknowledgement
// sees the number already taken and shows nothing.
export class MilestoneLatch {
  private readonly seen = new Set<number>();
  take(pending: number | null): boolean {
    if (pending === null || this.seen.has(pending)) return false;
    this.seen.add(pending);
    return true;
  }
}

// A base-10 integer typed into the baseline field, clamped; null when it is not a number.
export function parseBaseline(text: string): number | null {
  const t = text.trim();
  if (!/^[+-]?\d+$/.test(t)) return null;
  const n = Number.parseInt(t, 10);
  return Math.min(BASELINE_MAX_WPM, Math.max(BASELINE_MIN_WPM, n));
}
