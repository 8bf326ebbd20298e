// Plugs the prompt library's chooser into the notes surfaces' "Choose prompt",
// so every surface opens the one list.
import { setPromptChooser } from "./note-actions.js";
import { openPromptChooser } from "./prompt-menu.js";

setPromptChooser((anchor, handlers) => void openPromptChooser(anchor, handlers));
