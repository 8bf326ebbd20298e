// The main window's frame: the status row and version badge in the sidebar's
// footer, and the About page's open-source notices. The pages' own parts of
// this script belong to the pages they serve.
import { fillBuildId, fillUpdateChannel } from "./about-build.js";
import { renderNotices } from "./about-notices.js";
import {
  CMD_GET_APP_VERSION,
  CMD_GET_OPEN_SOURCE_NOTICES,
  CMD_OPEN_NOTICES_FOLDER,
  commands,
  type OpenSourceNotice,
} from "./ipc.js";
import "./navigation.js";
import { setupReportProblem } from "./report-problem.js";
import { initStatusRow } from "./status-row.js";
import { whenParsed } from "./when-parsed.js";

async function fillVersion(): Promise<void> {
  const invoke = commands();
  if (!invoke) return;
  let version: unknown;
  try {
    version = await invoke(CMD_GET_APP_VERSION);
  } catch {
    console.error("[main] get_app_version was refused");
    return;
  }
  if (typeof version !== "string" || version === "") return;
  for (const id of ["app-version-badge", "app-version"]) {
    const el = document.getElementById(id);
    if (el) el.textContent = "v" + version;
  }
}

export function setupAboutNotices(): void {
  const details = document.getElementById("about-notices") as HTMLDetailsElement | null;
  const list = document.getElementById("about-notices-list");
  const status = document.getElementById("about-notices-status");
  const open = document.getElementById("about-notices-open");
  if (!details || !list || !status) return;
  let drawn = false;
  let asking = false;
  details.addEventListener("toggle", () => {
    if (!details.open || drawn || asking) return;
    const invoke = commands();
    if (!invoke) return;
    asking = true;
    invoke(CMD_GET_OPEN_SOURCE_NOTICES)
      .then((rows) => {
        if (!Array.isArray(rows)) throw new Error("unreadable");
        renderNotices(list, rows as OpenSourceNotice[]);
        drawn = true;
      })
      .catch(() => {
        status.textContent = "The list could not be read. The full license texts are still in the folder.";
        console.error("[main] get_open_source_notices was refused");
      })
      .finally(() => {
        asking = false;
      });
  });
  open?.addEventListener("click", () => {
    status.textContent = "";
    const invoke = commands();
    const asked = invoke ? invoke(CMD_OPEN_NOTICES_FOLDER) : Promise.reject(new Error("no command interface"));
    asked.catch(() => {
      status.textContent = "Couldn’t open the folder. It is the notices folder inside ZidiVar’s install folder.";
      console.error("[main] open_notices_folder was refused");
    });
  });
}

let initialised = false;

export function initMainFrame(): void {
  if (initialised) return;
  initialised = true;
  initStatusRow();
  void fillVersion();
  void fillBuildId();
  void fillUpdateChannel();
  setupAboutNotices();
  setupReportProblem();
}

whenParsed(initMainFrame);
