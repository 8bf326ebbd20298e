// Paints the What leaves this PC page from the core's answers: hosts and
// statuses. It only reads, repaints while shown, and never logs a refusal.
import {
  CMD_GET_NETWORK_HOSTS,
  CMD_GET_PREVIEW_MODEL_STATE,
  CMD_GET_SETTINGS,
  CMD_GET_UPDATE_STATE,
  CMD_LIST_MODEL_CATALOG,
  CMD_MODEL_DOWNLOAD_IN_PROGRESS,
  EV_MODEL_DOWNLOAD_PROGRESS,
  EV_PREVIEW_DOWNLOAD,
  EV_UPDATE_STATE_CHANGED,
  commands,
  listen,
  type NetworkHosts,
  type SettingsView,
} from "./ipc.js";
import { navigateTo, onPageShown, parseRoute, revealCard } from "./navigation.js";
import { whenParsed } from "./when-parsed.js";
import {
  COULD_NOT_CHECK,
  modelDownloadStatus,
  updateCheckStatus,
  updateDownloadStatus,
  type CatalogEntryView,
  type PreviewModelView,
  type Status,
  type UpdateView,
} from "./what-leaves.js";

const PAGE = "what-leaves";

async function settle<T>(asked: Promise<unknown>): Promise<T | undefined> {
  try {
    return (await asked) as T;
  } catch {
    return undefined;
  }
}

function paintStatus(site: string, status: Status): void {
  document.querySelectorAll<HTMLElement>(`[data-wl-chip="${site}"]`).forEach((chip) => {
    chip.textContent = status.chip;
    chip.dataset.tone = status.tone;
  });
  document.querySelectorAll<HTMLElement>(`[data-wl-line="${site}"]`).forEach((line) => {
    line.textContent = status.line ?? "";
    line.hidden = status.line === null;
  });
}

function paintHost(slot: string, host: string | null | undefined): void {
  document.querySelectorAll<HTMLElement>(`[data-wl-host="${slot}"]`).forEach((el) => {
    el.textContent = host ? host : COULD_NOT_CHECK;
  });
}

async function paint(): Promise<void> {
  const invoke = commands();
  if (!invoke) return;
  const [hosts, catalog, preview, inProgress, settings, update] = await Promise.all([
    settle<NetworkHosts>(invoke(CMD_GET_NETWORK_HOSTS)),
    settle<CatalogEntryView[]>(invoke(CMD_LIST_MODEL_CATALOG)),
    settle<PreviewModelView>(invoke(CMD_GET_PREVIEW_MODEL_STATE)),
    settle<string | null>(invoke(CMD_MODEL_DOWNLOAD_IN_PROGRESS)),
    settle<SettingsView>(invoke(CMD_GET_SETTINGS)),
    settle<UpdateView>(invoke(CMD_GET_UPDATE_STATE)),
  ]);
  paintHost("model", hosts?.model);
  paintHost("model-backup", hosts?.model_backup);
  paintHost("update", hosts?.update);
  paintStatus("model-download", modelDownloadStatus(Array.isArray(catalog) ? catalog : undefined, preview ?? undefined, inProgress));
  const autoCheck = settings && typeof settings.update_auto_check === "boolean" ? settings.update_auto_check : undefined;
  const snapshot = update && typeof update.state === "string" ? update : undefined;
  paintStatus("update-check", updateCheckStatus(autoCheck, snapshot));
  paintStatus("update-download", updateDownloadStatus(snapshot));
}

// One refresh at a time; requests during one ask for exactly one more.
let running = false;
let again = false;

export async function refresh(): Promise<void> {
  if (running) {
    again = true;
    return;
  }
  running = true;
  try {
    do {
      again = false;
      await paint();
    } while (again);
  } finally {
    running = false;
  }
}

function visible(): boolean {
  return document.getElementById(`${PAGE}-page`)?.classList.contains("active") === true;
}

let initialised = false;

export function initWhatLeaves(): void {
  if (initialised) return;
  initialised = true;
  const page = document.getElementById(`${PAGE}-page`);
  if (!page) return;
  // The doors work without the command bridge.
  page.querySelectorAll<HTMLElement>("[data-wl-door]").forEach((door) => {
    door.addEventListener("click", () => {
      const { tab, card } = parseRoute(door.dataset.wlDoor ?? "");
      if (!navigateTo(tab)) return;
      const target = document.getElementById(`${tab}-page`);
      if (card !== null && target) revealCard(target, card);
    });
  });
  onPageShown((shown) => {
    if (shown === PAGE) void refresh();
  });
  const whenVisible = () => {
    if (visible()) void refresh();
  };
  listen(EV_UPDATE_STATE_CHANGED, whenVisible);
  listen(EV_PREVIEW_DOWNLOAD, whenVisible);
  listen(EV_MODEL_DOWNLOAD_PROGRESS, whenVisible);
  void refresh();
}

whenParsed(initWhatLeaves);
