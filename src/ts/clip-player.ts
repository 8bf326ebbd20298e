// Plays one saved clip at a time in the window. Every press raises a ticket,
// and only the answer to the newest press may change what sounds or what the
// controls show: two clips never sound together and a slow load never
// starts late.

export const PLAYBACK_GENERIC_ERROR = "That recording could not be played.";

export type PlaybackState =
  | { kind: "idle" }
  | { kind: "loading"; clipId: string }
  | { kind: "playing"; clipId: string }
  | { kind: "paused"; clipId: string }
  | { kind: "error"; clipId: string; message: string };

export interface AudioSink {
  src: string;
  currentTime: number;
  play(): Promise<void> | void;
  pause(): void;
}

export interface ClipPlayerDeps {
  fetchBytes(clipId: string): Promise<ArrayBuffer>;
  createUrl(bytes: ArrayBuffer): string;
  revokeUrl(url: string): void;
  audio: AudioSink;
  onState(state: PlaybackState): void;
}

export class ClipPlayer {
  private clipId: string | null = null;
  private url: string | null = null;
  private ticket = 0;
  private state: PlaybackState = { kind: "idle" };

  constructor(private readonly deps: ClipPlayerDeps) {}

  current_state(): PlaybackState {
    return this.state;
  }

  // The clip the player is concerned with, whatever its state.
  get concernedClip(): string | null {
    return this.clipId;
  }

  toggle(clipId: string): void {
    const s = this.state;
    if (s.kind === "playing" && s.clipId === clipId) {
      this.deps.audio.pause();
      this.setState({ kind: "paused", clipId });
      return;
    }
    if (s.kind === "paused" && s.clipId === clipId && this.url !== null) {
      const mine = ++this.ticket;
      void this.start(mine, clipId, null);
      return;
    }
    void this.load(clipId);
  }

  stop(): void {
    this.ticket += 1;
    this.deps.audio.pause();
    this.release();
    this.clipId = null;
    this.setState({ kind: "idle" });
  }

  onEnded(): void {
    const s = this.state;
    if (s.kind !== "playing") return;
    this.deps.audio.currentTime = 0;
    this.setState({ kind: "paused", clipId: s.clipId });
  }

  onElementError(): void {
    // Clearing the source raises an error event too: only one of our own
    // URLs failing on the element counts.
    if (this.url === null) return;
    const s = this.state;
    this.ticket += 1;
    this.release();
    if (s.kind !== "idle") this.setState({ kind: "error", clipId: s.clipId, message: PLAYBACK_GENERIC_ERROR });
  }

  private async load(clipId: string): Promise<void> {
    const mine = ++this.ticket;
    // In the same turn as the press, before any wait: nothing else sounds.
    this.deps.audio.pause();
    this.release();
    this.clipId = clipId;
    this.setState({ kind: "loading", clipId });
    let bytes: ArrayBuffer;
    try {
      bytes = await this.deps.fetchBytes(clipId);
    } catch (error) {
      if (mine !== this.ticket) return;
      const message = typeof error === "string" && error.trim() !== "" ? error : PLAYBACK_GENERIC_ERROR;
      this.setState({ kind: "error", clipId, message });
      return;
    }
    // A newer press owns the player: no URL is made, so nothing leaks.
    if (mine !== this.ticket) return;
    const url = this.deps.createUrl(bytes);
    this.url = url;
    this.deps.audio.src = url;
    this.deps.audio.currentTime = 0;
    await this.start(mine, clipId, url);
  }

  // Plays what is installed; `url` is this load's own URL, or null on a resume.
  private async start(mine: number, clipId: string, url: string | null): Promise<void> {
    try {
      await this.deps.audio.play();
    } catch {
      if (mine !== this.ticket) {
        if (url !== null) this.release(url);
        return;
      }
      this.release();
      this.setState({ kind: "error", clipId, message: PLAYBACK_GENERIC_ERROR });
      return;
    }
    if (mine !== this.ticket) {
      // Only this load's own URL, and only while it is still the installed
      // one: never the URL of the clip that superseded it.
      if (url !== null) this.release(url);
      return;
    }
    this.setState({ kind: "playing", clipId });
  }

  private release(url: string | null = this.url): void {
    if (url === null || url !== this.url) return;
    this.deps.revokeUrl(url);
    this.url = null;
    this.deps.audio.src = "";
  }

  private setState(state: PlaybackState): void {
    this.state = state;
    this.deps.onState(state);
  }
}
