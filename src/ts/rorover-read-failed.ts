// Whether a note list must show itself as unreadable. A list sets its
// read-failed state only through this, so nothing else can clear a failure a
// listing reported, and a folder that could not be read never looks empty.

export function readFailedFromListing(listing: unknown): boolean {
  if (listing === null || typeof listing !== "object") return true;
  const l = listing as { notes?: unknown; status?: unknown };
  if (!Array.isArray(l.notes)) return true;
  return l.status === "read_failed";
}
