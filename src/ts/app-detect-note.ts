// The note under the Cleanup page's list of programs that get no model
// punctuation. On X11 the core reads which program is in front and the list
// takes effect; where the desktop cannot say (Wayland, or no display), the
// core answers `can_detect` false and the note says the list does nothing.

export const APP_DETECT_NOTE =
  "ZidiVar can't tell which app is in front on this desktop, so the list changes nothing yet.";

export interface AppChoices {
  can_detect: boolean;
}

// Shown exactly while the core cannot tell the program in front.
export function paintAppDetectNote(choices: AppChoices | null, element: HTMLElement): void {
  const show = choices !== null && choices.can_detect !== true;
  element.textContent = show ? APP_DETECT_NOTE : "";
  element.hidden = !show;
}
