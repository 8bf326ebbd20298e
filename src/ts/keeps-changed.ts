// The in-window signal that what ZidiVar keeps (saved audio, History's
// retention, saved transcripts) changed from another surface, so the pages
// that show it read it again.
export const KEEPS_CHANGED_EVENT = "zidivar-keeps-changed";
