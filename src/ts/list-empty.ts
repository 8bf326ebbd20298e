// When a rule list may say it is empty: only once it has loaded, since a list
// that was never read is empty for another reason.
export const DICT_EMPTY_TEXT = "No replacements yet. Press + Add to make one.";
export const SNIPPET_EMPTY_TEXT = "No snippets yet. Press + Add to make one.";

export interface ListEmptyState {
  showEmpty: boolean;
  showItemsHint: boolean;
}

export function listEmptyState(loaded: boolean, count: number): ListEmptyState {
  return { showEmpty: loaded && count === 0, showItemsHint: count > 0 };
}
