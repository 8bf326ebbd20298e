// A one-step confirmation strip shown in place of the pressed control: it
// asks once, counts down, and puts things back by itself.
import { realTimers, type Timers } from "./timers.js";

export type ConfirmTone = "danger" | "neutral";

export interface InlineConfirmSpec {
  id: string;
  question: string;
  detail: string;
  action: string;
  tone: ConfirmTone;
}

export interface InlineConfirmHost {
  doc: Document;
  replaced: HTMLElement;
  mount: HTMLElement;
  returnFocus?: HTMLElement | null;
}

export const INLINE_CONFIRM_SECONDS = 8;

export const RESET_STATS_CONFIRM: InlineConfirmSpec = {
  id: "stat-reset-confirm",
  question: "Reset all usage stats to zero?",
  detail: "This clears your word counts, sessions, and activity history. It can't be undone.",
  action: "Reset",
  tone: "danger",
};

const openMounts = new Set<HTMLElement>();

export function requestInlineConfirm(
  host: InlineConfirmHost,
  spec: InlineConfirmSpec,
  onConfirm: () => void,
  timers: Timers = realTimers,
): boolean {
  const { doc, replaced, mount } = host;
  if (openMounts.has(mount)) return false;
  openMounts.add(mount);

  const strip = doc.createElement("div");
  strip.id = spec.id;
  strip.className = spec.tone === "neutral" ? "clear-all-strip is-neutral" : "clear-all-strip";
  strip.setAttribute("role", "alert");

  const q = doc.createElement("div");
  q.className = "q";
  q.append(doc.createTextNode(spec.question));
  const detail = doc.createElement("small");
  detail.textContent = spec.detail;
  q.append(detail);

  const count = doc.createElement("span");
  count.className = "strip-count";
  count.setAttribute("aria-hidden", "true");
  let left = INLINE_CONFIRM_SECONDS;
  count.textContent = `${left}s`;

  const go = doc.createElement("button");
  go.type = "button";
  go.id = `${spec.id}-go`;
  go.className = spec.tone === "danger" ? "btn-danger" : "btn-strong";
  go.textContent = spec.action;

  const keep = doc.createElement("button");
  keep.type = "button";
  keep.id = `${spec.id}-keep`;
  keep.className = "btn-quiet";
  keep.textContent = "Keep";

  strip.append(q, count, go, keep);

  let spent = false;
  const close = (forAction: boolean) => {
    if (spent) return;
    spent = true;
    timers.clearInterval(ticker);
    mount.replaceChildren();
    replaced.hidden = false;
    openMounts.delete(mount);
    if (!forAction) host.returnFocus?.focus();
  };

  const ticker = timers.setInterval(() => {
    left -= 1;
    if (left <= 0) close(false);
    else count.textContent = `${left}s`;
  }, 1000);

  keep.addEventListener("click", () => close(false));
  strip.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close(false);
  });
  go.addEventListener("click", () => {
    if (spent) return;
    close(true);
    onConfirm();
  });

  replaced.hidden = true;
  mount.replaceChildren(strip);
  keep.focus();
  return true;
}
