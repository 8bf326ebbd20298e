// Home: the greeting, the dictation shortcut as keycaps, the action cards, a
// small statistics summary and the six latest dictations, each copied by a
// click. Everything repaints from the core's answers while the window is open.
import { DEFAULT_CHORD, chordParts } from "./chord.js";
import { copyText } from "./clipboard.js";
import { announceCopy, createCopyFeedback, showCopyFeedback } from "./copy-feedback.js";
import { dayLabel } from "./day-label.js";
import { isDictation } from "./history-row.js";
import {
  CMD_GET_HISTORY,
  CMD_GET_SETTINGS,
  CMD_GET_STATS,
  EV_HISTORY_CHANGED,
  EV_TRANSCRIPTION,
  commands,
  listen,
  type HistoryRowView,
  type SettingsView,
  type StatsView,
} from "./ipc.js";
import { EVERYWHERE, followDesktopKey, shownKeys, type ShortcutReach } from "./desktop-keys.js";
import { revealCard } from "./navigation.js";
import { onShortcutChanged } from "./shortcut-sync.js";
import { tourDecided } from "./tour-gate.js";
import { whenParsed } from "./when-parsed.js";
import { isMacPlatform } from "./window-chrome.js";

export { DEFAULT_CHORD, chordParts };
export const RECENT_LIMIT = 6;
const EMPTY_TEXT = "Nothing yet — press your shortcut and speak. Your voice stays on this device.";
const EVERYWHERE_TAIL = " anywhere to dictate.";
// Where nothing binds the chord for the whole desktop (a Wayland session
// without a shortcut portal), it works only in ZidiVar's own windows.
const WINDOW_ONLY_TAIL = " to dictate while a ZidiVar window has the keyboard. To dictate from any window, bind a key to ZidiVar's command: ";
const WINDOW_ONLY_LINK = "Settings shows how";

export function greeting(hour: number | null): string {
  if (hour === null || !Number.isFinite(hour)) return "Welcome back";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

export function compactCount(n: number): string {
  if (n < 1000) return String(n);
  const k = n / 1000;
  return (k >= 10 ? String(Math.round(k)) : k.toFixed(1).replace(/\.0$/, "")) + "K";
}

export function durationText(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return "—";
  // Under a minute is "<1 min" even where rounding would say 1.
  if (ms < 60000) return "<1 min";
  const minutes = Math.round(ms / 60000);
  if (minutes < 60) return `${minutes} min`;
  const hours = ms / 3_600_000;
  return (hours >= 10 ? String(Math.round(hours)) : hours.toFixed(1).replace(/\.0$/, "")) + " hr";
}

function clockTime(ms: number): string {
  try {
    return new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  } catch {
    return "";
  }
}

const IDS = [
  "home-update-line",
  "home-greeting",
  "home-keys",
  "home-reach",
  "home-act-dictate",
  "home-act-settings",
  "home-stats",
  "home-goto-stats",
  "home-stat-words",
  "home-stat-saved",
  "home-stat-wpm",
  "home-recent",
] as const;
type Elements = Record<(typeof IDS)[number], HTMLElement>;

function activateLink(page: string): void {
  document.querySelector<HTMLElement>(`.sidebar-link[data-target-tab="${page}"]`)?.click();
}

let initialised = false;
const HOME_READS_MS = 10_000;

export function initHomeUI(): void {
  if (initialised) return;
  initialised = true;
  const page = document.getElementById("home-page");
  const shown = () => {
    page?.removeAttribute("aria-busy");
    page?.removeAttribute("data-reading");
  };
  const invoke = commands();
  if (!invoke) return shown();
  const found: Partial<Elements> = {};
  for (const id of IDS) {
    const el = document.getElementById(id);
    if (!el) {
      console.warn("[home-ui] expected DOM nodes missing");
      return shown();
    }
    found[id] = el;
  }
  const el = found as Elements;

  let hour: number | null;
  try {
    hour = new Date().getHours();
  } catch {
    hour = null;
  }
  el["home-greeting"].textContent = greeting(hour);

  el["home-act-dictate"].addEventListener("click", () => activateLink("rorover"));
  el["home-act-settings"].addEventListener("click", () => activateLink("general"));
  el["home-goto-stats"].addEventListener("click", () => activateLink("stats"));

  const mac = isMacPlatform(navigator.platform ?? "");
  let chord = DEFAULT_CHORD;
  let reach: ShortcutReach = EVERYWHERE;
  const drawReach = () => {
    const tail = el["home-reach"];
    if (!reach.windowOnly) {
      tail.textContent = EVERYWHERE_TAIL;
      return;
    }
    const link = document.createElement("button");
    link.type = "button";
    link.className = "linklike";
    link.textContent = WINDOW_ONLY_LINK;
    link.addEventListener("click", () => {
      activateLink("general");
      const settings = document.getElementById("general-page");
      if (settings) revealCard(settings, "shortcuts-card");
    });
    tail.replaceChildren(WINDOW_ONLY_TAIL, link, ".");
  };
  const drawKeys = () => {
    const parts = shownKeys(chord, reach.assigned, mac);
    const nodes: Node[] = [];
    parts.forEach((part, i) => {
      if (i > 0) {
        const plus = document.createElement("span");
        plus.className = "home-key-plus";
        plus.textContent = "+";
        nodes.push(plus);
      }
      const key = document.createElement("kbd");
      key.className = "keycap";
      key.textContent = part;
      nodes.push(key);
    });
    el["home-keys"].replaceChildren(...nodes);
  };
  const desktop = followDesktopKey(invoke, listen, (next) => {
    reach = next;
    drawKeys();
    drawReach();
  });

  let reads = 0;
  const refreshShortcut = async () => {
    const mine = ++reads;
    try {
      const settings = (await invoke(CMD_GET_SETTINGS)) as SettingsView | null;
      if (mine !== reads) return;
      const stored = settings && typeof settings.shortcut === "string" ? settings.shortcut : "";
      chord = stored || DEFAULT_CHORD;
    } catch {
      console.error("[home-ui] get_settings was refused");
      if (mine !== reads) return;
      chord = DEFAULT_CHORD;
    }
    drawKeys();
  };

  const refreshStats = async () => {
    let stats: StatsView;
    try {
      stats = (await invoke(CMD_GET_STATS)) as StatsView;
      if (!stats || typeof stats !== "object") throw new Error("unreadable");
    } catch {
      console.error("[home-ui] get_stats was refused");
      return;
    }
    if (stats.enabled !== true || !(stats.total_words > 0)) {
      el["home-stats"].hidden = true;
      return;
    }
    el["home-stat-words"].textContent = compactCount(stats.total_words);
    el["home-stat-saved"].textContent = durationText(stats.time_saved_ms);
    el["home-stat-wpm"].textContent = stats.dictation_wpm > 0 ? String(Math.round(stats.dictation_wpm)) : "—";
    el["home-stats"].hidden = false;
  };

  let recentShown = false;
  const refreshRecent = async () => {
    let rows: HistoryRowView[];
    try {
      const answer = await invoke(CMD_GET_HISTORY);
      if (!Array.isArray(answer)) throw new Error("unreadable");
      rows = answer as HistoryRowView[];
    } catch (refusal) {
      console.error("[home-ui] get_history was refused");
      // "Nothing yet" would be untrue of a History that exists but could not
      // be handed over (too large for one answer): the refusal says why.
      if (!recentShown && typeof refusal === "string" && refusal !== "") {
        const why = document.createElement("li");
        why.className = "home-recent-empty";
        why.textContent = refusal;
        el["home-recent"].replaceChildren(why);
      }
      return;
    }
    recentShown = true;
    const recent = rows.filter(isDictation).slice(-RECENT_LIMIT).reverse();
    const list = el["home-recent"];
    list.replaceChildren();
    if (recent.length === 0) {
      const empty = document.createElement("li");
      empty.className = "home-recent-empty";
      empty.textContent = EMPTY_TEXT;
      list.append(empty);
      return;
    }
    let lastDay: string | null = null;
    for (const row of recent) {
      const day = dayLabel(row.timestamp_ms);
      if (day !== lastDay) {
        const header = document.createElement("li");
        header.className = "home-recent-day";
        header.textContent = day;
        list.append(header);
        lastDay = day;
      }
      const item = document.createElement("li");
      item.className = "home-recent-item";
      item.title = "Click to copy";
      item.tabIndex = 0;
      item.setAttribute("role", "button");
      const text = document.createElement("span");
      text.className = "home-recent-text";
      text.textContent = row.text;
      const word = createCopyFeedback(document);
      const time = document.createElement("span");
      time.className = "home-recent-time";
      time.textContent = clockTime(row.timestamp_ms);
      item.append(text, word, time);
      const copy = () => {
        copyText(row.text).then(
          () => {
            showCopyFeedback(word, true);
            announceCopy(true);
          },
          () => {
            showCopyFeedback(word, false);
            announceCopy(false);
            console.error("[home-ui] clipboard write was refused");
          },
        );
      };
      item.addEventListener("click", copy);
      item.addEventListener("keydown", (event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        copy();
      });
      list.append(item);
    }
  };

  listen(EV_TRANSCRIPTION, () => {
    void refreshRecent();
    void refreshStats();
  });
  listen(EV_HISTORY_CHANGED, () => void refreshRecent());
  onShortcutChanged(() => {
    void refreshShortcut();
    void desktop.refresh();
  });

  // The page's words show once all three first reads have answered, whichever
  // way, and the tour has decided whether it opens over them; or after
  // HOME_READS_MS should one never answer.
  page?.setAttribute("data-reading", "");
  const late = setTimeout(shown, HOME_READS_MS);
  void Promise.allSettled([refreshShortcut(), desktop.ready, refreshStats(), refreshRecent()])
    .then(() => Promise.allSettled([tourDecided()]))
    .then(() => {
      clearTimeout(late);
      shown();
    });
}

whenParsed(initHomeUI);
