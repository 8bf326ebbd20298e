// A row's day as a person says it: "Today", "Yesterday" or a short date, and
// the key that tells two days apart (labels repeat a year later; keys do not).
const DAY_MS = 86_400_000;

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Built once: a formatter per day header is most of what the headers cost.
let shortDate: Intl.DateTimeFormat | null = null;

export function dayLabel(ms: number, now: number = Date.now()): string {
  const days = Math.round((startOfDay(now) - startOfDay(ms)) / DAY_MS);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  try {
    shortDate ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
    return shortDate.format(ms);
  } catch {
    return "";
  }
}

export function dayKey(ms: number): number {
  const d = new Date(ms);
  return d.getFullYear() * 10_000 + d.getMonth() * 100 + d.getDate();
}
