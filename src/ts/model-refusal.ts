// What the model card says when a Download press started nothing. The core's
// refusal names a kind only; the words are the card's own.

export type SaidTone = "done" | "warning";

export function sizeWords(bytes: number): string {
  const mb = bytes / 1048576;
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

const COULD_NOT_START = "This download couldn’t start. The diagnostic file in Data & storage says why.";

export function refusalWords(refusal: unknown): { text: string; tone: SaidTone } {
  const kind =
    refusal && typeof refusal === "object" && typeof (refusal as { kind?: unknown }).kind === "string"
      ? (refusal as { kind: string }).kind
      : null;
  switch (kind) {
    case "already_installed":
      return { text: "Already on this computer, so nothing was downloaded.", tone: "done" };
    case "this_one_downloading":
      return { text: "This model is already downloading.", tone: "warning" };
    case "another_downloading":
      return { text: "Another model is downloading. Try again when it has finished.", tone: "warning" };
    case "not_enough_space": {
      const r = refusal as { needed_bytes?: unknown; free_bytes?: unknown };
      const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
      if (!finite(r.needed_bytes) || !finite(r.free_bytes)) {
        return { text: "Not enough free space for this model.", tone: "warning" };
      }
      return {
        text: `Not enough free space. This model needs ${sizeWords(r.needed_bytes)} free and the drive has ${sizeWords(r.free_bytes)}.`,
        tone: "warning",
      };
    }
    default:
      return { text: COULD_NOT_START, tone: "warning" };
  }
}
