// The prompt chooser: the one list every "Choose prompt" and "With a prompt"
// control opens, in library order, with focus on the default's row.
import { loadPrompts, type PromptEntry, type PromptLibrary } from "./prompts.js";

export const MENU_LABEL = "Copy with which prompt";
export const MANAGE_LABEL = "Manage prompts…";
const GAP = 6;
const MARGIN = 8;

export interface MenuRow {
  id: string;
  label: string;
  isDefault: boolean;
}

export function rowLabel(entry: PromptEntry, library: PromptLibrary): string {
  return entry.id === library.default_id ? `${entry.name} (default)` : entry.name;
}

export function menuRows(library: PromptLibrary): MenuRow[] {
  return library.prompts.map((p) => ({ id: p.id, label: rowLabel(p, library), isDefault: p.id === library.default_id }));
}

export interface MenuHandlers {
  pick: (promptId: string) => void;
  manage: () => void;
  unavailable?: () => void;
  label?: string;
}

interface OpenMenu {
  menu: HTMLElement;
  control: HTMLElement;
  teardown: () => void;
}

let open: OpenMenu | null = null;

export function promptMenuOpenOn(control: HTMLElement): boolean {
  return open?.control === control;
}

export function closePromptMenu(returnFocus = false): void {
  const was = open;
  if (!was) return;
  open = null;
  was.teardown();
  was.menu.remove();
  was.control.setAttribute("aria-expanded", "false");
  if (returnFocus) was.control.focus();
}

// Placed 6 px below the control, right edges aligned, kept 8 px inside the
// window; above the control when it would run off the bottom and fits there.
export function placeMenu(
  control: { left: number; right: number; top: number; bottom: number },
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let left = control.right - menu.width;
  left = Math.min(left, view.width - MARGIN - menu.width);
  left = Math.max(left, MARGIN);
  let top = control.bottom + GAP;
  const above = control.top - GAP - menu.height;
  if (top + menu.height > view.height - MARGIN && above >= MARGIN) top = above;
  return { left, top };
}

export function openPromptMenu(control: HTMLElement, library: PromptLibrary, handlers: MenuHandlers): HTMLElement | null {
  if (promptMenuOpenOn(control)) {
    closePromptMenu();
    return null;
  }
  closePromptMenu();
  const doc = control.ownerDocument;
  const win = doc.defaultView!;
  const menu = doc.createElement("div");
  menu.className = "prompt-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", handlers.label ?? MENU_LABEL);
  const items: HTMLButtonElement[] = [];
  const item = (label: string, act: () => void): HTMLButtonElement => {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = "prompt-menu-item";
    b.setAttribute("role", "menuitem");
    b.tabIndex = -1;
    b.textContent = label;
    b.addEventListener("click", () => {
      closePromptMenu();
      act();
    });
    items.push(b);
    return b;
  };
  let focusFirst: HTMLButtonElement | null = null;
  for (const row of menuRows(library)) {
    const b = item(row.label, () => handlers.pick(row.id));
    b.dataset.promptId = row.id;
    if (row.isDefault) focusFirst = b;
    menu.append(b);
  }
  const separator = doc.createElement("div");
  separator.className = "prompt-menu-separator";
  separator.setAttribute("role", "separator");
  menu.append(separator, item(MANAGE_LABEL, () => handlers.manage()));

  menu.addEventListener("keydown", (e) => {
    const at = items.indexOf(doc.activeElement as HTMLButtonElement);
    if (e.key === "Escape") {
      e.preventDefault();
      closePromptMenu(true);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length].focus();
    } else if (e.key === "Tab") {
      closePromptMenu();
    }
  });
  const onPointer = (e: Event) => {
    const target = e.target as Node | null;
    if (target && (menu.contains(target) || control.contains(target))) return;
    closePromptMenu();
  };
  const onAway = () => closePromptMenu();
  doc.addEventListener("pointerdown", onPointer, true);
  win.addEventListener("resize", onAway);
  win.addEventListener("blur", onAway);
  doc.body.append(menu);
  const c = control.getBoundingClientRect();
  const m = menu.getBoundingClientRect();
  const spot = placeMenu(c, { width: m.width, height: m.height }, { width: win.innerWidth, height: win.innerHeight });
  menu.style.left = `${spot.left}px`;
  menu.style.top = `${spot.top}px`;
  control.setAttribute("aria-expanded", "true");
  open = {
    menu,
    control,
    teardown: () => {
      doc.removeEventListener("pointerdown", onPointer, true);
      win.removeEventListener("resize", onAway);
      win.removeEventListener("blur", onAway);
    },
  };
  (focusFirst ?? items[0])?.focus();
  return menu;
}

// Reads the library afresh on every press, so a prompt added a moment ago in
// another window is there without any event.
export async function openPromptChooser(control: HTMLElement, handlers: MenuHandlers): Promise<void> {
  if (promptMenuOpenOn(control)) {
    closePromptMenu();
    return;
  }
  let library: PromptLibrary;
  try {
    library = await loadPrompts();
  } catch {
    handlers.unavailable?.();
    return;
  }
  openPromptMenu(control, library, handlers);
}
