// Your Voice: the usage figures, the 26-week activity grid, a reached word
// milestone shown once, the baseline, collection and reset controls, and the
// share card. The page only shows what the core reports; it never pushes.
import { requestInlineConfirm, RESET_STATS_CONFIRM } from "./inline-confirm.js";
import {
  CMD_ACKNOWLEDGE_MILESTONE,
  CMD_GET_STATS,
  CMD_RESET_STATS,
  CMD_SET_STATS_ENABLED,
  CMD_SET_TYPING_BASELINE_WPM,
  EV_TRANSCRIPTION,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import { announceNotSaved } from "./save-banner-state.js";
import { openShareCard } from "./share-card.js";
import {
  asStatsReport,
  cellLabel,
  cellTooltip,
  durationText,
  groupInt,
  heatmapColumns,
  mediumDate,
  MilestoneLatch,
  paceText,
  parseBaseline,
  savedTooltip,
  type StatsReport,
} from "./stats-view.js";
import { realTimers, type Timers } from "./timers.js";
import { whenParsed } from "./when-parsed.js";

const IDS = [
  "stat-since",
  "stats-milestone",
  "stats-milestone-text",
  "stats-milestone-share",
  "stats-milestone-dismiss",
  "stats-empty",
  "stats-body",
  "stats-activity",
  "stat-words",
  "stat-saved",
  "stat-wpm",
  "stat-sessions",
  "stat-fixes",
  "stat-fixes-tile",
  "stat-heatmap",
  "stat-share",
  "stat-baseline",
  "stat-enabled",
  "stat-paused",
  "stat-reset-row",
  "stat-reset",
  "stat-reset-mount",
] as const;
type Elements = Record<(typeof IDS)[number], HTMLElement>;

export interface StatsUIDeps {
  doc: Document;
  invoke: Invoke;
  listen: (event: string, handler: () => void) => void;
  timers: Timers;
  today: () => Date;
  openCard: (report: StatsReport) => void;
  locale?: string;
}

export interface StatsUI {
  refresh(): Promise<void>;
  latest(): StatsReport | null;
}

function drawHeatmap(doc: Document, grid: HTMLElement, report: StatsReport, today: Date, locale?: string): void {
  const columns = heatmapColumns(today, report.per_day);
  const cells = columns.map((column) => {
    const col = doc.createElement("div");
    col.className = "heat-col";
    for (const cell of column) {
      const square = doc.createElement("span");
      square.className = "heat-cell";
      square.dataset.level = String(cell.level);
      if (cell.level === "void") {
        square.setAttribute("aria-hidden", "true");
      } else {
        square.dataset.day = cell.key;
        square.setAttribute("role", "img");
        square.setAttribute("aria-label", cellLabel(cell, locale));
        square.title = cellTooltip(cell, locale);
      }
      col.append(square);
    }
    return col;
  });
  grid.replaceChildren(...cells);
}

export function wireStatsUI(doc: Document, deps: StatsUIDeps): StatsUI | null {
  const found: Partial<Elements> = {};
  for (const id of IDS) {
    const el = doc.getElementById(id);
    if (!el) {
      console.warn("[stats-ui] expected DOM nodes missing");
      return null;
    }
    found[id] = el;
  }
  const el = found as Elements;
  const { invoke, locale } = deps;
  const baseline = el["stat-baseline"] as HTMLInputElement;
  const enabled = el["stat-enabled"] as HTMLInputElement;
  const latch = new MilestoneLatch();
  let latest: StatsReport | null = null;

  const render = (r: StatsReport) => {
    enabled.checked = r.enabled;
    baseline.value = String(r.typing_baseline_wpm);
    el["stat-paused"].hidden = r.enabled;
    if (r.total_words <= 0) {
      el["stats-empty"].hidden = false;
      el["stats-body"].hidden = true;
      el["stats-activity"].hidden = true;
      el["stat-since"].textContent = "";
      return;
    }
    el["stats-empty"].hidden = true;
    el["stats-body"].hidden = false;
    el["stats-activity"].hidden = false;
    el["stat-words"].textContent = groupInt(r.total_words, locale);
    el["stat-saved"].textContent = durationText(r.time_saved_ms);
    el["stat-saved"].title = savedTooltip(r, locale);
    el["stat-wpm"].textContent = paceText(r.dictation_wpm);
    el["stat-sessions"].textContent = groupInt(r.total_sessions, locale);
    el["stat-fixes"].textContent = groupInt(r.total_fixes, locale);
    el["stat-fixes-tile"].hidden = !(r.total_fixes > 0);
    el["stat-since"].textContent =
      r.first_recorded_ms === null || !mediumDate(r.first_recorded_ms, locale)
        ? ""
        : `since ${mediumDate(r.first_recorded_ms, locale)}`;
    drawHeatmap(doc, el["stat-heatmap"], r, deps.today(), locale);
  };

  const checkMilestone = (r: StatsReport) => {
    if (!latch.take(r.pending_milestone)) return;
    const milestone = r.pending_milestone as number;
    el["stats-milestone-text"].textContent = `You've dictated ${groupInt(milestone, locale)} words with your voice.`;
    el["stats-milestone"].hidden = false;
    invoke(CMD_ACKNOWLEDGE_MILESTONE, { milestone }).catch(() =>
      console.warn("[stats-ui] acknowledge_milestone was refused"),
    );
  };

  const refresh = async () => {
    let report: StatsReport | null;
    try {
      report = asStatsReport(await invoke(CMD_GET_STATS));
      if (!report) throw new Error("unreadable");
    } catch {
      console.warn("[stats-ui] get_stats was refused");
      return;
    }
    latest = report;
    render(report);
    checkMilestone(report);
  };

  const share = () => {
    if (latest && latest.total_words > 0) deps.openCard(latest);
  };
  el["stat-share"].addEventListener("click", share);
  el["stats-milestone-share"].addEventListener("click", share);
  el["stats-milestone-dismiss"].addEventListener("click", () => (el["stats-milestone"].hidden = true));

  baseline.addEventListener("change", () => {
    const wpm = parseBaseline(baseline.value);
    if (wpm === null) {
      if (latest) baseline.value = String(latest.typing_baseline_wpm);
      return;
    }
    baseline.value = String(wpm);
    invoke(CMD_SET_TYPING_BASELINE_WPM, { wpm })
      .catch(() => {
        if (latest) baseline.value = String(latest.typing_baseline_wpm);
        announceNotSaved("time saved is still worked out from your previous typing speed", doc.defaultView ?? window);
      })
      .finally(() => void refresh());
  });

  enabled.addEventListener("change", () => {
    const wanted = enabled.checked;
    invoke(CMD_SET_STATS_ENABLED, { enabled: wanted })
      .then(() => (el["stat-paused"].hidden = wanted))
      .catch(() => {
        console.warn("[stats-ui] set_stats_enabled was refused");
        enabled.checked = !wanted;
      });
  });

  el["stat-reset"].addEventListener("click", () => {
    requestInlineConfirm(
      { doc, replaced: el["stat-reset-row"], mount: el["stat-reset-mount"], returnFocus: el["stat-reset"] },
      RESET_STATS_CONFIRM,
      () => {
        invoke(CMD_RESET_STATS)
          .then(() => refresh())
          .catch(() => console.warn("[stats-ui] reset_stats was refused"));
      },
      deps.timers,
    );
  });

  deps.listen(EV_TRANSCRIPTION, () => void refresh());
  void refresh();
  return { refresh, latest: () => latest };
}

let initialised = false;

export function initStatsUI(): void {
  if (initialised) return;
  initialised = true;
  const invoke = commands();
  if (!invoke) return;
  wireStatsUI(document, {
    doc: document,
    invoke,
    listen: (event, handler) => listen(event, handler),
    timers: realTimers,
    today: () => new Date(),
    openCard: (report) => void openShareCard(report),
  });
}

whenParsed(initStatsUI);
