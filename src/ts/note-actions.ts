// The action cluster of a note, built by one module from one list for both
// surfaces: the notes window shows the words, the RoroVer page shows icons
// with the same words as their accessible names and adds Open and Pin.
import { CMD_GET_PROMPTS, commands } from "./ipc.js";
import type { RailSurface } from "./note-shell.js";

export type ActionId = "open" | "copy" | "copy-prompt" | "choose-prompt" | "pin" | "delete";

export interface ActionSpec {
  id: ActionId;
  label: string;
  tooltip: string;
  menu?: boolean;
}

const SHARED: ActionSpec[] = [
  { id: "copy", label: "Copy", tooltip: "Copy this note's text to the clipboard" },
  {
    id: "copy-prompt",
    label: "Copy with prompt",
    tooltip:
      "Copies this note plus a ready-made summarize prompt, so you can paste it into any AI tool you use. ZidiVar doesn't send anything.",
  },
  {
    id: "choose-prompt",
    label: "Choose prompt",
    tooltip: "Pick which prompt to copy this note with, or add your own. ZidiVar doesn't send anything.",
    menu: true,
  },
];

export function clusterActions(surface: RailSurface): ActionSpec[] {
  const del: ActionSpec = { id: "delete", label: "Delete note", tooltip: "Delete this note" };
  if (surface === "note") return [...SHARED, del];
  return [
    { id: "open", label: "Open note", tooltip: "Open this note in the RoroVer window" },
    ...SHARED,
    { id: "pin", label: "Pin note", tooltip: "Keep this note at the top of the list" },
    del,
  ];
}

const ICONS: Record<ActionId, string> = {
  open: '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
  "copy-prompt": '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3M12 14h4M14 12v4"/>',
  "choose-prompt": '<path d="M4 6h12M4 12h12M4 18h8M18 15l2 2 2-2"/>',
  pin: '<path d="M9 4h6l-1 6 3 3H7l3-3zM12 13v7"/>',
  delete: '<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>',
};

// One button per action, each naming its action and note for the page's
// delegated handler; a press keeps the note's focus only in the editor.
export function buildCluster(doc: Document, surface: RailSurface, noteId: string): HTMLElement {
  const cluster = doc.createElement("div");
  cluster.className = `note-actions note-actions-${surface}`;
  cluster.setAttribute("role", "group");
  cluster.setAttribute("aria-label", "Note actions");
  for (const spec of clusterActions(surface)) {
    const button = doc.createElement("button");
    button.type = "button";
    button.className = `note-action note-action-${spec.id}${spec.id === "delete" ? " danger" : ""}`;
    button.dataset.action = spec.id;
    button.dataset.noteId = noteId;
    button.title = spec.tooltip;
    if (spec.menu) button.setAttribute("aria-haspopup", "menu");
    if (surface === "main") {
      button.setAttribute("aria-label", spec.label);
      button.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true">${ICONS[spec.id]}</svg>`;
    } else {
      button.textContent = spec.label;
    }
    cluster.append(button);
  }
  return cluster;
}

// Sets a control's words: the text on the editor's words, the accessible
// name on an icon.
export function paintActionWords(button: HTMLElement, label: string, tooltip: string): void {
  button.title = tooltip;
  if (button.querySelector("svg")) button.setAttribute("aria-label", label);
  else button.textContent = label;
}

// ---- the prompt chooser ----

export interface ChooserHandlers {
  pick(promptId: string): void;
  manage(): void;
  unavailable(): void;
}
export type PromptChooser = (anchor: HTMLElement, handlers: ChooserHandlers) => void;

// Until the prompt library's chooser plugs itself in, a press reads the
// library and, when it can be read, takes the user to where prompts live.
let chooser: PromptChooser = (_anchor, handlers) => {
  const invoke = commands();
  if (!invoke) return handlers.unavailable();
  invoke(CMD_GET_PROMPTS).then(
    () => handlers.manage(),
    () => handlers.unavailable(),
  );
};

export function setPromptChooser(next: PromptChooser): void {
  chooser = next;
}

export function openChooser(anchor: HTMLElement, handlers: ChooserHandlers): void {
  chooser(anchor, handlers);
}
