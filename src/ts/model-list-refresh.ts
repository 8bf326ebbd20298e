// The model list is read again whenever the main window comes back, since
// files may have been added to the models folder meanwhile. Refreshes never
// overlap: a focus during one asks for exactly one more run after it.

export function refreshModelListOnFocus(refresh: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const run = (): Promise<void> => {
    running = refresh()
      .catch(() => {})
      .then((): Promise<void> | undefined => {
        running = null;
        if (!again) return undefined;
        again = false;
        return run();
      });
    return running;
  };
  return () => {
    if (running) {
      again = true;
      return running;
    }
    return run();
  };
}
