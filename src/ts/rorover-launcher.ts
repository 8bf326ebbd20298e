// The RoroVer page of the main window: the notes of the vault as cards and
// the ways into the notes window, which is the one editor. The page holds
// nothing unsaved; its only writes are deleting and pinning notes.
import { copyText } from "./clipboard.js";
import {
  CMD_DELETE_NOTE,
  CMD_GET_NOTES,
  CMD_OPEN_NOTES_DIR,
  CMD_OPEN_NOTES_WINDOW,
  CMD_OPEN_PROMPTS_PAGE,
  CMD_RENDER_PROMPT,
  CMD_SET_NOTE_PINNED,
  EV_NOTE_DELETED,
  EV_VAULT_LOADED,
  commands,
  listen,
  type Invoke,
} from "./ipc.js";
import { buildCluster, openChooser, paintActionWords } from "./note-actions.js";
import { fmtDatePart, fmtExact, fmtTimePart, listHealth, listNotices, matchesSearch, previewOf, sortedNotes } from "./note-list.js";
import {
  bulkAction,
  bulkDetail,
  bulkQuestion,
  bulkResult,
  deleteControlWords,
  deleteDecision,
  pinControlWords,
  tickSummary,
  type BulkFailure,
} from "./note-shell.js";
import { RELOAD_NOTES_EVENT } from "./notes-folder.js";
import { copyNoteWithPrompt } from "./prompt-export.js";
import { readFailedFromListing } from "./rorover-read-failed.js";
import {
  EXCERPT_LEAD,
  EXCERPT_LENGTH,
  debounce,
  excerptAround,
  findMatches,
  highlightSegments,
  isSearching,
  noMatchesLabel,
  paintExcerpt,
  paintSegments,
} from "./search.js";
import { whenParsed } from "./when-parsed.js";
import type { Note } from "./rorover-ui.js";

const LOG = "[zemopad-launcher]";
const NBSP = "\u00a0";

export interface LauncherDeps {
  invoke: Invoke;
  listen(event: string, handler: (payload: unknown) => void): void;
}

type Bar =
  | { kind: "ticking" }
  | { kind: "question"; ids: string[]; titles: string[]; hidden: number }
  | { kind: "result"; deleted: number; failures: Array<BulkFailure & { id: string }>; words?: string };

// Which control takes the focus after the next repaint, by note and action.
type FocusTarget = { id: string; action: string } | { bar: string } | null;

function asNotes(listing: unknown): Note[] | null {
  const l = listing as { notes?: unknown } | null;
  if (!l || typeof l !== "object" || !Array.isArray(l.notes)) return null;
  return l.notes.filter((n): n is Note => {
    const x = n as Partial<Note> | null;
    return !!x && typeof x.id === "string" && typeof x.title === "string" && typeof x.body === "string";
  });
}

export function startLauncher(doc: Document, deps: LauncherDeps): { reload(): Promise<void> } {
  const $ = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
  const cards = $<HTMLElement>("rorover-cards");
  const search = $<HTMLInputElement>("rorover-search");
  const count = $<HTMLElement>("rorover-search-count");
  const status = $<HTMLElement>("rorover-status");
  const barMount = $<HTMLElement>("rorover-bar-mount");
  const selectButton = $<HTMLButtonElement>("rorover-select");
  const newButton = $<HTMLButtonElement>("rorover-new");

  let notes: Note[] = [];
  let loading = true;
  let readFailed = false;
  let health = listHealth(null, false);
  const deleting = new Set<string>();
  const pinning = new Set<string>();
  let armed: string | null = null;
  let selecting = false;
  const ticked = new Set<string>();
  let bar: Bar = { kind: "ticking" };
  const announcedDeleted = new Set<string>();
  let focusNext: FocusTarget = null;

  const say = (text: string) => (status.textContent = text);
  const find = (id: string) => notes.find((n) => n.id === id);
  const shownNotes = () => sortedNotes(notes).filter((n) => matchesSearch(n, search.value));
  const titleOf = (note: Note) => previewOf(note).title;

  // ---- painting ----

  function card(note: Note, query: string): HTMLElement {
    const li = doc.createElement("li");
    li.className = "rorover-card";
    li.dataset.id = note.id;
    const preview = previewOf(note);
    if (selecting) {
      const tick = doc.createElement("input");
      tick.type = "checkbox";
      tick.className = "rorover-tick";
      tick.checked = ticked.has(note.id);
      tick.disabled = bar.kind !== "ticking";
      tick.setAttribute("aria-label", `Select ${preview.title}`);
      tick.dataset.tick = note.id;
      li.append(tick);
    } else {
      li.append(doc.createElement("span"));
    }
    const title = doc.createElement("span");
    title.className = "rorover-card-title";
    paintSegments(title, highlightSegments(preview.title, isSearching(query) ? findMatches(preview.title, query) : []));
    const snippet = doc.createElement("span");
    snippet.className = "rorover-card-snippet";
    const bodyHits = isSearching(query) ? findMatches(note.body, query) : [];
    if (bodyHits.length > 0) paintExcerpt(snippet, excerptAround(note.body, bodyHits, EXCERPT_LEAD, EXCERPT_LENGTH));
    else snippet.textContent = preview.snippet ?? NBSP;
    if (snippet.textContent === "") snippet.textContent = NBSP;
    const foot = doc.createElement("span");
    foot.className = "rorover-card-foot";
    const when = doc.createElement("span");
    when.title = fmtExact(note.updated_ms);
    const date = (note.delete_failed ? "Couldn't delete · " : "") + fmtDatePart(note.updated_ms, Date.now());
    when.textContent = `${date} ${fmtTimePart(note.updated_ms)}`.trim();
    const cluster = buildCluster(doc, "main", note.id);
    const pin = cluster.querySelector<HTMLButtonElement>("[data-action=pin]")!;
    const pinWords = pinControlWords(note.pinned === true);
    paintActionWords(pin, pinWords.label, pinWords.tooltip);
    pin.disabled = pinning.has(note.id);
    const del = cluster.querySelector<HTMLButtonElement>("[data-action=delete]")!;
    const words = deleteControlWords({ deleting: deleting.has(note.id), armed: armed === note.id, failed: note.delete_failed });
    paintActionWords(del, words.label, words.tooltip);
    del.disabled = deleting.has(note.id);
    foot.append(when, cluster);
    li.append(title, doc.createElement("span"), snippet, doc.createElement("span"), foot);
    return li;
  }

  function paintBar(): void {
    barMount.replaceChildren();
    selectButton.hidden = selecting;
    newButton.hidden = selecting;
    if (!selecting) return;
    const strip = doc.createElement("div");
    strip.className = "rorover-bar";
    const text = doc.createElement("span");
    text.className = "rorover-bar-text";
    const button = (label: string, name: string, cls = "btn btn-secondary") => {
      const b = doc.createElement("button");
      b.type = "button";
      b.className = cls;
      b.textContent = label;
      b.dataset.bar = name;
      return b;
    };
    if (bar.kind === "ticking") {
      const shown = shownNotes();
      const tickedShown = shown.filter((n) => ticked.has(n.id)).length;
      const all = doc.createElement("input");
      all.type = "checkbox";
      all.id = "rorover-all";
      all.dataset.bar = "all";
      all.disabled = shown.length === 0;
      all.checked = shown.length > 0 && tickedShown === shown.length;
      all.indeterminate = tickedShown > 0 && tickedShown < shown.length;
      const label = doc.createElement("label");
      label.append(all, doc.createTextNode(" All"));
      text.textContent = tickSummary(ticked.size);
      const del = button("Delete", "delete", "btn btn-danger");
      del.disabled = ticked.size === 0;
      strip.append(label, text, del, button("Done", "done"));
    } else if (bar.kind === "question") {
      strip.classList.add("danger");
      const q = doc.createElement("strong");
      q.textContent = bulkQuestion(bar.ids.length, bar.hidden);
      const detail = doc.createElement("span");
      detail.textContent = " " + bulkDetail(bar.titles);
      text.append(q, detail);
      strip.append(text, button("Keep", "keep"), button(bulkAction(bar.ids.length), "confirm", "btn btn-danger"));
    } else {
      const result = bar.words ? { done: bar.words, heading: null, lines: [] } : bulkResult(bar.deleted, bar.failures);
      if (bar.failures.length > 0) strip.classList.add("warning");
      if (result.done) {
        const done = doc.createElement("span");
        done.textContent = result.done + (result.heading ? " " : "");
        text.append(done);
      }
      if (result.heading) {
        const heading = doc.createElement("strong");
        heading.textContent = result.heading;
        text.append(heading);
      }
      strip.append(text);
      if (bar.failures.length > 0) strip.append(button("Try again", "retry"));
      strip.append(button("Done", "done"));
      if (result.lines.length > 0) {
        const ul = doc.createElement("ul");
        for (const line of result.lines) {
          const li = doc.createElement("li");
          li.textContent = line;
          ul.append(li);
        }
        strip.append(ul);
      }
    }
    barMount.append(strip);
  }

  function paint(): void {
    cards.replaceChildren();
    count.textContent = "";
    const query = search.value;
    // Ticks of notes that left the list go.
    for (const id of ticked) if (!find(id)) ticked.delete(id);
    if (loading) {
      const row = doc.createElement("li");
      row.className = "note-list-loading";
      row.textContent = "Loading notes…";
      cards.append(row);
    } else {
      for (const notice of listNotices({ ...health, readFailed })) {
        const row = doc.createElement("li");
        row.className = "note-list-notice";
        row.textContent = notice;
        cards.append(row);
      }
      const shown = shownNotes();
      if (isSearching(query)) count.textContent = shown.length === 1 ? "1 note matches" : `${shown.length} notes match`;
      if (shown.length === 0) {
        const empty = isSearching(query)
          ? noMatchesLabel(query, "note")
          : readFailed
            ? ""
            : "No notes yet — start one and dictate into it.";
        if (empty !== "") {
          const row = doc.createElement("li");
          row.className = "note-list-empty";
          row.textContent = empty;
          cards.append(row);
        }
      }
      for (const note of shown) cards.append(card(note, query));
    }
    paintBar();
    restoreFocus();
  }

  function restoreFocus(): void {
    const target = focusNext;
    focusNext = null;
    if (!target) return;
    let el: HTMLElement | null = null;
    if ("bar" in target) el = barMount.querySelector<HTMLElement>(`[data-bar="${target.bar}"]`) ?? (target.bar === "select" ? selectButton : null);
    else {
      for (const c of Array.from(cards.querySelectorAll<HTMLElement>(".rorover-card"))) {
        if (c.dataset.id !== target.id) continue;
        el = target.action === "tick" ? c.querySelector<HTMLElement>("[data-tick]") : c.querySelector<HTMLElement>(`[data-action="${target.action}"]`);
      }
    }
    el?.focus();
  }

  // ---- loading ----

  async function reload(): Promise<void> {
    let listing: unknown;
    try {
      listing = await deps.invoke(CMD_GET_NOTES);
    } catch {
      console.error(`${LOG} get_notes was refused`);
      loading = false;
      readFailed = true;
      paint();
      return;
    }
    const fresh = asNotes(listing);
    if (fresh === null) {
      console.error(`${LOG} unreadable notes listing; keeping what we have`);
      loading = false;
      readFailed = true;
      paint();
      return;
    }
    if ((listing as { status?: unknown }).status === "not_yet_loaded") {
      loading = true;
      paint();
      return;
    }
    loading = false;
    readFailed = readFailedFromListing(listing);
    health = listHealth(listing, readFailed);
    // Safe to replace wholesale: nothing here is unsaved.
    notes = fresh;
    if (armed !== null && !find(armed)) armed = null;
    paint();
  }

  // ---- opening the notes window ----

  function openWindow(open: unknown): void {
    deps.invoke(CMD_OPEN_NOTES_WINDOW, open === undefined ? {} : { open }).catch((refusal) => {
      say(typeof refusal === "string" && refusal !== "" ? refusal : "unknown error");
    });
  }

  // ---- one note's actions ----

  async function deleteOne(id: string): Promise<void> {
    if (deleting.has(id)) return;
    deleting.add(id);
    armed = null;
    say("Deleting…");
    paint();
    let reply: unknown;
    try {
      reply = await deps.invoke(CMD_DELETE_NOTE, { id });
    } catch (refusal) {
      console.error(`${LOG} delete_note was refused`);
      deleting.delete(id);
      say("Couldn't delete — " + (typeof refusal === "string" ? refusal : "unknown error"));
      paint();
      return;
    }
    deleting.delete(id);
    if (typeof reply === "string") {
      const note = find(id);
      if (note) note.delete_failed = true;
      say(reply !== "" ? reply : "Couldn't fully delete — its text is still in your notes folder.");
      paint();
      await reload();
      return;
    }
    notes = notes.filter((n) => n.id !== id);
    say("Deleted.");
    paint();
  }

  async function togglePin(id: string): Promise<void> {
    const note = find(id);
    if (!note || pinning.has(id)) return;
    pinning.add(id);
    focusNext = { id, action: "pin" };
    paint();
    try {
      const reply = await deps.invoke(CMD_SET_NOTE_PINNED, { id, pinned: !note.pinned });
      const held = find(id);
      if (held) held.pinned = reply === true;
      say(reply === true ? "Pinned to the top." : "Unpinned.");
    } catch (refusal) {
      console.error(`${LOG} set_note_pinned was refused`);
      say(typeof refusal === "string" && refusal !== "" ? refusal : "unknown error");
    }
    pinning.delete(id);
    // The focus follows the note to wherever the pin moved it.
    focusNext = { id, action: "pin" };
    paint();
  }

  async function copyWithPrompt(note: Note, promptId: string | null): Promise<void> {
    const outcome = await copyNoteWithPrompt(note, promptId, {
      render: (id, body, title) => deps.invoke(CMD_RENDER_PROMPT, { promptId: id, body, title }),
      copy: copyText,
    });
    if (outcome.refused) console.error(`${LOG} clipboard write was refused`);
    say(outcome.status);
  }

  async function action(id: string, name: string, button: HTMLElement, clicks: number): Promise<void> {
    const note = find(id);
    if (!note) return;
    switch (name) {
      case "open":
        return openWindow({ note: "existing", id });
      case "copy":
        try {
          await copyText(note.body);
          say("Copied to clipboard");
        } catch {
          console.error(`${LOG} clipboard write was refused`);
          say("Couldn't copy");
        }
        return;
      case "copy-prompt":
        return copyWithPrompt(note, null);
      case "choose-prompt":
        openChooser(button, {
          pick: (promptId) => void copyWithPrompt(note, promptId),
          manage: () =>
            void deps.invoke(CMD_OPEN_PROMPTS_PAGE).catch(() => say("Couldn't open your prompts")),
          unavailable: () => say("Couldn't read your prompts"),
        });
        return;
      case "pin":
        return togglePin(id);
      case "delete": {
        // A press on another card's Delete moves the question there.
        const decision = deleteDecision({ onScreen: id, armedFor: armed === id ? id : null, deleting: deleting.has(id), clicks });
        if (decision === "arm") {
          armed = id;
          focusNext = { id, action: "delete" };
          paint();
        } else if (decision === "confirm") {
          await deleteOne(id);
        }
        return;
      }
    }
  }

  // ---- Select mode ----

  async function runBulk(ids: readonly string[], titles: readonly string[]): Promise<void> {
    const todo = ids.filter((id) => !deleting.has(id));
    if (todo.length === 0) {
      bar = { kind: "result", deleted: 0, failures: [], words: "Those notes are already being deleted." };
      focusNext = { bar: "done" };
      paint();
      return;
    }
    let deleted = 0;
    const failures: Array<BulkFailure & { id: string }> = [];
    let leftText = false;
    for (const id of todo) {
      const note = find(id);
      const named = titles[ids.indexOf(id)];
      if (!note && announcedDeleted.has(id)) {
        deleted++;
        continue;
      }
      const title = note ? titleOf(note) : named ?? "A note";
      deleting.add(id);
      try {
        const reply = await deps.invoke(CMD_DELETE_NOTE, { id });
        if (reply === null || reply === undefined) {
          deleted++;
          notes = notes.filter((n) => n.id !== id);
        } else {
          const reason = typeof reply === "string" && reply !== "" ? reply : "its text is still in your notes folder.";
          failures.push({ id, title, reason });
          const held = find(id);
          if (held) held.delete_failed = true;
          leftText = true;
        }
      } catch (refusal) {
        failures.push({ id, title, reason: `couldn't delete — ${typeof refusal === "string" ? refusal : "unknown error"}` });
      } finally {
        deleting.delete(id);
      }
    }
    ticked.clear();
    bar = { kind: "result", deleted, failures };
    focusNext = { bar: failures.length > 0 ? "retry" : "done" };
    paint();
    if (leftText) await reload();
  }

  function leaveSelect(): void {
    selecting = false;
    ticked.clear();
    bar = { kind: "ticking" };
    announcedDeleted.clear();
    focusNext = { bar: "select" };
    paint();
  }

  barMount.addEventListener("change", (e) => {
    const el = e.target as HTMLInputElement;
    if (el.dataset.bar !== "all" || bar.kind !== "ticking") return;
    const shown = shownNotes();
    const allTicked = shown.every((n) => ticked.has(n.id));
    for (const n of shown) {
      if (allTicked) ticked.delete(n.id);
      else ticked.add(n.id);
    }
    focusNext = { bar: "all" };
    paint();
  });

  barMount.addEventListener("click", (e) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>("button[data-bar]");
    if (!el) return;
    switch (el.dataset.bar) {
      case "done":
        return leaveSelect();
      case "delete": {
        if (bar.kind !== "ticking" || ticked.size === 0) return;
        const inOrder = sortedNotes(notes).filter((n) => ticked.has(n.id));
        const shown = new Set(shownNotes().map((n) => n.id));
        announcedDeleted.clear();
        bar = {
          kind: "question",
          ids: inOrder.map((n) => n.id),
          titles: inOrder.map(titleOf),
          hidden: inOrder.filter((n) => !shown.has(n.id)).length,
        };
        focusNext = { bar: "confirm" };
        paint();
        return;
      }
      case "keep":
        bar = { kind: "ticking" };
        focusNext = { bar: "delete" };
        paint();
        return;
      case "confirm":
        if (bar.kind === "question") void runBulk(bar.ids, bar.titles);
        return;
      case "retry":
        if (bar.kind === "result") {
          const failed = bar.failures;
          void runBulk(
            failed.map((f) => f.id),
            failed.map((f) => f.title),
          );
        }
        return;
    }
  });

  // ---- wiring ----

  cards.addEventListener("click", (e) => {
    const target = e.target as HTMLElement;
    const li = target.closest<HTMLElement>(".rorover-card");
    const id = li?.dataset.id;
    if (!id) return;
    const button = target.closest<HTMLElement>("[data-action]");
    if (button?.dataset.action) {
      // The Delete press must not reach the page's disarming click.
      if (button.dataset.action === "delete") e.stopPropagation();
      void action(id, button.dataset.action, button, (e as MouseEvent).detail);
      return;
    }
    if (selecting) {
      if (bar.kind !== "ticking") return;
      if (target.closest("[data-tick]")) {
        // The box changes itself; take its new state.
        if ((target as HTMLInputElement).checked) ticked.add(id);
        else ticked.delete(id);
      } else if (ticked.has(id)) ticked.delete(id);
      else ticked.add(id);
      focusNext = { id, action: "tick" };
      paint();
      return;
    }
    openWindow({ note: "existing", id });
  });

  doc.addEventListener("click", () => {
    if (armed === null) return;
    armed = null;
    paint();
  });
  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && armed !== null) {
      armed = null;
      paint();
    }
  });
  const win = doc.defaultView;
  win?.addEventListener("blur", () => {
    if (armed === null) return;
    armed = null;
    paint();
  });
  win?.addEventListener("focus", () => void reload());
  win?.addEventListener(RELOAD_NOTES_EVENT, () => void reload());

  selectButton.addEventListener("click", () => {
    selecting = true;
    ticked.clear();
    armed = null;
    bar = { kind: "ticking" };
    focusNext = { bar: "all" };
    paint();
  });
  newButton.addEventListener("click", () => openWindow({ note: "new" }));
  $<HTMLButtonElement>("rorover-pop").addEventListener("click", () => openWindow(undefined));
  $<HTMLButtonElement>("rorover-open-folder").addEventListener("click", () => {
    deps.invoke(CMD_OPEN_NOTES_DIR).catch(() => {
      console.error(`${LOG} open_notes_dir was refused`);
      say("Couldn't open the notes folder.");
    });
  });

  const repaint = debounce(() => paint());
  search.addEventListener("input", () => repaint.run());
  search.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && search.value !== "") {
      e.preventDefault();
      e.stopPropagation();
      search.value = "";
      repaint.cancel();
      paint();
    }
  });

  deps.listen(EV_VAULT_LOADED, () => void reload());
  deps.listen(EV_NOTE_DELETED, (payload) => {
    const id = (payload as { id?: unknown } | null)?.id;
    if (typeof id !== "string" || id === "") return;
    if (bar.kind === "question") announcedDeleted.add(id);
    if (!find(id)) return;
    notes = notes.filter((n) => n.id !== id);
    paint();
  });

  paint();
  const first = reload();
  return { reload: () => first.then(reload) };
}

whenParsed(() => {
  if (!document.getElementById("rorover-cards")) return;
  const invoke = commands();
  if (!invoke) return;
  startLauncher(document, { invoke, listen: (event, handler) => listen(event, handler) });
});
