// What the welcome tour says about what ZidiVar keeps and where it waits,
// and the sentence a Save transcripts write leaves. Pure, so every state is
// tested without a page.

export interface KeepsValues {
  saveAudio: boolean;
  keepAll: boolean;
  saveTranscripts: boolean;
  historySize: number;
}

export function keepsHints(v: KeepsValues): { audio: string; history: string; transcripts: string } {
  const recent =
    Number.isInteger(v.historySize) && v.historySize > 0 ? `${v.historySize} most recent dictations` : "most recent dictations";
  return {
    audio: v.saveAudio
      ? "On. A recording of each dictation is kept on this computer, beside its text in History. Nothing deletes them for you; you can delete any of them from History."
      : "Off. No recording is kept, only the text of each dictation.",
    history: v.keepAll
      ? "On. History keeps every dictation, on this computer. Turn off to keep only the most recent ones."
      : `Off. History keeps your ${recent}, on this computer, and removes older ones. Turn on to keep them all. You can pick another number in Settings.`,
    transcripts: v.saveTranscripts
      ? "On. History is still there after ZidiVar quits, saved on this computer."
      : "Off. History is kept only while ZidiVar is running, and cleared when it quits.",
  };
}

// The reply of set_persist_history: {setting_not_saved, file_not_removed}, each a text or null.
export function keepsStatusForPersist(outcome: unknown): string {
  const o = typeof outcome === "object" && outcome !== null ? (outcome as Record<string, unknown>) : {};
  if (typeof o.setting_not_saved === "string")
    return "That change was not saved, so it lasts only until ZidiVar quits. You can change it again in Settings.";
  if (typeof o.file_not_removed === "string") return "Saved History could not be removed from this computer yet. Settings says more.";
  return "";
}

// The welcome step's lead, by whether the desktop shows ZidiVar's icon.
export function welcomeLead(shown: boolean): string {
  const waits = shown ? "The Didero in your tray — it waits" : "ZidiVar waits";
  return `${waits} silently until you summon it, then types whatever you say into whatever app you're in. It runs a built-in speech model entirely on this device: your voice never leaves your machine.`;
}

// The try step's closing sentence, by whether the desktop shows ZidiVar's icon.
export function trayStepSentence(shown: boolean): { lead: string; strong: string } {
  return shown
    ? {
        lead: "Closing this window tucks ZidiVar into your system tray — it keeps waiting for the shortcut.",
        strong: "To bring this window back, click ZidiVar's icon in the tray and choose Open ZidiVar.",
      }
    : {
        lead: "Your desktop shows no tray, so closing this window quits ZidiVar.",
        strong:
          "Minimise it instead to keep ZidiVar waiting for the shortcut; your launcher, or the show-window shortcut if you set one in Settings, brings this window back.",
      };
}
