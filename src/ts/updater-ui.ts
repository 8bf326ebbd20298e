// The Updates card on the About page, the sidebar's About mark and the Home
// line. The card is a pure function of the core's update view: it keeps no
// flags of its own, every click asks the core and paints what it answers, and
// only the view's `offered` says whether an update is on offer.
import {
  CMD_CHECK_FOR_UPDATE,
  CMD_DOWNLOAD_UPDATE,
  CMD_GET_SETTINGS,
  CMD_GET_UPDATE_STATE,
  CMD_INSTALL_UPDATE,
  CMD_SET_UPDATE_AUTO_CHECK,
  EV_UPDATE_STATE_CHANGED,
  commands,
  listen,
} from "./ipc.js";
import { whenParsed } from "./when-parsed.js";

export interface UpdateCandidate {
  id: number;
  version: string;
  notes: string;
  release_page: string;
}

export interface UpdateView {
  state: string;
  revision: number;
  offered: string | null;
  kept_version?: string | null;
  checked_at?: string;
  candidate?: UpdateCandidate | null;
  kept_copy_failed?: boolean;
  downloaded_bytes?: number;
  total_bytes?: number | null;
  history_in_memory?: number;
  restored?: boolean;
  code?: string;
  message?: string;
  retry?: string;
}

export type Tone = "failed" | "ready" | "plain";
export type Progress =
  | { kind: "determinate"; percent: number; text: string }
  | { kind: "indeterminate"; text: string }
  | null;

export interface CardModel {
  result: string;
  tone: Tone;
  lastChecked: string | null;
  notes: string | null;
  buttons: { check: boolean; download: boolean; install: boolean; later: boolean };
  manualLink: string | null;
  progress: Progress;
  exitLoss: string | null;
  kept: string | null;
  candidateId: number | null;
}

const BUSY = new Set(["busy_dictating", "busy_mic_test", "busy_zemo_pad"]);
const WITH_ID = new Set(["available", "downloading", "verifying", "ready", "preparing_install", "installing"]);

export function formatMb(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

function notesOf(view: UpdateView): string | null {
  const text = view.candidate?.notes?.trim() ?? "";
  return text === "" ? null : text;
}

function exitLossText(n: number): string {
  const what = n === 1 ? "transcript is" : "transcripts are";
  return (
    `${n} ${what} kept only in memory this session (Save transcripts is off in History) and will be gone ` +
    "when ZidiVar closes to install. Copy anything you need from History first."
  );
}

export function describe(view: UpdateView): CardModel {
  const none = { check: false, download: false, install: false, later: false };
  const model: CardModel = {
    result: "",
    tone: "plain",
    lastChecked: null,
    notes: null,
    buttons: { ...none },
    manualLink: null,
    progress: null,
    exitLoss: null,
    kept: null,
    candidateId: null,
  };
  const c = view.candidate ?? null;
  const v = c?.version ?? "";
  if (c && (WITH_ID.has(view.state) || view.state === "failed")) model.candidateId = c.id;
  switch (view.state) {
    case "idle":
      model.result = view.kept_version
        ? `ZidiVar ${view.kept_version} was downloaded earlier. Check for updates to install it.`
        : "Check for a newer version of ZidiVar.";
      model.buttons.check = true;
      break;
    case "checking":
      model.result = "Checking…";
      break;
    case "current":
      model.result = "You're up to date.";
      model.lastChecked = `Last checked ${view.checked_at ?? ""}`;
      model.buttons.check = true;
      break;
    case "no_build_for_this_system":
      model.result = "There's no update for this computer yet. Your current version of ZidiVar keeps working.";
      model.lastChecked = `Last checked ${view.checked_at ?? ""}`;
      model.buttons.check = true;
      break;
    case "available":
      model.result = view.kept_copy_failed
        ? `ZidiVar ${v} is available. The copy downloaded earlier didn't pass its check, so it was removed — download it again to install.`
        : `ZidiVar ${v} is available.`;
      model.notes = notesOf(view);
      model.manualLink = c?.release_page ?? null;
      model.buttons.check = true;
      model.buttons.download = true;
      break;
    case "downloading": {
      model.result = `Downloading ZidiVar ${v}…`;
      model.notes = notesOf(view);
      const done = view.downloaded_bytes ?? 0;
      const total = view.total_bytes ?? null;
      model.progress =
        total !== null && total > 0
          ? {
              kind: "determinate",
              percent: Math.min(100, Math.floor((done * 100) / total)),
              text: `${formatMb(done)} of ${formatMb(total)}`,
            }
          : { kind: "indeterminate", text: `${formatMb(done)} so far` };
      break;
    }
    case "verifying":
      model.result = "Verifying update…";
      model.notes = notesOf(view);
      break;
    case "ready":
      model.result = view.restored
        ? `Downloaded earlier — ZidiVar ${v} is ready to install.`
        : `ZidiVar ${v} is downloaded and ready to install. It stays downloaded if you close ZidiVar.`;
      model.tone = "ready";
      model.kept = "Kept until you install it or a newer version arrives.";
      model.notes = notesOf(view);
      if ((view.history_in_memory ?? 0) > 0) model.exitLoss = exitLossText(view.history_in_memory ?? 0);
      model.buttons.install = true;
      model.buttons.later = true;
      break;
    case "preparing_install":
      model.result = "Preparing to install…";
      break;
    case "installing":
      model.result = "Installing the update. ZidiVar will close and open again in a few seconds.";
      break;
    case "failed":
      model.result = view.message ?? "";
      model.tone = BUSY.has(view.code ?? "") ? "plain" : "failed";
      if (c) {
        model.notes = notesOf(view);
        model.manualLink = c.release_page;
      }
      model.buttons.check = true;
      model.buttons.download = view.retry === "download" && c !== null;
      model.buttons.install = view.retry === "install" && c !== null;
      break;
    default:
      model.result = "Check for a newer version of ZidiVar.";
      model.buttons.check = true;
  }
  return model;
}

// The Home line's text for a view, or null when nothing is on offer.
export function homeLine(view: UpdateView): string | null {
  if (view.offered === null) return null;
  return view.state === "ready"
    ? `ZidiVar ${view.offered} is downloaded and verified`
    : `ZidiVar ${view.offered} is available`;
}

interface CardNodes {
  result: HTMLElement;
  checked: HTMLElement;
  buttons: HTMLElement;
  check: HTMLButtonElement;
  download: HTMLButtonElement;
  install: HTMLButtonElement;
  later: HTMLButtonElement;
  block: HTMLElement;
  kept: HTMLElement;
  progress: HTMLElement;
  bar: HTMLElement;
  fill: HTMLElement;
  progressText: HTMLElement;
  notes: HTMLDetailsElement;
  notesText: HTMLElement;
  exitLoss: HTMLElement;
  manual: HTMLElement;
  manualLink: HTMLAnchorElement;
  toggle: HTMLInputElement;
}

function findNodes(doc: Document): CardNodes | null {
  const ids: Record<keyof CardNodes, string> = {
    result: "update-result",
    checked: "update-checked",
    buttons: "update-buttons",
    check: "update-check",
    download: "update-download",
    install: "update-install",
    later: "update-later",
    block: "update-block",
    kept: "update-kept",
    progress: "update-progress",
    bar: "update-progress-bar",
    fill: "update-progress-fill",
    progressText: "update-progress-text",
    notes: "update-notes",
    notesText: "update-notes-text",
    exitLoss: "update-exit-loss",
    manual: "update-manual",
    manualLink: "update-manual-link",
    toggle: "update-auto-check",
  };
  const out: Partial<Record<keyof CardNodes, HTMLElement>> = {};
  for (const [key, id] of Object.entries(ids)) {
    const el = doc.getElementById(id);
    if (!el) return null;
    out[key as keyof CardNodes] = el;
  }
  return out as unknown as CardNodes;
}

function show(el: HTMLElement, on: boolean): void {
  el.hidden = !on;
}

export function render(nodes: CardNodes, model: CardModel): void {
  nodes.result.textContent = model.result;
  show(nodes.result, model.result !== "");
  if (model.tone === "plain") nodes.result.removeAttribute("data-tone");
  else nodes.result.dataset.tone = model.tone;
  nodes.checked.textContent = model.lastChecked ?? "";
  show(nodes.checked, model.lastChecked !== null);
  const offered: [HTMLButtonElement, boolean][] = [
    [nodes.check, model.buttons.check],
    [nodes.download, model.buttons.download],
    [nodes.install, model.buttons.install],
    [nodes.later, model.buttons.later],
  ];
  for (const [button, on] of offered) {
    show(button, on);
    button.disabled = !on;
  }
  show(nodes.buttons, offered.some(([, on]) => on));

  if (model.notes !== null) {
    nodes.notesText.textContent = model.notes;  // remote text: never markup
    show(nodes.notes, true);
  } else {
    nodes.notesText.textContent = "";
    nodes.notes.open = false;
    show(nodes.notes, false);
  }
  const p = model.progress;
  show(nodes.progress, p !== null);
  if (p?.kind === "determinate") {
    nodes.progress.dataset.mode = "determinate";
    nodes.fill.style.width = `${p.percent}%`;
    nodes.bar.setAttribute("aria-valuenow", String(p.percent));
    nodes.progressText.textContent = p.text;
  } else if (p?.kind === "indeterminate") {
    nodes.progress.dataset.mode = "indeterminate";
    nodes.fill.style.width = "";
    nodes.bar.removeAttribute("aria-valuenow");
    nodes.progressText.textContent = p.text;
  }
  nodes.exitLoss.textContent = model.exitLoss ?? "";
  show(nodes.exitLoss, model.exitLoss !== null);
  nodes.kept.textContent = model.kept ?? "";
  show(nodes.kept, model.kept !== null);
  if (model.manualLink !== null) nodes.manualLink.href = model.manualLink;
  show(nodes.manual, model.manualLink !== null);
  show(
    nodes.block,
    model.notes !== null || p !== null || model.exitLoss !== null || model.kept !== null || model.manualLink !== null,
  );
}

const NEVER = Symbol("never painted");

// The About link's dot and labels, exactly as shipped when nothing is offered.
export function paintSidebarMark(doc: Document, offered: string | null): void {
  const link = doc.querySelector<HTMLElement>('.sidebar-link[data-target-tab="about"]');
  if (!link) return;
  link.querySelector(".sidebar-update-dot")?.remove();
  link.querySelector(".sidebar-update-sr")?.remove();
  if (offered === null) {
    link.removeAttribute("aria-label");
    return;
  }
  const dot = doc.createElement("span");
  dot.className = "sidebar-update-dot";
  dot.setAttribute("aria-hidden", "true");
  dot.title = `ZidiVar ${offered} is available`;
  const sr = doc.createElement("span");
  sr.className = "sidebar-update-sr sr-only";
  sr.textContent = ` — ZidiVar ${offered} is available`;
  link.append(dot, sr);
  link.setAttribute("aria-label", `About — ZidiVar ${offered} is available`);
}

export function paintHomeLine(doc: Document, text: string | null): void {
  const line = doc.getElementById("home-update-line");
  const label = doc.getElementById("home-update-line-text");
  if (!line || !label) return;
  label.textContent = text ?? "";
  line.hidden = text === null;
}

function kindOf(error: unknown): string {
  if (error && typeof error === "object" && "code" in error && typeof (error as { code: unknown }).code === "string")
    return (error as { code: string }).code;
  if (error instanceof Error) return error.name;
  if (typeof error === "string") return "string";
  return error === null ? "null" : typeof error === "object" ? (error.constructor?.name ?? "object") : typeof error;
}

function isView(value: unknown): value is UpdateView {
  return (
    value !== null &&
    typeof value === "object" &&
    typeof (value as UpdateView).state === "string" &&
    typeof (value as UpdateView).revision === "number"
  );
}

export interface UpdatesCard {
  paint(view: unknown): void;
  latest(): UpdateView;
}

export function setupUpdatesCard(doc: Document = document): UpdatesCard | null {
  const invoke = commands();
  if (!invoke) return null;
  const nodes = findNodes(doc);
  if (!nodes) {
    console.error("[updater-ui] expected DOM nodes missing");
    return null;
  }
  let latest: UpdateView = { state: "idle", kept_version: null, offered: null, revision: -1 };
  let shownRevision = -1;
  let markShown: string | null | typeof NEVER = NEVER;
  let lineShown: string | null | typeof NEVER = NEVER;
  let model = describe(latest);

  const paint = (value: unknown): void => {
    if (!isView(value) || value.revision < shownRevision) return;
    shownRevision = value.revision;
    latest = value;
    model = describe(value);
    render(nodes, model);
    const offered = typeof value.offered === "string" ? value.offered : null;
    if (markShown !== offered) {
      markShown = offered;
      paintSidebarMark(doc, offered);
    }
    const line = homeLine({ ...value, offered });
    if (lineShown !== line) {
      lineShown = line;
      paintHomeLine(doc, line);
    }
  };
  const query = (): void => {
    invoke(CMD_GET_UPDATE_STATE)
      .then(paint)
      .catch((e) => console.error(`[updater-ui] get_update_state was refused (${kindOf(e)})`));
  };
  const ask = (command: string, args?: Record<string, unknown>): void => {
    invoke(command, args)
      .then(paint)
      .catch((e) => {
        console.error(`[updater-ui] ${command} was refused (${kindOf(e)})`);
        query();  // a refusal changed nothing: show what is
      });
  };

  invoke(CMD_GET_SETTINGS)
    .then((settings) => {
      const on = (settings as { update_auto_check?: unknown } | null)?.update_auto_check;
      if (typeof on === "boolean") nodes.toggle.checked = on;
    })
    .catch((e) => console.error(`[updater-ui] get_settings was refused (${kindOf(e)})`));

  // Subscribed before the first query, so a change between the two is not lost.
  listen<UpdateView>(EV_UPDATE_STATE_CHANGED, paint);
  query();
  doc.addEventListener("visibilitychange", () => {
    if (doc.visibilityState === "visible") query();
  });

  nodes.check.addEventListener("click", () => ask(CMD_CHECK_FOR_UPDATE));
  nodes.download.addEventListener("click", () => {
    if (model.candidateId !== null) ask(CMD_DOWNLOAD_UPDATE, { candidateId: model.candidateId });
  });
  nodes.install.addEventListener("click", () => {
    if (model.candidateId !== null) ask(CMD_INSTALL_UPDATE, { candidateId: model.candidateId });
  });
  nodes.later.addEventListener("click", () => {
    nodes.notes.open = false;
    show(nodes.later, false);
  });
  nodes.toggle.addEventListener("change", () => {
    const wanted = nodes.toggle.checked;
    invoke(CMD_SET_UPDATE_AUTO_CHECK, { enabled: wanted }).catch((e) => {
      nodes.toggle.checked = !wanted;  // never show a value that was not taken
      console.error(`[updater-ui] set_update_auto_check was refused (${kindOf(e)})`);
    });
  });
  return { paint, latest: () => latest };
}

whenParsed(() => {
  setupUpdatesCard();
});
