// The "Show my words while I speak" switch and the live-caption model's
// download box: pure rules from a box state to what the markup shows, and the
// wiring to the core's commands and its download event. The page only draws
// what the core answers; it fetches nothing and logs nothing.
import {
  CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD,
  CMD_DOWNLOAD_PREVIEW_MODEL,
  CMD_GET_PREVIEW_MODEL_STATE,
  CMD_REMOVE_PREVIEW_MODEL,
  EV_PREVIEW_DOWNLOAD,
} from "./ipc-names.js";
import type { Invoke } from "./ipc.js";

export type FailReason = "connection" | "files" | "other";

export type BoxState =
  | { kind: "not-offered" }
  | { kind: "none" }
  | { kind: "downloading"; received: number; total: number }
  | { kind: "checking" }
  | { kind: "ready"; justDone: boolean }
  | { kind: "cancelled" }
  | { kind: "failed"; reason: FailReason; receivedAt: number | null }
  | { kind: "busy" }
  | { kind: "no-space"; needed: number; free: number }
  | { kind: "remove-failed" };

export interface Say {
  text: string;
  tone: "muted" | "warning";
}

export interface BoxView {
  switchEnabled: boolean;
  readyLines: boolean;
  doneText: string | null;
  boxShown: boolean;
  lead: string;
  progress: number | null;
  checking: boolean;
  progressLabel: string;
  cancelShown: boolean;
  say: Say | null;
  button: string | null;
}

const MIB = 1_048_576;
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function sizeLabel(bytes: number): string {
  return `${Math.max(1, Math.ceil(bytes / MIB))} MB`;
}

const REMOVE_FAILED = "The preview model could not be removed. Close ZidiVar and try again.";

export function failureSentence(reason: FailReason, receivedAt: number | null, size: number): string {
  if (reason === "files") {
    return "The downloaded files didn’t match what ZidiVar expected, so they were deleted. Try again. If it keeps happening, the diagnostic file in Data & storage says why.";
  }
  if (reason === "connection") {
    const at = receivedAt === null ? "" : ` at ${Math.round(receivedAt / MIB)} of ${sizeLabel(size)}`;
    return `The connection dropped${at}. Nothing was kept. Try again when you’re online.`;
  }
  return "The download didn’t finish. Nothing was kept. Try again. If it keeps happening, the diagnostic file in Data & storage says why.";
}

export function boxView(state: BoxState, size: number): BoxView {
  const label = sizeLabel(size);
  const view: BoxView = {
    switchEnabled: false,
    readyLines: false,
    doneText: null,
    boxShown: true,
    lead: `Needs a one-time download (${label}). The preview uses a small extra speech model that runs on this computer. Without it, ZidiVar types your words as usual, and nothing shows while you speak.`,
    progress: null,
    checking: false,
    progressLabel: "",
    cancelShown: false,
    say: null,
    button: `Download (${label})`,
  };
  switch (state.kind) {
    case "not-offered":
      return { ...view, boxShown: false, button: null };
    case "none":
      return view;
    case "downloading": {
      const pct = state.total === 0 ? 0 : Math.min(100, Math.floor((state.received * 100) / state.total));
      return {
        ...view,
        lead: "Downloading the preview model. You can keep using ZidiVar while it runs.",
        progress: pct,
        progressLabel: `Downloading — ${pct}% · ${Math.round(state.received / MIB)} of ${label}`,
        cancelShown: true,
        button: null,
      };
    }
    case "checking":
      return {
        ...view,
        lead: "Downloading the preview model.",
        progress: 100,
        checking: true,
        progressLabel: "Checking the download…",
        button: null,
      };
    case "ready":
      return {
        ...view,
        switchEnabled: true,
        readyLines: true,
        doneText: state.justDone
          ? "Downloaded. Your words will show above the dictation bar next time you dictate."
          : null,
        boxShown: false,
        button: null,
      };
    case "cancelled":
      return { ...view, say: { text: "Download cancelled. Nothing was kept.", tone: "muted" } };
    case "failed":
      return {
        ...view,
        say: { text: failureSentence(state.reason, state.receivedAt, size), tone: "warning" },
        button: "Try again",
      };
    case "busy":
      return { ...view, say: { text: "Another download is running. Try again when it has finished.", tone: "warning" } };
    case "no-space":
      return {
        ...view,
        say: {
          text: `Not enough free space. The preview needs ${sizeLabel(state.needed)} free and the drive has ${Math.floor(state.free / MIB)} MB. Free some space, then try again.`,
          tone: "warning",
        },
        button: "Try again",
      };
    case "remove-failed":
      return {
        ...view,
        switchEnabled: true,
        readyLines: true,
        boxShown: false,
        button: null,
        say: { text: REMOVE_FAILED, tone: "warning" },
      };
  }
}

export function initialState(view: unknown): BoxState {
  const v = (typeof view === "object" && view !== null ? view : {}) as Record<string, unknown>;
  if (v.offered !== true) return { kind: "not-offered" };
  if (v.installed === true) return { kind: "ready", justDone: false };
  if (v.downloading === true) return { kind: "downloading", received: 0, total: isNumber(v.size_bytes) ? v.size_bytes : 0 };
  return { kind: "none" };
}

export function onDownloadEvent(payload: Record<string, unknown>, highestReceived: number | null): BoxState {
  switch (payload.status) {
    case "downloading":
      return {
        kind: "downloading",
        received: isNumber(payload.received) ? payload.received : 0,
        total: isNumber(payload.total) ? payload.total : 0,
      };
    case "checking":
      return { kind: "checking" };
    case "done":
      return { kind: "ready", justDone: true };
    case "cancelled":
      return { kind: "cancelled" };
    case "failed": {
      const reason: FailReason =
        payload.reason === "connection" || payload.reason === "files" ? payload.reason : "other";
      return { kind: "failed", reason, receivedAt: reason === "connection" ? highestReceived : null };
    }
    default:
      return { kind: "failed", reason: "other", receivedAt: null };
  }
}

export function onRefusal(rejection: unknown): BoxState {
  const r = (typeof rejection === "object" && rejection !== null ? rejection : {}) as Record<string, unknown>;
  switch (r.kind) {
    case "already_installed":
      return { kind: "ready", justDone: false };
    case "this_one_downloading":
      return { kind: "downloading", received: 0, total: 0 };
    case "another_downloading":
      return { kind: "busy" };
    case "not_enough_space":
      return {
        kind: "no-space",
        needed: isNumber(r.needed_bytes) ? r.needed_bytes : 0,
        free: isNumber(r.free_bytes) ? r.free_bytes : 0,
      };
    default:
      return { kind: "failed", reason: "other", receivedAt: null };
  }
}

const BOX_IDS = [
  "show-live-preview",
  "show-live-preview-hint",
  "preview-dl-done",
  "preview-credit",
  "preview-remove",
  "preview-remove-say",
  "preview-dl-box",
  "preview-dl-lead",
  "preview-dl-progress",
  "preview-dl-progline",
  "preview-dl-label",
  "preview-dl-cancel",
  "preview-dl-say",
  "preview-dl-button",
] as const;
type BoxElements = Record<(typeof BOX_IDS)[number], HTMLElement>;

// Every element of the box, or none when one is missing.
export function boxElements(doc: Document): BoxElements | null {
  const out: Partial<BoxElements> = {};
  for (const id of BOX_IDS) {
    const el = doc.getElementById(id);
    if (!el) return null;
    out[id] = el;
  }
  return out as BoxElements;
}

export function paintBox(els: BoxElements, view: BoxView, stored: boolean): void {
  const toggle = els["show-live-preview"] as HTMLInputElement;
  toggle.disabled = !view.switchEnabled;
  toggle.checked = view.switchEnabled && stored;
  els["show-live-preview-hint"].hidden = !view.readyLines;
  els["preview-credit"].hidden = !view.readyLines;
  els["preview-dl-done"].hidden = view.doneText === null;
  els["preview-dl-done"].textContent = view.doneText ?? "";

  const underCredit = els["preview-remove-say"];
  const inBox = els["preview-dl-say"];
  underCredit.hidden = true;
  inBox.hidden = true;
  if (view.say) {
    const line = view.readyLines ? underCredit : inBox;
    line.hidden = false;
    line.textContent = view.say.text;
    if (line === inBox) inBox.className = `say ${view.say.tone}`;
  }

  els["preview-dl-box"].hidden = !view.boxShown;
  els["preview-dl-lead"].textContent = view.lead;
  const bar = els["preview-dl-progress"] as HTMLProgressElement;
  bar.hidden = view.progress === null;
  els["preview-dl-progline"].hidden = view.progress === null;
  if (view.progress !== null) bar.value = view.progress;
  bar.classList.toggle("is-checking", view.checking);
  els["preview-dl-label"].textContent = view.progressLabel;
  els["preview-dl-cancel"].hidden = !view.cancelShown;
  const button = els["preview-dl-button"];
  button.hidden = view.button === null;
  if (view.button !== null) button.textContent = view.button;
}

export interface PreviewBox {
  // The settings read carried the switch's stored value.
  settingsArrived(stored: boolean): void;
  // The switch's change was saved.
  switchSaved(stored: boolean): void;
  // Resolves once the first state from the core is painted.
  ready: Promise<void>;
}

export function wirePreviewDownload(
  doc: Document,
  invoke: Invoke | undefined,
  listen: (event: string, handler: (payload: unknown) => void) => void,
): PreviewBox {
  const els = boxElements(doc);
  let stored = true;
  let state: BoxState = { kind: "none" };
  let size = 0;
  let highest: number | null = null;
  const paint = () => {
    if (els) paintBox(els, boxView(state, size), stored);
  };
  const ask = (command: string) => (invoke ? invoke(command) : Promise.reject(new Error("no core")));

  const ready = ask(CMD_GET_PREVIEW_MODEL_STATE).then(
    (view) => {
      const v = (view ?? {}) as Record<string, unknown>;
      size = isNumber(v.size_bytes) ? v.size_bytes : 0;
      state = initialState(view);
      const remove = doc.getElementById("preview-remove");
      if (remove) remove.textContent = `Remove the preview model (${sizeLabel(size)})`;
      paint();
    },
    () => {
      state = { kind: "not-offered" };
      paint();
    },
  );

  listen(EV_PREVIEW_DOWNLOAD, (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (p.status === "downloading" && isNumber(p.received)) highest = Math.max(highest ?? 0, p.received);
    state = onDownloadEvent(p, highest);
    if (p.status === "done") stored = true;
    paint();
  });

  if (els) {
    els["preview-dl-button"].addEventListener("click", () => {
      highest = null;
      state = { kind: "downloading", received: 0, total: size };
      paint();
      ask(CMD_DOWNLOAD_PREVIEW_MODEL).catch((rejection: unknown) => {
        state = onRefusal(rejection);
        paint();
      });
    });
    els["preview-dl-cancel"].addEventListener("click", () => {
      ask(CMD_CANCEL_PREVIEW_MODEL_DOWNLOAD).catch(() => {});
    });
  }
  doc.getElementById("preview-remove")?.addEventListener("click", () => {
    ask(CMD_REMOVE_PREVIEW_MODEL).then(
      () => {
        stored = false;
        state = { kind: "none" };
        paint();
      },
      () => {
        state = { kind: "remove-failed" };
        paint();
      },
    );
  });

  return {
    settingsArrived(value) {
      stored = value;
      paint();
    },
    switchSaved(value) {
      stored = value;
      paint();
    },
    ready,
  };
}
