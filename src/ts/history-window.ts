// The History list has no upper bound, so only a window of it is drawn: whole
// units, newest first, until a row budget is met. Counts, search and
// selection still cover every row.
export const HISTORY_WINDOW_ROWS = 200;
export const HISTORY_WINDOW_MARGIN_PX = 600;

// Sizes are the units' row counts in drawing order. The unit that crosses the
// budget is drawn whole, and at least one unit is drawn.
export function unitsToPaint(sizes: readonly number[], rows: number): number {
  let drawn = 0;
  let count = 0;
  while (count < sizes.length && (count === 0 || drawn < rows)) {
    drawn += sizes[count];
    count += 1;
  }
  return count;
}

export function rowsThroughUnit(sizes: readonly number[], unit: number): number | null {
  if (!Number.isInteger(unit) || unit < 0 || unit >= sizes.length) return null;
  let rows = 0;
  for (let u = 0; u <= unit; u += 1) rows += sizes[u];
  return rows;
}

export function unitOfRow(ids: readonly (readonly string[])[], id: string): number | null {
  for (let u = 0; u < ids.length; u += 1) if (ids[u].includes(id)) return u;
  return null;
}

export interface ScrollMetrics {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

export function nearEnd(m: ScrollMetrics, margin: number = HISTORY_WINDOW_MARGIN_PX): boolean {
  const { scrollTop, clientHeight, scrollHeight } = m;
  if (![scrollTop, clientHeight, scrollHeight].every(Number.isFinite)) return false;
  return scrollTop + clientHeight >= scrollHeight - margin - 1;
}

export function nearTop(scrollTop: number, margin: number = HISTORY_WINDOW_MARGIN_PX): boolean {
  return Number.isFinite(scrollTop) && scrollTop <= margin;
}

// A fresh load while the reader is near the top starts the window over; one
// landing while they read far down keeps it.
export function budgetForRepaint(budget: number, fresh: boolean, scrollTop: number): number {
  return fresh && nearTop(scrollTop) ? HISTORY_WINDOW_ROWS : budget;
}

// A page is hidden when it is one of the shell's tab pages and not the active one.
export function pageHidden(classes: { contains(name: string): boolean } | null | undefined): boolean {
  return !!classes && classes.contains("tab-page") && !classes.contains("active");
}

// The window's state across repaints: the budget, the query it grew under and
// the row it is pinned to.
export class HistoryWindow {
  budget = HISTORY_WINDOW_ROWS;
  query = "";
  pinned: string | null = null;
  sizes: number[] = [];
  ids: string[][] = [];
  drawn = 0;

  // The budget for the repaint about to happen; `playing` is the row whose clip plays.
  plan(query: string, fresh: boolean, scrollTop: number): void {
    if (query !== this.query) {
      this.query = query;
      this.budget = HISTORY_WINDOW_ROWS;
      this.pinned = null;
    } else {
      this.budget = budgetForRepaint(this.budget, fresh, scrollTop);
    }
  }

  // After the units are known: no budget leaves the pinned (or playing) row undrawn.
  settle(sizes: number[], ids: string[][], keep: ReadonlyArray<string | null>): number {
    this.sizes = sizes;
    this.ids = ids;
    if (this.pinned !== null && unitOfRow(ids, this.pinned) === null) this.pinned = null;
    for (const id of [this.pinned, ...keep]) {
      if (id === null) continue;
      const unit = unitOfRow(ids, id);
      const through = unit === null ? null : rowsThroughUnit(sizes, unit);
      if (through !== null && through > this.budget) this.budget = through;
    }
    this.drawn = unitsToPaint(sizes, this.budget);
    return this.drawn;
  }

  // Scrolling: the units to append now (an empty range when nothing is due).
  grow(m: ScrollMetrics): { from: number; to: number } {
    if (nearTop(m.scrollTop)) this.pinned = null;
    if (this.drawn >= this.sizes.length || !nearEnd(m)) return { from: this.drawn, to: this.drawn };
    this.budget += HISTORY_WINDOW_ROWS;
    const from = this.drawn;
    this.drawn = unitsToPaint(this.sizes, this.budget);
    return { from, to: this.drawn };
  }

  // Draws the window through the row's unit; false when the row is not listed.
  reveal(id: string): { from: number; to: number } | null {
    const unit = unitOfRow(this.ids, id);
    if (unit === null) return null;
    const through = rowsThroughUnit(this.sizes, unit)!;
    if (through > this.budget) this.budget = through;
    this.pinned = id;
    const from = this.drawn;
    this.drawn = Math.max(this.drawn, unitsToPaint(this.sizes, this.budget));
    return { from, to: this.drawn };
  }

  reset(): void {
    this.budget = HISTORY_WINDOW_ROWS;
    this.pinned = null;
  }
}
