// The recordings of History's rows: the one player of the window, the chip of
// each row whose clip is on disk, and the single-recording delete.
import { ClipPlayer, type PlaybackState } from "./clip-player.js";
import { CMD_DELETE_HISTORY_RECORDING, CMD_READ_RECORDING, commands, shell } from "./ipc.js";
import {
  RecordingChips,
  exportRecording,
  renderRecordingChip,
  renderUncheckedChip,
  type ClipView,
} from "./recording-chip.js";
import { recordingsControls } from "./recordings-ui.js";

export const RECORDING_DELETE_UNREACHED = "ZidiVar could not be reached";

export interface RowsSide {
  list: HTMLElement;
  reload(): Promise<void>;
  // What a single delete left on disk, or null when nothing was.
  reportLeft(text: string | null): void;
  uncheckedNote: string;
}

type Ask = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

function asClips(clips: unknown[] | null): Map<string, ClipView> | null {
  if (!clips) return null;
  const map = new Map<string, ClipView>();
  for (const c of clips) {
    const v = c as Partial<ClipView> | null;
    if (v && typeof v.id === "string") map.set(v.id, { id: v.id, bytes: Number(v.bytes) || 0, duration_ms: Number(v.duration_ms) || 0 });
  }
  return map;
}

export class HistoryRecordings {
  readonly player: ClipPlayer | null;
  private listed: { from: unknown[] | null; map: Map<string, ClipView> | null } = { from: null, map: null };

  constructor(
    private readonly doc: Document,
    private readonly side: RowsSide,
    private readonly ask: Ask = (command, args) => {
      const invoke = commands();
      return invoke ? invoke(command, args) : Promise.reject(new Error("no command interface"));
    },
  ) {
    const audio = doc.getElementById("clip-audio") as HTMLAudioElement | null;
    const win = doc.defaultView;
    this.player =
      audio && win && typeof win.URL?.createObjectURL === "function"
        ? new ClipPlayer({
            fetchBytes: async (clipId) => {
              const bytes = await this.ask(CMD_READ_RECORDING, { clipId });
              if (!(bytes instanceof ArrayBuffer) && Object.prototype.toString.call(bytes) !== "[object ArrayBuffer]") {
                throw new Error("not the clip's bytes");
              }
              return bytes as ArrayBuffer;
            },
            createUrl: (bytes) => win.URL.createObjectURL(new win.Blob([bytes], { type: "audio/wav" })),
            revokeUrl: (url) => win.URL.revokeObjectURL(url),
            audio,
            onState: (state) => this.paint(state),
          })
        : null;
    if (audio && this.player) {
      const player = this.player;
      audio.addEventListener("ended", () => player.onEnded());
      audio.addEventListener("error", () => player.onElementError());
      RecordingChips.stopWhenWindowCloses(
        (handler) => shell()?.window?.getCurrentWindow().onCloseRequested(handler) ?? Promise.resolve(),
        () => player.stop(),
      );
    }
  }

  private get state(): PlaybackState {
    return this.player?.current_state() ?? { kind: "idle" };
  }

  private paint(state: PlaybackState): void {
    RecordingChips.paintAll(this.side.list, state, this.player !== null);
  }

  // The chip a row carries: its clip is in the listing, or the listing could
  // not be made and the row names a clip; otherwise none.
  chipFor(row: { audio?: unknown }, clips: unknown[] | null, unverified: boolean): HTMLElement | null {
    if (typeof row.audio !== "string") return null;
    if (this.listed.from !== clips) this.listed = { from: clips, map: asClips(clips) };
    const clip = this.listed.map?.get(row.audio);
    if (clip) {
      return renderRecordingChip(
        this.doc,
        clip,
        this.state,
        {
          play: (id) => this.player?.toggle(id),
          download: (id, button) => void exportRecording(this.ask, id, button),
          remove: (id) => void this.deleteRecording(id),
        },
        this.player !== null,
      );
    }
    return unverified ? renderUncheckedChip(this.doc, this.side.uncheckedNote) : null;
  }

  // After every repaint: a clip whose chip is gone stops.
  afterRepaint(): void {
    const player = this.player;
    if (!player) return;
    RecordingChips.stopIfNotRendered(this.side.list, player.concernedClip, () => player.stop());
  }

  // Stops the player when its clip is about to be deleted.
  stopClips(clipIds: Set<string>): void {
    const clip = this.player?.concernedClip;
    if (clip && clipIds.has(clip)) this.player?.stop();
  }

  async deleteRecording(clipId: string): Promise<void> {
    if (this.player?.concernedClip === clipId) this.player.stop();
    let reply: unknown;
    try {
      reply = await this.ask(CMD_DELETE_HISTORY_RECORDING, { clipId });
    } catch {
      this.side.reportLeft(RECORDING_DELETE_UNREACHED);
      return;
    }
    this.side.reportLeft(typeof reply === "string" ? reply : null);
    await this.side.reload();
    await recordingsControls(this.doc).refreshRecordingsUsage();
  }
}
