// The rules of the model card: what the dropdown offers, what each entry is
// called and what its details say. Pure: no page elements, no commands.
import { machineWarning, memoryWords } from "./model-cost.js";
import type { SaidTone } from "./model-refusal.js";
import { sizeWords } from "./model-refusal.js";

export const BUILT_IN = "";
export const OWN_FILE = ":own-file";

export interface ModelInfo {
  id: string | null;
  label: string;
  installed: boolean;
  size_bytes: number;
  // Only on the built-in row of a build made without the English model file.
  standin?: boolean;
}

export interface CatalogView {
  id: string;
  label: string;
  note: string;
  size_bytes: number;
  installed: boolean;
  pinned: boolean;
  resident_mb: number | null;
  recommended_ram_mb: number | null;
  installed_mb: number | null;
  machine_verdict: string;
}

export interface ModelStatus {
  ok: boolean;
  fell_back: boolean;
  crashed_last_load: boolean;
  multilingual: boolean;
}

export interface PickerState {
  installed: ModelInfo[];
  catalog: CatalogView[];
  selected: string | null;
  viewing: string | null;
  status: ModelStatus | null;
  download: { id: string; pct: number | null; note?: string } | null;
  downloadError: { id: string; text: string } | null;
  said: { id: string; text: string; tone: SaidTone } | null;
  deleteArmed: string | null;
  deleteFailed: string | null;
}

export function emptyPicker(): PickerState {
  return {
    installed: [],
    catalog: [],
    selected: null,
    viewing: null,
    status: null,
    download: null,
    downloadError: null,
    said: null,
    deleteArmed: null,
    deleteFailed: null,
  };
}

export type EntryKind = "file" | "builtin" | "installed" | "download" | "unrecognised";

export const UNRECOGNISED = "Unrecognised model (using the built-in one)";
export const OWN_FILE_TEXT = "Add a model file…";
export const FAILED_DELETE =
  "ZidiVar couldn't delete this model, so it is still in the models folder. It may be open in another program; try again in a moment, or delete it from the folder.";
export const CRASHED_LINE = "This model closed ZidiVar the last time it loaded.";
export const BACKUP_NOTE = "Primary source unavailable. Trying backup download.";

const valueOf = (row: ModelInfo): string => row.id ?? BUILT_IN;
const installedRow = (s: PickerState, value: string) => s.installed.find((r) => valueOf(r) === value);
const catalogEntry = (s: PickerState, value: string) => s.catalog.find((c) => c.id === value);
const selectionValue = (s: PickerState): string => s.selected ?? BUILT_IN;

// The build carries a stand-in in place of the English model: it loads and
// runs, but what it types is meaningless, and no page may call it English.
export function builtinIsStandin(rows: readonly ModelInfo[]): boolean {
  return rows.some((r) => r.id === null && r.standin === true);
}

// Whether the stand-in is what turns speech into text now: nothing else is
// chosen, or the chosen model fell back to the built-in one.
export function standinRunning(rows: readonly ModelInfo[], selected: string | null, status: ModelStatus | null): boolean {
  if (!builtinIsStandin(rows) || status === null || !status.ok) return false;
  return selected === null || status.fell_back || status.crashed_last_load;
}

export const STANDIN_NOTE =
  "This build carries a stand-in in place of the English model: it loads and runs like the real one, but the words it types are meaningless. For real recognition, pick another model here or use a build made with the English model.";
export const STANDIN_TRY_LINE =
  "Those words are meaningless: this build carries a stand-in speech model, not the English one, so it cannot recognise what you say.";

// What the hint calls the model that runs when the chosen one cannot.
function builtinFallback(s: PickerState): string {
  return builtinIsStandin(s.installed)
    ? "the built-in stand-in model, which types meaningless words, is being used instead"
    : "the built-in English model is being used instead";
}

export function sizeText(bytes: number): string {
  return bytes > 0 ? sizeWords(bytes) : "";
}

export function percentWords(pct: number | null): string {
  return pct === null ? "starting" : `${Math.round(pct)}%`;
}

export function kindOf(s: PickerState, value: string): EntryKind {
  if (value === OWN_FILE) return "file";
  if (value === BUILT_IN) return "builtin";
  if (installedRow(s, value)) return "installed";
  const entry = catalogEntry(s, value);
  if (entry && !entry.installed) return "download";
  return "unrecognised";
}

export function nameOf(s: PickerState, value: string): string {
  if (value === OWN_FILE) return OWN_FILE_TEXT;
  const entry = catalogEntry(s, value);
  if (entry) return entry.label;
  const row = installedRow(s, value);
  if (row) return row.label;
  if (value === BUILT_IN) return "the built-in model";
  return UNRECOGNISED;
}

function selectionKnown(s: PickerState): boolean {
  const selected = selectionValue(s);
  return selected === BUILT_IN || installedRow(s, selected) !== undefined;
}

export function activeLabel(s: PickerState): string {
  return selectionKnown(s) ? nameOf(s, selectionValue(s)) : "the selected model";
}

export function optionText(s: PickerState, value: string): string {
  const kind = kindOf(s, value);
  const name = nameOf(s, value);
  if (kind === "file" || kind === "unrecognised") return name;
  const parts = [name];
  if (kind === "download") {
    const entry = catalogEntry(s, value)!;
    if (s.download?.id === value) parts.push(`downloading ${percentWords(s.download.pct)}`);
    else if (sizeText(entry.size_bytes)) parts.push(sizeText(entry.size_bytes));
    return parts.join(" · ");
  }
  if (value === selectionValue(s)) parts.push("in use");
  if (kind === "installed" && !catalogEntry(s, value)) parts.push("your file");
  const size = sizeText(installedRow(s, value)?.size_bytes ?? 0);
  if (size) parts.push(size);
  return parts.join(" · ");
}

export interface PickerOption {
  value: string;
  text: string;
  disabled?: boolean;
}
export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

export function pickerGroups(s: PickerState): PickerGroup[] {
  const here: PickerOption[] = s.installed.map((r) => ({ value: valueOf(r), text: optionText(s, valueOf(r)) }));
  if (!selectionKnown(s)) here.push({ value: selectionValue(s), text: UNRECOGNISED, disabled: true });
  const groups: PickerGroup[] = [{ label: "On this PC", options: here }];
  const downloads = s.catalog
    .filter((c) => !c.installed && !installedRow(s, c.id))
    .map((c) => ({ value: c.id, text: optionText(s, c.id) }));
  if (downloads.length > 0) groups.push({ label: "Download", options: downloads });
  groups.push({ label: "Add a model", options: [{ value: OWN_FILE, text: OWN_FILE_TEXT }] });
  return groups;
}

// The entry being viewed while a group still offers it; else the selection.
export function settleViewing(s: PickerState): string {
  if (s.viewing !== null && pickerGroups(s).some((g) => g.options.some((o) => o.value === s.viewing))) {
    return s.viewing;
  }
  return selectionValue(s);
}

export type Tone = "busy" | "active" | "muted" | "warning";
export interface DetailButton {
  action: "download" | "use" | "delete";
  label: string;
}
export interface ModelDetail {
  name: string;
  state: { word: string; tone: Tone };
  facts: Array<[string, string]>;
  note: string;
  warnings: string[];
  done: string | null;
  progress: { pct: number; label: string } | null;
  unavailable: string | null;
  buttons: DetailButton[];
  confirm: string | null;
}

const BUILT_IN_NOTE =
  "Works offline out of the box and is the fastest English model. If a particular word keeps coming out wrong, add a Dictionary rule for it.";
const OWN_NOTE =
  "A model file in your models folder. ZidiVar didn't provide it, so it can't vouch for how well it works or how much memory it needs.";
const GONE_NOTE = "This model is no longer in the models folder, so ZidiVar is using the built-in one.";

// Details of one entry; none for the "Add a model file" entry, which has its own panel.
export function modelDetail(s: PickerState, value: string): ModelDetail | null {
  const kind = kindOf(s, value);
  if (kind === "file") return null;
  const entry = catalogEntry(s, value);
  const row = installedRow(s, value);
  const isSelection = value === selectionValue(s);
  const running = isSelection && s.status !== null && s.status.ok && !s.status.fell_back;
  const downloading = s.download?.id === value ? s.download : null;

  let state: ModelDetail["state"];
  if (downloading) state = { word: `Downloading ${percentWords(downloading.pct)}`, tone: "busy" };
  else if (kind === "unrecognised") state = { word: "Not found", tone: "warning" };
  else if (running) state = { word: "In use", tone: "active" };
  else if (kind === "download") state = { word: "Not downloaded", tone: "muted" };
  else if (kind === "builtin") state = { word: "Built in", tone: "muted" };
  else state = { word: "On this PC", tone: "muted" };

  const standin = kind === "builtin" && builtinIsStandin(s.installed);
  const facts: Array<[string, string]> = [];
  if (standin) facts.push(["Languages", "None — a stand-in"]);
  else if (kind === "builtin") facts.push(["Languages", "English"]);
  else if (running && s.status) facts.push(["Languages", s.status.multilingual ? "Many languages" : "English"]);
  if (kind === "builtin") facts.push(["Size", "Included"]);
  else if (kind === "download" && entry && sizeText(entry.size_bytes)) facts.push(["Download", sizeText(entry.size_bytes)]);
  else if (kind === "installed" && row && sizeText(row.size_bytes)) facts.push([entry ? "Size" : "File size", sizeText(row.size_bytes)]);
  const memory = memoryWords(entry?.resident_mb);
  if (memory) facts.push(["Memory", `Needs ${memory} while it runs`]);
  if (kind === "builtin" && !standin) facts.push(["Speed", "Fastest"]);

  const note = standin
    ? STANDIN_NOTE
    : kind === "builtin"
      ? BUILT_IN_NOTE : entry ? entry.note : kind === "installed" ? OWN_NOTE : GONE_NOTE;

  const warnings: string[] = [];
  const machine = entry ? machineWarning(entry.machine_verdict, entry.recommended_ram_mb, entry.installed_mb) : null;
  if (machine) warnings.push(machine);
  if (isSelection && s.status?.crashed_last_load) warnings.push(CRASHED_LINE);
  if (s.downloadError?.id === value) warnings.push(s.downloadError.text);
  if (downloading?.note) warnings.push(downloading.note);
  if (s.deleteFailed === value) warnings.push(FAILED_DELETE);
  if (s.said?.id === value && s.said.tone === "warning") warnings.push(s.said.text);
  const done = s.said?.id === value && s.said.tone === "done" ? s.said.text : null;

  const detail: ModelDetail = {
    name: nameOf(s, value),
    state,
    facts,
    note,
    warnings,
    done,
    progress: null,
    unavailable: null,
    buttons: [],
    confirm: null,
  };
  if (downloading) {
    detail.progress = {
      pct: downloading.pct ?? 0,
      label: `${percentWords(downloading.pct)} · ZidiVar switches to it when it finishes`,
    };
    return detail;
  }
  if (kind === "download" && entry) {
    if (!entry.pinned) detail.unavailable = "Unavailable — no verified checksum";
    else detail.buttons.push({ action: "download", label: s.downloadError?.id === value ? "Retry" : "Download" });
    return detail;
  }
  if (kind === "unrecognised") return detail;
  if (isSelection && s.status && (s.status.crashed_last_load || s.status.fell_back)) {
    detail.buttons.push({ action: "use", label: "Try again" });
  } else if (!isSelection) {
    detail.buttons.push({ action: "use", label: "Use this model" });
  }
  if (kind === "installed") {
    const armed = s.deleteArmed === value;
    detail.buttons.push({ action: "delete", label: armed ? "Delete — click again" : "Delete" });
    if (armed) {
      const first = isSelection ? " ZidiVar switches to the built-in model first." : "";
      detail.confirm = `Delete ${detail.name} from this PC?${first} Click Delete again to confirm.`;
    }
  }
  return detail;
}

export function downloadLine(s: PickerState): string | null {
  if (!s.download) return null;
  return `Downloading ${nameOf(s, s.download.id)} — ${percentWords(s.download.pct)}. ZidiVar switches to it when it finishes.`;
}

export function modelListChanged(
  drawn: { selected: string | null; installed: ModelInfo[] },
  read: { selected: string | null; installed: ModelInfo[] },
): boolean {
  return drawn.selected !== read.selected || JSON.stringify(drawn.installed) !== JSON.stringify(read.installed);
}

// The models folder as the core names it, or nothing while it is not known.
export function modelsFolderText(modelsDir: unknown): string | null {
  return typeof modelsDir === "string" && modelsDir !== "" ? modelsDir : null;
}

// The hint line: where the model load landed.
export function modelHint(s: PickerState, status: ModelStatus | null): string {
  if (status === null) return "Loading the speech model…";
  const label = activeLabel(s);
  if (!status.ok) {
    return "No speech model could be loaded — dictation is unavailable. Reinstalling ZidiVar restores the built-in model.";
  }
  if (status.crashed_last_load) {
    const instead = builtinFallback(s);
    return `Loading ${label} appears to have closed ZidiVar last time — usually a sign the machine didn't have enough free memory for it. ${instead[0].toUpperCase()}${instead.slice(1)}. Pick a model to try again (a smaller one is the safe bet; picking ${label} again retries it).`;
  }
  if (status.fell_back) {
    // Only a model the catalog offers can be downloaded again.
    const again = s.selected !== null && catalogEntry(s, s.selected) ? "Re-download it below, or pick" : "Pick";
    return `${label} couldn't be loaded, so ${builtinFallback(s)}. ${again} a different model.`;
  }
  if (standinRunning(s.installed, s.selected, status)) {
    return "Ready — but the built-in model of this build is a stand-in, so what you say comes out as meaningless words.";
  }
  return `Ready — transcribing with ${label}.`;
}
