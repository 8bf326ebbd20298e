// What leaves this PC: each card's status as a function of the core's
// replies alone. A reply that is missing (refused) is undefined here, and its
// answer is "Couldn't check", never a guess.
export type Tone = "on" | "off" | "good" | "wait" | "unknown";

export interface Status {
  chip: string;
  tone: Tone;
  line: string | null;
}

export interface CatalogEntryView {
  label: string;
  installed: boolean;
}

export interface PreviewModelView {
  offered: boolean;
  installed: boolean;
  downloading: boolean;
}

export interface UpdateView {
  state: string;
  candidate?: { version: string } | null;
  checked_at?: string;
  retry?: string;
  restored?: boolean;
  kept_version?: string | null;
}

export const COULD_NOT_CHECK = "Couldn't check";
const UNKNOWN: Status = { chip: COULD_NOT_CHECK, tone: "unknown", line: null };

export function modelDownloadStatus(
  catalog: CatalogEntryView[] | undefined,
  preview: PreviewModelView | undefined,
  // The id being downloaded, null for none; undefined when refused.
  inProgress: string | null | undefined,
): Status {
  if (catalog === undefined || preview === undefined || inProgress === undefined) return UNKNOWN;
  if (preview.downloading) return { chip: "Downloading", tone: "wait", line: "The live preview model is downloading" };
  if (inProgress !== null) return { chip: "Downloading", tone: "wait", line: "A speech model is downloading" };
  const installed = catalog.filter((entry) => entry.installed).map((entry) => entry.label);
  if (preview.installed) {
    const others = installed.length > 0 ? ", " + installed.join(", ") : "";
    return { chip: "Downloaded", tone: "good", line: "On this PC: the live preview model" + others };
  }
  if (catalog.length === 0) {
    return preview.offered
      ? { chip: "Nothing downloaded", tone: "off", line: "The live preview model is offered under its switch in Settings" }
      : { chip: "Nothing to download", tone: "off", line: "This version offers no model to download." };
  }
  if (installed.length === 0) return { chip: "Nothing downloaded", tone: "off", line: null };
  return {
    chip: installed.length === 1 ? "1 downloaded" : `${installed.length} downloaded`,
    tone: "good",
    line: "On this PC: " + installed.join(", "),
  };
}

export function updateCheckStatus(autoCheck: boolean | undefined, update: UpdateView | undefined): Status {
  const chip: Pick<Status, "chip" | "tone"> =
    autoCheck === undefined
      ? { chip: COULD_NOT_CHECK, tone: "unknown" }
      : autoCheck
        ? { chip: "On at launch", tone: "on" }
        : { chip: "Off at launch", tone: "off" };
  return { ...chip, line: updateCheckLine(update) };
}

function updateCheckLine(update: UpdateView | undefined): string {
  if (update === undefined) return "Couldn't check when it last ran";
  switch (update.state) {
    case "idle":
      return "Not checked since ZidiVar started";
    case "checking":
      return "Checking now";
    case "current":
      return `Last checked ${update.checked_at ?? ""}: up to date`;
    case "no_build_for_this_system":
      return `Last checked ${update.checked_at ?? ""}: no build for this system`;
    case "failed":
      return "The last check or download didn't finish";
    default:
      return update.candidate ? `The last check found version ${update.candidate.version}` : "Checked since ZidiVar started";
  }
}

export function updateDownloadStatus(update: UpdateView | undefined): Status {
  if (update === undefined) return UNKNOWN;
  const version = update.candidate?.version ?? "";
  const nothing: Status = { chip: "Nothing downloaded", tone: "off", line: null };
  switch (update.state) {
    case "downloading":
      return { chip: `Downloading ${version}`, tone: "wait", line: null };
    case "verifying":
      return { chip: `Checking ${version}`, tone: "wait", line: "Checking its signature" };
    case "ready":
      return {
        chip: "Downloaded, not installed",
        tone: "wait",
        line: update.restored
          ? `Version ${version}, kept from an earlier download; its signature is checked when you install`
          : `Version ${version}, signature checked`,
      };
    case "checking":
      return { chip: "Checking for updates", tone: "unknown", line: null };
    case "preparing_install":
    case "installing":
      return { chip: `Installing ${version}`, tone: "wait", line: null };
    case "failed":
      return update.retry === "install" && update.candidate
        ? { chip: "Downloaded, not installed", tone: "wait", line: `Version ${version}` }
        : nothing;
    case "idle":
      return update.kept_version
        ? {
            chip: "Kept from earlier",
            tone: "wait",
            line: `Version ${update.kept_version}, not installed; a check must find it before it can be`,
          }
        : nothing;
    case "available":
      return { ...nothing, line: `Version ${version} is available` };
    case "current":
    case "no_build_for_this_system":
      return nothing;
    default:
      return UNKNOWN;
  }
}
