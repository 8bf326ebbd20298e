// The notes window: the one note editor. It holds the notes in memory, saves
// them on a steady rhythm, merges fresh listings into what it holds without
// losing an edit the disk has not confirmed, and deletes from the editor.
// Dictation reaches the note as keystrokes like in any other application.
import { copyText } from "./clipboard.js";
import {
  CMD_DELETE_NOTE,
  CMD_GET_APP_STATE,
  CMD_GET_DELIVERY_ACTIVITY,
  CMD_GET_NOTES,
  CMD_OPEN_NOTES_DIR,
  CMD_OPEN_PROMPTS_PAGE,
  CMD_RENDER_PROMPT,
  CMD_SAVE_NOTE,
  CMD_TAKE_PENDING_NOTE,
  EV_DELIVERY_ACTIVITY,
  EV_NOTE_DELETED,
  EV_OPEN_NOTE,
  EV_STATE,
  EV_VAULT_LOADED,
  shell,
  type DictationState,
  type Invoke,
  type StatePayload,
} from "./ipc.js";
import { buildCluster, openChooser, paintActionWords } from "./note-actions.js";
import { paintAway } from "./note-away.js";
import { deliveryAnswer, wireFormatting, type Formatting } from "./note-format.js";
import {
  editorStatus,
  fmtExact,
  fmtUpdated,
  listHealth,
  listNotices,
  matchesSearch,
  previewOf,
  sortedNotes,
} from "./note-list.js";
import { deleteControlWords, deleteDecision, wireRail } from "./note-shell.js";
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
import { createStatusLine } from "./status-line.js";
import { realTimers, type Timers } from "./timers.js";
import { whenParsed } from "./when-parsed.js";

export const SAVE_DEBOUNCE_MS = 500;
// A burst of keys (a dictation typed in, a fast typist) repaints the list of
// notes once it pauses this long, not once per key: every repaint lays the
// window out again, and a burst of keys waits behind each one.
export const LIST_REPAINT_MS = 300;

export interface Note {
  id: string;
  title: string;
  body: string;
  created_ms: number;
  updated_ms: number;
  delete_failed: boolean;
  pinned: boolean;
}

export interface NotesDeps {
  invoke: Invoke;
  // Resolves true once the listener is in place, false when there is none.
  listen(event: string, handler: (payload: unknown) => void): Promise<boolean>;
  timers: Timers;
  now(): number;
  uuid(): string;
  storage: Storage | null;
  mac: boolean;
}

function sentenceOf(refusal: unknown, fallback: string): string {
  return typeof refusal === "string" && refusal !== "" ? refusal : fallback;
}

function asNote(value: unknown): Note | null {
  const n = value as Partial<Note> | null;
  if (!n || typeof n.id !== "string" || typeof n.title !== "string" || typeof n.body !== "string") return null;
  return {
    id: n.id,
    title: n.title,
    body: n.body,
    created_ms: typeof n.created_ms === "number" ? n.created_ms : 0,
    updated_ms: typeof n.updated_ms === "number" ? n.updated_ms : 0,
    delete_failed: n.delete_failed === true,
    pinned: n.pinned === true,
  };
}

function listedNotes(listing: unknown): Note[] | null {
  const l = listing as { notes?: unknown } | null;
  if (!l || typeof l !== "object" || !Array.isArray(l.notes)) return null;
  return l.notes.map(asNote).filter((n): n is Note => n !== null);
}

export interface NotesPage {
  notes(): Note[];
  activeId(): string | null;
  dirty(): boolean;
  reloadOwed(): boolean;
  reread(): void;
}

export function startNotesPage(doc: Document, deps: NotesDeps): NotesPage {
  const $ = <T extends HTMLElement>(id: string) => doc.getElementById(id) as T;
  const titleInput = $<HTMLInputElement>("note-title");
  const bodyInput = $<HTMLTextAreaElement>("note-body");
  const list = $<HTMLElement>("note-list");
  const search = $<HTMLInputElement>("note-search");
  const searchCount = $<HTMLElement>("note-search-count");
  const emptyState = $<HTMLElement>("note-empty");
  const emptyTitle = $<HTMLElement>("note-empty-title");
  const emptyNew = $<HTMLButtonElement>("note-empty-new");
  const editor = $<HTMLElement>("note-editor");
  const actionsMount = $<HTMLElement>("note-actions-mount");
  const away = $<HTMLElement>("note-away");
  const status = createStatusLine($<HTMLElement>("note-status"));
  const rail = wireRail(doc, "note", $<HTMLElement>("note-rail-toggle"), deps.storage);

  let notes: Note[] = [];
  let active: string | null = null;
  const dirty = new Map<string, number>();
  let mutation = 0;
  const savedHere = new Set<string>();
  const deleting = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  const lastSave = new Map<string, Promise<void>>();
  let queued = 0;
  let reloadOwed = false;
  let loading = true;
  let readFailed = false;
  let health = listHealth(null, false);
  let armed: string | null = null;
  let newOwed = false; // a "new" request that came while loading
  let timer: unknown = null;
  let windowFocused = doc.hasFocus();
  let appState: DictationState | null = null;

  const find = (id: string | null) => (id === null ? undefined : notes.find((n) => n.id === id));
  const activeNote = () => find(active);

  // ---- painting ----

  function rowFor(note: Note, query: string): HTMLElement {
    const row = doc.createElement("li");
    row.className = "note-row" + (note.id === active ? " active" : "");
    row.tabIndex = 0;
    row.setAttribute("role", "button");
    row.dataset.id = note.id;
    if (note.id === active) row.setAttribute("aria-current", "true");
    const preview = previewOf(note);
    const title = doc.createElement("span");
    title.className = "note-row-title";
    paintSegments(title, highlightSegments(preview.title, isSearching(query) ? findMatches(preview.title, query) : []));
    const age = doc.createElement("span");
    age.className = "note-row-age";
    age.textContent = (note.delete_failed ? "Couldn't delete · " : "") + fmtUpdated(note.updated_ms, deps.now());
    age.title = fmtExact(note.updated_ms);
    const snippet = doc.createElement("span");
    snippet.className = "note-row-snippet";
    const bodyHits = isSearching(query) ? findMatches(note.body, query) : [];
    if (bodyHits.length > 0) {
      paintExcerpt(snippet, excerptAround(note.body, bodyHits, EXCERPT_LEAD, EXCERPT_LENGTH));
    } else if (preview.snippet !== null) {
      snippet.textContent = preview.snippet;
    }
    row.append(title, age, snippet);
    return row;
  }

  let listTimer: unknown = null;
  function paintListSoon(): void {
    if (listTimer !== null) deps.timers.clearTimeout(listTimer);
    listTimer = deps.timers.setTimeout(() => {
      listTimer = null;
      paintList();
    }, LIST_REPAINT_MS);
  }

  function paintList(): void {
    if (listTimer !== null) deps.timers.clearTimeout(listTimer);
    listTimer = null;
    list.replaceChildren();
    const query = search.value;
    searchCount.textContent = "";
    if (loading) {
      const row = doc.createElement("li");
      row.className = "note-list-loading";
      row.textContent = "Loading notes…";
      list.append(row);
      return;
    }
    for (const notice of listNotices({ ...health, readFailed })) {
      const row = doc.createElement("li");
      row.className = "note-list-notice";
      row.textContent = notice;
      list.append(row);
    }
    const shown = sortedNotes(notes).filter((n) => matchesSearch(n, query));
    if (isSearching(query)) {
      searchCount.textContent = shown.length === 1 ? "1 note matches" : `${shown.length} notes match`;
      if (shown.length === 0) {
        const row = doc.createElement("li");
        row.className = "note-list-empty";
        row.textContent = noMatchesLabel(query, "note");
        list.append(row);
      }
    } else if (notes.length === 0 && !readFailed) {
      const row = doc.createElement("li");
      row.className = "note-list-empty";
      row.textContent = "No notes yet.";
      list.append(row);
    }
    for (const note of shown) list.append(rowFor(note, query));
  }

  function paintDeleteControl(): void {
    const note = activeNote();
    const button = actionsMount.querySelector<HTMLButtonElement>("[data-action=delete]");
    if (!note || !button) return;
    const words = deleteControlWords({
      deleting: deleting.has(note.id),
      armed: armed === note.id,
      failed: note.delete_failed,
    });
    paintActionWords(button, words.label, words.tooltip);
    button.disabled = deleting.has(note.id);
  }

  let format: Formatting | null = null;
  let clusterFor: string | null = null;

  function paintStatus(): void {
    if (status.hasSticky()) return;
    const note = activeNote();
    if (!note) {
      status.set(loading ? "Loading notes…" : "");
      return;
    }
    status.set(savedHere.has(note.id) && !dirty.has(note.id) ? editorStatus(true, note.updated_ms, deps.now()) : "");
  }

  function paintEditor(): void {
    const note = activeNote();
    emptyState.hidden = note !== undefined;
    editor.hidden = note === undefined;
    titleInput.hidden = note === undefined;
    if (!note) {
      emptyNew.disabled = loading;
      emptyTitle.textContent = loading ? "Loading notes…" : "No note selected";
      clusterFor = null;
      actionsMount.replaceChildren();
      paintStatus();
      return;
    }
    if (titleInput.value !== note.title) titleInput.value = note.title;
    if (bodyInput.value !== note.body) bodyInput.value = note.body;
    if (clusterFor !== note.id) {
      actionsMount.replaceChildren(buildCluster(doc, "note", note.id));
      clusterFor = note.id;
    }
    paintDeleteControl();
    format?.refreshPreview();
    paintStatus();
  }

  function paintAll(): void {
    paintList();
    paintEditor();
  }

  // ---- saving ----

  function cancelTimer(): void {
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = null;
  }

  function save(id: string): void {
    if (deleting.has(id)) return;
    const mark = dirty.get(id);
    queued++;
    const run = chain.then(async () => {
      const note = find(id);
      try {
        if (!note) return;
        const reply = (await deps.invoke(CMD_SAVE_NOTE, { note: { ...note } })) as {
          note?: Partial<Note>;
          warning?: unknown;
        } | null;
        const held = find(id);
        if (held && reply?.note) {
          if (typeof reply.note.created_ms === "number") held.created_ms = reply.note.created_ms;
          if (typeof reply.note.updated_ms === "number") held.updated_ms = reply.note.updated_ms;
        }
        // An edit made while this save ran stays dirty and is saved next.
        if (dirty.get(id) === mark) dirty.delete(id);
        savedHere.add(id);
        if (typeof reply?.warning === "string" && reply.warning !== "") {
          status.setSticky(reply.warning);
          reloadOwed = true;
          queueMicrotask(() => tryOwed());
        } else if (active === id && !status.hasSticky()) {
          paintStatus();
        }
      } catch (refusal) {
        if (active === id) status.set("Couldn't save — " + sentenceOf(refusal, "unknown error"));
      } finally {
        queued--;
      }
    });
    chain = run.catch(() => {});
    lastSave.set(id, chain);
  }

  function flush(): void {
    cancelTimer();
    const note = activeNote();
    if (note && dirty.has(note.id)) save(note.id);
  }

  function commit(immediate: boolean): void {
    const note = activeNote();
    if (!note) return;
    if (titleInput.value === note.title && bodyInput.value === note.body) {
      if (immediate) flush();
      return;
    }
    status.clearSticky();
    dirty.set(note.id, ++mutation);
    note.title = titleInput.value;
    note.body = bodyInput.value;
    note.updated_ms = deps.now();
    status.set("Saving…");
    if (immediate) {
      paintList();
      flush();
    } else {
      paintListSoon();
      cancelTimer();
      timer = deps.timers.setTimeout(() => {
        timer = null;
        flush();
      }, SAVE_DEBOUNCE_MS);
    }
  }

  function newNote(): void {
    if (loading) return;
    const now = deps.now();
    const note: Note = {
      id: deps.uuid(),
      title: "",
      body: "",
      created_ms: now,
      updated_ms: now,
      delete_failed: false,
      pinned: false,
    };
    flush();
    notes.push(note);
    active = note.id;
    armed = null;
    status.clearSticky();
    dirty.set(note.id, ++mutation);
    paintAll();
    save(note.id);
    titleInput.focus();
  }

  function caretToEnd(): void {
    bodyInput.focus();
    const end = bodyInput.value.length;
    bodyInput.setSelectionRange(end, end);
    bodyInput.scrollTop = bodyInput.scrollHeight;
  }

  function select(id: string): void {
    flush();
    status.clearSticky();
    armed = null;
    tryOwed();
    const wasOpen = active === id;
    active = id;
    paintAll();
    if (!wasOpen) caretToEnd();
  }

  function firstSorted(): string | null {
    return sortedNotes(notes)[0]?.id ?? null;
  }

  // ---- reading and merging ----

  const safe = () => queued === 0 && doc.activeElement !== titleInput && doc.activeElement !== bodyInput;

  function merge(listing: unknown): void {
    const fresh = listedNotes(listing);
    if (fresh === null) {
      readFailed = true;
      paintAll();
      return;
    }
    const l = listing as { status?: unknown; authoritative?: unknown; unresolved?: unknown };
    if (l.status === "not_yet_loaded") {
      loading = true;
      paintAll();
      return;
    }
    loading = false;
    readFailed = readFailedFromListing(listing);
    health = listHealth(listing, readFailed);
    const byId = new Map(fresh.map((n) => [n.id, n]));
    const unresolved = new Set(Array.isArray(l.unresolved) ? l.unresolved.filter((x) => typeof x === "string") : []);
    const merged: Note[] = [];
    for (const held of notes) {
      const listed = byId.get(held.id);
      if (listed) {
        const kept = dirty.has(held.id) ? held : listed;
        if (listed.delete_failed) kept.delete_failed = true;
        merged.push(kept);
        byId.delete(held.id);
      } else if (l.authoritative !== true || dirty.has(held.id) || unresolved.has(held.id) || deleting.has(held.id)) {
        merged.push(held);
      }
    }
    for (const n of fresh) if (byId.has(n.id)) merged.push(n);
    notes = merged;
    if (find(active) === undefined) active = firstSorted();
    paintAll();
    if (newOwed) {
      newOwed = false;
      newNote();
    }
  }

  function reread(): void {
    if (!safe()) {
      reloadOwed = true;
      return;
    }
    reloadOwed = false;
    deps.invoke(CMD_GET_NOTES).then(
      (listing) => {
        if (!safe()) {
          reloadOwed = true;
          return;
        }
        merge(listing);
      },
      (refusal) => {
        loading = false;
        readFailed = true;
        status.set(sentenceOf(refusal, "unknown error"));
        paintAll();
      },
    );
  }

  function tryOwed(): void {
    if (reloadOwed) reread();
  }

  // ---- requests to open a note ----

  async function takeRequest(): Promise<void> {
    let request: unknown;
    try {
      request = await deps.invoke(CMD_TAKE_PENDING_NOTE);
    } catch {
      status.set("Couldn't open that note — it's still in your list.");
      return;
    }
    const r = request as { note?: unknown; id?: unknown } | null;
    if (!r || typeof r !== "object") return;
    if (r.note === "new") {
      if (loading) newOwed = true;
      else newNote();
      return;
    }
    if (r.note !== "existing" || typeof r.id !== "string") return;
    const id = r.id;
    if (!find(id)) {
      try {
        const listed = listedNotes(await deps.invoke(CMD_GET_NOTES))?.find((n) => n.id === id);
        if (listed && !find(id)) notes.push(listed);
      } catch {
        // Not found below says what the user needs to know.
      }
    }
    if (!find(id)) {
      status.set("That note is no longer in your list.");
      return;
    }
    select(id);
    caretToEnd();
  }

  // ---- deleting ----

  async function deleteNote(id: string): Promise<void> {
    cancelTimer();
    deleting.add(id);
    paintDeleteControl();
    status.set("Deleting…");
    // Only this note's own queued saves hold the deletion up.
    for (;;) {
      const pending = lastSave.get(id);
      if (!pending) break;
      await pending;
      if (lastSave.get(id) === pending) break;
    }
    let reply: unknown;
    try {
      reply = await deps.invoke(CMD_DELETE_NOTE, { id });
    } catch (refusal) {
      deleting.delete(id);
      status.set("Couldn't delete — " + sentenceOf(refusal, "unknown error"));
      paintDeleteControl();
      return;
    }
    deleting.delete(id);
    if (typeof reply === "string") {
      const note = find(id);
      if (note) note.delete_failed = true;
      status.setSticky("Couldn't fully delete — its text is still in your notes folder");
      paintAll();
      return;
    }
    forget(id);
    if (active === id) {
      active = firstSorted();
      armed = null;
    }
    paintAll();
  }

  function forget(id: string): void {
    notes = notes.filter((n) => n.id !== id);
    dirty.delete(id);
    lastSave.delete(id);
  }

  // ---- the actions ----

  async function act(action: string, button: HTMLElement, clicks: number): Promise<void> {
    const note = activeNote();
    if (!note) return;
    switch (action) {
      case "copy":
        try {
          await copyText(note.body);
          status.set("Copied to clipboard");
        } catch {
          status.set("Couldn't copy");
        }
        return;
      case "copy-prompt":
        return copyWithPrompt(note, null);
      case "choose-prompt":
        openChooser(button, {
          pick: (promptId) => void copyWithPrompt(note, promptId),
          manage: () => void deps.invoke(CMD_OPEN_PROMPTS_PAGE).catch(() => status.set("Couldn't open ZidiVar")),
          unavailable: () => status.set("Couldn't read your prompts"),
        });
        return;
      case "delete": {
        const decision = deleteDecision({ onScreen: note.id, armedFor: armed, deleting: deleting.has(note.id), clicks });
        if (decision === "arm") armed = note.id;
        else if (decision === "disarm") armed = null;
        paintDeleteControl();
        if (decision === "confirm") {
          armed = null;
          await deleteNote(note.id);
        }
        return;
      }
    }
  }

  async function copyWithPrompt(note: Note, promptId: string | null): Promise<void> {
    const outcome = await copyNoteWithPrompt(note, promptId, {
      render: (id, body, title) => deps.invoke(CMD_RENDER_PROMPT, { promptId: id, body, title }),
      copy: copyText,
    });
    if (outcome.refused) console.error("[rorover-ui] clipboard write was refused");
    status.set(outcome.status);
  }

  function disarm(): void {
    if (armed === null) return;
    armed = null;
    paintDeleteControl();
  }

  // ---- wiring ----

  titleInput.addEventListener("input", () => commit(false));
  bodyInput.addEventListener("input", () => commit(false));
  titleInput.addEventListener("blur", () => {
    commit(true);
    queueMicrotask(() => tryOwed());
  });
  bodyInput.addEventListener("blur", () => {
    commit(true);
    queueMicrotask(() => tryOwed());
  });

  $<HTMLButtonElement>("note-new").addEventListener("click", () => newNote());
  emptyNew.addEventListener("click", () => newNote());

  list.addEventListener("click", (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>(".note-row");
    if (row?.dataset.id) select(row.dataset.id);
  });
  list.addEventListener("keydown", (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>(".note-row");
    if (!row?.dataset.id || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    select(row.dataset.id);
  });

  actionsMount.addEventListener("click", (e) => {
    const button = (e.target as HTMLElement).closest<HTMLElement>("[data-action]");
    if (!button?.dataset.action) return;
    // The Delete press must not reach the window's disarming click.
    if (button.dataset.action === "delete") e.stopPropagation();
    void act(button.dataset.action, button, (e as MouseEvent).detail);
  });
  doc.addEventListener("click", () => disarm());

  $<HTMLButtonElement>("note-open-folder").addEventListener("click", () => {
    deps.invoke(CMD_OPEN_NOTES_DIR).catch(() => {
      console.error("[rorover-ui] open_notes_dir was refused");
      status.set("Couldn't open the notes folder.");
    });
  });

  const repaintSearch = debounce(() => paintList());
  search.addEventListener("input", () => repaintSearch.run());
  search.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && search.value !== "") {
      e.preventDefault();
      search.value = "";
      repaintSearch.cancel();
      paintList();
    }
  });

  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape") disarm();
    if (e.defaultPrevented) return;
    const mod = deps.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (mod && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
      const focus = doc.activeElement;
      const preview = doc.getElementById("note-preview");
      if (focus === titleInput || focus === bodyInput || (preview && preview.contains(focus))) return;
      e.preventDefault();
      // Opened for this visit only: nothing is stored.
      if (rail.collapsed()) rail.set(false, false);
      search.focus();
      search.select();
    }
  });

  const win = doc.defaultView;
  win?.addEventListener("focus", () => {
    windowFocused = true;
    paintAway(away, windowFocused, appState);
    reread();
  });
  win?.addEventListener("blur", () => {
    windowFocused = false;
    disarm();
    paintAway(away, windowFocused, appState);
  });

  format = wireFormatting(doc, {
    area: bodyInput,
    toolbar: $<HTMLElement>("note-toolbar"),
    preview: $<HTMLElement>("note-preview"),
    previewToggle: $<HTMLButtonElement>("note-preview-toggle"),
    mac: deps.mac,
    now: deps.now,
    commit: () => commit(false),
  });

  // ---- the dictation ----

  let stateEventSeen = false;
  let deliveryListening = false;
  let deliveryIssued = 0;
  let deliveryApplied = 0;

  function askDelivery(): void {
    const seq = ++deliveryIssued;
    const apply = (reply: unknown) => {
      if (seq < deliveryApplied) return;
      deliveryApplied = seq;
      format?.setDelivery(deliveryAnswer(reply));
    };
    deps.invoke(CMD_GET_DELIVERY_ACTIVITY).then(apply, () => apply(null));
  }

  function applyState(payload: unknown): boolean {
    const p = payload as Partial<StatePayload> | null;
    if (!p || typeof p.state !== "string") return false;
    appState = p.state;
    format?.setAppState(p.state, typeof p.session_id === "number" ? p.session_id : 0);
    paintAway(away, windowFocused, appState);
    return true;
  }

  async function watchDictation(): Promise<void> {
    const stateListening = await deps.listen(EV_STATE, (payload) => {
      if (applyState(payload)) stateEventSeen = true;
      if (deliveryListening) askDelivery();
    });
    deliveryListening = await deps.listen(EV_DELIVERY_ACTIVITY, () => askDelivery());
    if (!stateListening && !deliveryListening) return;
    deps.invoke(CMD_GET_APP_STATE).then(
      (state) => {
        if (!stateEventSeen) applyState({ state, session_id: 0 });
      },
      () => {},
    );
    if (deliveryListening) askDelivery();
  }

  void deps.listen(EV_VAULT_LOADED, () => reread());
  void deps.listen(EV_OPEN_NOTE, () => void takeRequest());
  void deps.listen(EV_NOTE_DELETED, (payload) => {
    const id = (payload as { id?: unknown } | null)?.id;
    if (typeof id !== "string" || id === "" || !find(id)) return;
    forget(id);
    if (active === id) {
      active = firstSorted();
      armed = null;
      paintAll();
      status.set("That note was deleted.");
    } else {
      paintAll();
    }
  });
  void watchDictation();

  paintAll();
  paintAway(away, windowFocused, appState);
  // The first listing, then whatever request waited for the page.
  deps.invoke(CMD_GET_NOTES).then(
    (listing) => {
      merge(listing);
      void takeRequest();
    },
    (refusal) => {
      loading = false;
      readFailed = true;
      status.set(sentenceOf(refusal, "unknown error"));
      paintAll();
      void takeRequest();
    },
  );

  return {
    notes: () => notes,
    activeId: () => active,
    dirty: () => dirty.size > 0,
    reloadOwed: () => reloadOwed,
    reread,
  };
}

// ---- in the real window ----

function shellDeps(): NotesDeps | null {
  const s = shell();
  const invoke = s?.core?.invoke;
  if (typeof invoke !== "function") return null;
  const events = s?.event;
  return {
    invoke,
    listen: async (event, handler) => {
      if (!events || typeof events.listen !== "function") return false;
      try {
        await events.listen(event, (e) => handler(e?.payload ?? null));
        return true;
      } catch {
        return false;
      }
    },
    timers: realTimers,
    now: () => Date.now(),
    uuid: () => crypto.randomUUID(),
    storage: (() => {
      try {
        return window.localStorage;
      } catch {
        return null;
      }
    })(),
    mac: navigator.platform.toLowerCase().includes("mac"),
  };
}

whenParsed(() => {
  if (!document.getElementById("note-editor")) return;
  const deps = shellDeps();
  if (deps) startNotesPage(document, deps);
});
