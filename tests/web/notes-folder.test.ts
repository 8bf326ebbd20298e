import { describe, expect, it, vi } from "vitest";

import { RELOAD_NOTES_EVENT, notesDirRefusalSentence, wireNotesFolderRow } from "../../src/ts/notes-folder";

describe("the sentence of a refused notes-folder change", () => {
  it.each([
    ["notes_dir_unusable", /^ZidiVar couldn’t use that folder for notes\./],
    ["notes_dir_is_app_data", /^That is ZidiVar’s own data folder\./],
    ["notes_dir_uncheckable", /^ZidiVar couldn’t check that folder\./],
    ["notes_dir_picker_failed", /^The folder picker didn’t open\. Try again\.$/],
    ["notes_dir_partial_copy:1", /^The notes folder was changed, but 1 note could not be copied into it\./],
    ["notes_dir_partial_copy:12", /, but 12 notes could not be copied into it\. They are still in the previous folder\.$/],
    ["notes_dir_partial_copy:", /^The notes folder was not changed\./],
    ["notes_dir_partial_copy:2x", /^The notes folder was not changed\./],
    ["could not create /home/someone/Notes: Permission denied", /^The notes folder was not changed\./],
    ["toString", /^The notes folder was not changed\./],
  ])("%s", (code, sentence) => {
    expect(notesDirRefusalSentence(code)).toMatch(sentence);
  });

  it("shows nothing of a rejection that is not a code", () => {
    expect(notesDirRefusalSentence({ message: "/home/someone" })).toBe(
      "The notes folder was not changed. Try again, or restart ZidiVar if it keeps happening.",
    );
  });
});

describe("the notes folder row", () => {
  function mount(answers: Record<string, () => Promise<unknown>>) {
    document.body.innerHTML = `
      <button id="open-notes-dir"></button><button id="change-notes-dir"></button>
      <button id="default-notes-dir"></button><p id="open-notes-dir-failure" hidden></p>`;
    const asked: Array<[string, unknown]> = [];
    const deps = {
      ask: (command: string, args?: Record<string, unknown>) => {
        asked.push([command, args]);
        return answers[command]();
      },
      notesDir: () => "/home/someone/Notes",
      showPaths: vi.fn(),
      rereadPaths: vi.fn(() => Promise.resolve()),
      alert: vi.fn(),
      onPageShown: () => {},
    };
    const reloads = vi.fn();
    window.addEventListener(RELOAD_NOTES_EVENT, reloads);
    wireNotesFolderRow(document, deps);
    const click = (id: string) => document.getElementById(id)!.click();
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    return { asked, deps, reloads, click, settle, done: () => window.removeEventListener(RELOAD_NOTES_EVENT, reloads) };
  }

  it("repaints and reloads the notes after a change, and does nothing when the picker is cancelled", async () => {
    const paths = { data_dir: "/d", notes_dir: "/d/notes" };
    const row = mount({ pick_notes_dir: () => Promise.resolve(null), set_notes_dir: () => Promise.resolve(paths) });
    row.click("change-notes-dir");
    await row.settle();
    expect(row.deps.showPaths).not.toHaveBeenCalled();
    expect(row.reloads).not.toHaveBeenCalled();

    row.click("default-notes-dir");
    await row.settle();
    expect(row.asked).toContainEqual(["set_notes_dir", { path: null }]);
    expect(row.deps.showPaths).toHaveBeenCalledWith(paths);
    expect(row.reloads).toHaveBeenCalledTimes(1);
    row.done();
  });

  it("a refusal alerts the fixed sentence, then re-reads the paths and the notes", async () => {
    const row = mount({ pick_notes_dir: () => Promise.reject("notes_dir_partial_copy:2") });
    row.click("change-notes-dir");
    await row.settle();
    await row.settle();
    expect(row.deps.alert).toHaveBeenCalledWith(
      "The notes folder was changed, but 2 notes could not be copied into it. They are still in the previous folder.",
    );
    expect(row.deps.rereadPaths).toHaveBeenCalled();
    expect(row.reloads).toHaveBeenCalledTimes(1);
    row.done();
  });

  it("a folder that would not open offers to copy its location, cleared at the next press", async () => {
    let open: () => Promise<unknown> = () => Promise.reject("the folder is not there");
    const row = mount({ open_notes_dir: () => open() });
    row.click("open-notes-dir");
    await row.settle();
    const line = document.getElementById("open-notes-dir-failure")!;
    expect(line.hidden).toBe(false);
    expect(line.textContent).toContain("Couldn’t open the notes folder. You can copy its location");
    expect(line.textContent).not.toContain("the folder is not there");
    open = () => Promise.resolve(null);
    row.click("open-notes-dir");
    await row.settle();
    expect(line.hidden).toBe(true);
    row.done();
  });
});
