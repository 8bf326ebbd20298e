// The hint beside each Save audio switch. Both hints are painted from one
// answer by one call, so the two places can never disagree.
export type RecordingsSetting = "on" | "off" | "asking" | "unknown";

export const RECORDINGS_HINTS: Record<RecordingsSetting, string> = {
  on: "<strong>On.</strong> A <code>.wav</code> of each dictation is kept alongside its text, on this computer in ZidiVar's data folder. Nothing is uploaded, and nothing deletes them for you — download or delete any one from History. Turn it off to stop keeping new ones; that deletes nothing already saved.",
  off: "<strong>Off.</strong> New dictations aren't saved as audio. Switching it off deletes nothing; any recordings already saved stay in ZidiVar's data folder until you delete them. Nothing is uploaded.",
  unknown:
    "ZidiVar couldn't check whether audio is being saved. Any recordings already saved stay in ZidiVar's data folder until you delete them.",
  asking: "Checking whether audio is being saved…",
};

export function recordingsHint(setting: RecordingsSetting): string {
  return RECORDINGS_HINTS[setting] ?? RECORDINGS_HINTS.unknown;
}

export function paintRecordingsHints(setting: RecordingsSetting, targets: readonly (HTMLElement | null | undefined)[]): void {
  const hint = recordingsHint(setting);
  for (const target of targets) if (target) target.innerHTML = hint;
}
