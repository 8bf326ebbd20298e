// The main window's saved-audio controls: the two Save audio switches (in
// Settings and in History's Storage section), their hints, the usage and
// old-notes lines, and the Storage summary. All of it is painted from one
// query, so the two places never disagree, and nothing here states a number
// or a state that was not read.
import { CMD_GET_RECORDINGS_USAGE, CMD_OPEN_RECORDINGS_DIR, CMD_SET_SAVE_RECORDINGS, EV_RECORDING_SAVED, commands, listen } from "./ipc.js";
import { paintRecordingsHints, type RecordingsSetting } from "./recordings-hint.js";
import { paintSpaceMeter, spaceMeter } from "./space-meter.js";
import {
  asRecordingsUsage,
  oldNotesText,
  recordingsUsageText,
  storageSummaryText,
  type RecordingsKnowledge,
  type RecordingsUsage,
  type Retention,
} from "./recordings-usage-text.js";

export const OPEN_FOLDER_FAILED = " ZidiVar couldn't open the folder.";

const SWITCH_IDS = ["save-recordings", "save-recordings-history"];
const HINT_IDS = ["save-recordings-hint", "save-recordings-history-hint"];
const USAGE_IDS = ["save-recordings-usage", "history-recordings-usage"];
const OLD_NOTES_IDS = ["save-recordings-old-notes", "history-recordings-old-notes"];
const SUMMARY_ID = "history-storage-summary";
const METER_ID = "history-space-meter";
const HISTORY_USAGE_ID = "history-recordings-usage";

type Ask = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

const defaultAsk: Ask = (command, args) => {
  const invoke = commands();
  return invoke ? invoke(command, args) : Promise.reject(new Error("no command interface"));
};

export class RecordingsControls {
  private knowledge: RecordingsKnowledge = { kind: "asking" };
  private settingKnown = false;
  private retention: Retention = "asking";
  private writeTicket = 0;
  private queryTicket = 0;
  private writes: Promise<unknown> = Promise.resolve();
  private readonly listeners: ((answer: RecordingsUsage | null) => void)[] = [];

  constructor(
    private readonly doc: Document,
    private readonly ask: Ask = defaultAsk,
  ) {}

  private byId<T extends HTMLElement>(id: string): T | null {
    return this.doc.getElementById(id) as T | null;
  }

  get recordingsKnowledge(): RecordingsKnowledge {
    return this.knowledge;
  }

  // Hears the newest usage answer (none when the query failed).
  onUsage(listener: (answer: RecordingsUsage | null) => void): void {
    this.listeners.push(listener);
  }

  wire(): void {
    for (const id of SWITCH_IDS) {
      const box = this.byId<HTMLInputElement>(id);
      box?.addEventListener("change", () => void this.setSaveRecordings(box.checked));
    }
  }

  // From the settings record or a usage answer: both switches, both hints.
  paintSetting(enabled: boolean): void {
    for (const id of SWITCH_IDS) {
      const box = this.byId<HTMLInputElement>(id);
      if (box) box.checked = enabled;
    }
    this.settingKnown = true;
    this.paintHints(enabled ? "on" : "off");
  }

  private paintHints(setting: RecordingsSetting): void {
    paintRecordingsHints(
      setting,
      HINT_IDS.map((id) => this.byId(id)),
    );
  }

  setRetention(retention: Retention): void {
    this.retention = retention;
    this.paintSummary();
  }

  private paintSummary(): void {
    const summary = this.byId(SUMMARY_ID);
    if (summary) summary.textContent = storageSummaryText(this.retention, this.knowledge);
  }

  // Writes reach the core in the order they were made; only the newest
  // change repaints, from what the core then holds, so a refused write
  // undoes itself on screen.
  async setSaveRecordings(enabled: boolean): Promise<void> {
    const mine = ++this.writeTicket;
    this.writes = this.writes.then(() =>
      this.ask(CMD_SET_SAVE_RECORDINGS, { enabled }).catch(() => console.error("[main] could not change the recordings setting")),
    );
    await this.writes;
    if (mine !== this.writeTicket) return;
    await this.refreshRecordingsUsage();
  }

  async refreshRecordingsUsage(): Promise<void> {
    const mine = ++this.queryTicket;
    let answer: RecordingsUsage | null;
    try {
      answer = asRecordingsUsage(await this.ask(CMD_GET_RECORDINGS_USAGE));
    } catch {
      answer = null;
    }
    if (mine !== this.queryTicket) return;
    if (answer) this.paintSetting(answer.enabled);
    this.knowledge = answer ? { kind: "answered", usage: answer } : { kind: "unavailable" };
    this.paintSummary();
    // A failed query is no evidence about the setting.
    if (!answer && !this.settingKnown) this.paintHints("unknown");
    const usage = recordingsUsageText(answer);
    for (const id of USAGE_IDS) {
      const line = this.byId(id);
      if (line) line.textContent = usage;
    }
    // The meter says what History's usage line says, so the line steps back
    // while it shows, unless the line also has to say the writer is gone.
    const meterShown = paintSpaceMeter(this.byId(METER_ID), spaceMeter(answer));
    const historyLine = this.byId(HISTORY_USAGE_ID);
    if (historyLine) historyLine.hidden = meterShown && answer !== null && answer.writer_alive;
    const old = oldNotesText(answer);
    for (const id of OLD_NOTES_IDS) this.paintOldNotes(this.byId(id), old);
    for (const listener of this.listeners) listener(answer);
  }

  private paintOldNotes(line: HTMLElement | null, text: string | null): void {
    if (!line) return;
    line.replaceChildren();
    if (text === null) {
      line.hidden = true;
      return;
    }
    line.hidden = false;
    const open = this.doc.createElement("button");
    open.type = "button";
    open.className = "linklike";
    open.textContent = "Open folder";
    open.addEventListener("click", () => {
      this.ask(CMD_OPEN_RECORDINGS_DIR).catch(() => {
        if (!line.textContent?.endsWith(OPEN_FOLDER_FAILED)) line.append(OPEN_FOLDER_FAILED);
      });
    });
    line.append(`${text} `, open);
  }
}

const controls = new WeakMap<Document, RecordingsControls>();

// The one set of controls of a window; made and wired on first use.
export function recordingsControls(doc: Document = document, ask?: Ask): RecordingsControls {
  let c = controls.get(doc);
  if (!c) {
    c = new RecordingsControls(doc, ask);
    controls.set(doc, c);
    c.wire();
    listen(EV_RECORDING_SAVED, () => void c!.refreshRecordingsUsage());
  }
  return c;
}
