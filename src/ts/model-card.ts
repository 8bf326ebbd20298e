// The Model card of the Settings page: which speech model runs, the choice of
// another, catalog downloads, deleting a model file and the models folder.
// Everything it shows is asked from the core; the words are the card's own,
// and no text the core builds (a refusal, a path in a rejection) is shown or
// logged, but for a download's error, which names files only by their name.
import { folderFailureLine } from "./folder-failure.js";
import {
  CMD_CHECK_MODEL_MEMORY,
  CMD_DELETE_MODEL,
  CMD_DOWNLOAD_MODEL,
  CMD_GET_MODEL_STATUS,
  CMD_LIST_MODEL_CATALOG,
  CMD_LIST_MODELS,
  CMD_MODEL_DOWNLOAD_IN_PROGRESS,
  CMD_OPEN_MODELS_DIR,
  CMD_SET_MODEL,
  EV_MODEL_DOWNLOAD_PROGRESS,
  EV_MODEL_READY,
} from "./ipc.js";
import { refreshModelListOnFocus } from "./model-list-refresh.js";
import {
  BACKUP_NOTE,
  BUILT_IN,
  OWN_FILE,
  downloadLine,
  emptyPicker,
  modelDetail,
  modelHint,
  modelListChanged,
  modelsFolderText,
  nameOf,
  optionText,
  pickerGroups,
  settleViewing,
  type CatalogView,
  type ModelInfo,
  type ModelStatus,
} from "./model-picker.js";
import { refusalWords } from "./model-refusal.js";
import type { Timers } from "./timers.js";

export const TOAST_MS = 3000;
export const DELETE_LATCH_MS = 4000;
export const KEEPS_MODEL = "ZidiVar is still using the previous speech model";
export const SWITCH_FAILED = "Downloaded. ZidiVar could not switch to it, so it is still using the previous model.";

export interface ModelCardDeps {
  ask(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): void;
  timers: Timers;
  // The stored `model` key; rejects when the settings cannot be read.
  storedModel(): Promise<string | null>;
  sayNotSaved(keeps: string): void;
  // The language card learns whether the running model is multilingual.
  onMultilingual(multilingual: boolean): void;
  onPageShown(listener: (page: string) => void): void;
}

export interface ModelCard {
  ready: Promise<void>;
  showModelsFolder(modelsDir: unknown): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// A load payload; a flag that is missing reads as not set.
function asStatus(v: unknown): ModelStatus | null {
  if (!isObject(v) || typeof v.ok !== "boolean") return null;
  const flag = (name: string) => v[name] === true;
  return { ok: v.ok, fell_back: flag("fell_back"), crashed_last_load: flag("crashed_last_load"), multilingual: flag("multilingual") };
}

function asRows<T>(v: unknown): T[] | null {
  return Array.isArray(v) && v.every(isObject) ? (v as T[]) : null;
}

export function memorySentence(reply: unknown): string | null {
  if (!isObject(reply) || reply.verdict !== "tight") return null;
  const { required_mb: need, available_mb: free } = reply;
  if (typeof need !== "number" || typeof free !== "number") return null;
  return `This model needs about ${need} MB of memory, but the system reports about ${free} MB free right now — loading it may close ZidiVar. Closing other applications first makes room. Loading anyway…`;
}

export function wireModelCard(doc: Document, deps: ModelCardDeps): ModelCard | null {
  const card = doc.getElementById("model-card");
  const select = doc.getElementById("model") as HTMLSelectElement | null;
  const detailBox = doc.getElementById("model-detail");
  if (!card || !select || !detailBox) return null;
  const hint = doc.getElementById("model-active-hint");
  const line = doc.getElementById("model-download-line");
  const ownFile = doc.getElementById("model-own-file");
  const folderPath = doc.getElementById("model-folder-path");
  const folderStatus = doc.getElementById("model-open-folder-status");
  const { ask, timers } = deps;

  const s = emptyPicker();
  let drawnGroups = "";
  let drawn: { selected: string | null; installed: ModelInfo[] } = { selected: null, installed: [] };
  let modelsFolder: string | null = null;
  let latch: unknown;
  let flash: unknown;
  const refused = (command: string) => console.error(`[main] ${command} was refused`);

  // ---- drawing ----
  // A load that settles while a message flashes is said once the flash ends,
  // in the words the card's state then calls for.
  let statusPending = false;
  let statusTick = 0;
  const sayHint = () => {
    if (hint) hint.textContent = modelHint(s, s.status);
  };
  // `since`: the load count when the action began; a load that reported
  // since then is said once the flash ends.
  const toast = (text: string, since?: number) => {
    if (!hint) return;
    if (since !== undefined && statusTick !== since) statusPending = true;
    hint.textContent = text;
    hint.classList.add("is-flash");
    if (flash !== undefined) timers.clearTimeout(flash);
    flash = timers.setTimeout(() => {
      flash = undefined;
      hint.classList.remove("is-flash");
      if (statusPending) sayHint();
      statusPending = false;
    }, TOAST_MS);
  };
  const sayStatus = () => {
    if (flash !== undefined) statusPending = true;
    else sayHint();
  };
  // After a switch: the status is unknown until its load reports, unless it already has.
  const awaitLoad = (tick: number) => {
    if (statusTick === tick) s.status = null;
    else statusPending = true;
  };

  const drawLine = () => {
    if (!line) return;
    const text = downloadLine(s);
    line.textContent = text ?? "";
    line.hidden = text === null;
  };

  const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string) => {
    const made = doc.createElement(tag);
    if (cls) made.className = cls;
    if (text !== undefined) made.textContent = text;
    return made;
  };

  const drawDetail = () => {
    const value = s.viewing ?? BUILT_IN;
    const own = value === OWN_FILE;
    if (ownFile) ownFile.hidden = !own;
    detailBox.hidden = own;
    if (own) {
      if (folderPath) folderPath.textContent = modelsFolder ?? "";
      detailBox.replaceChildren();
      return;
    }
    const d = modelDetail(s, value);
    if (!d) return;
    // A redraw keeps the keyboard on the button it was on (a second Delete press, say).
    const active = doc.activeElement as HTMLElement | null;
    const focused = active && detailBox.contains(active) ? active.dataset?.modelAction : undefined;
    const head = el("div", "model-detail-head");
    head.append(el("h3", "model-detail-name", d.name));
    const state = el("span", "model-state", d.state.tone === "active" ? `✓ ${d.state.word}` : d.state.word);
    state.dataset.tone = d.state.tone;
    head.append(state);
    const parts: HTMLElement[] = [head];
    if (d.facts.length > 0) {
      const facts = el("dl", "model-facts");
      for (const [term, v] of d.facts) facts.append(el("dt", undefined, term), el("dd", undefined, v));
      parts.push(facts);
    }
    parts.push(el("p", "model-note", d.note));
    for (const w of d.warnings) parts.push(el("p", "model-warning", w));
    if (d.done) parts.push(el("p", "model-done", d.done));
    if (d.progress) {
      const wrap = el("div", "model-progress");
      const bar = el("progress");
      bar.max = 100;
      bar.value = d.progress.pct;
      bar.setAttribute("aria-label", d.progress.label);
      wrap.append(bar, el("span", "model-progress-label", d.progress.label));
      parts.push(wrap);
    }
    if (d.unavailable) parts.push(el("p", "model-unavailable", d.unavailable));
    if (d.buttons.length > 0) {
      const row = el("div", "model-actions");
      for (const b of d.buttons) {
        const button = el("button", b.action === "delete" ? "btn btn-danger" : "btn btn-primary", b.label);
        button.type = "button";
        button.dataset.modelAction = b.action;
        button.addEventListener("click", () => act(b.action, value, button));
        row.append(button);
      }
      parts.push(row);
    }
    if (d.confirm) parts.push(el("p", "model-confirm", d.confirm));
    detailBox.replaceChildren(...parts);
    if (focused) detailBox.querySelector<HTMLElement>(`[data-model-action="${focused}"]`)?.focus();
  };

  const draw = () => {
    const groups = pickerGroups(s);
    const json = JSON.stringify(groups);
    // Rebuilt only when it would read differently, so an open list is never rebuilt under the user.
    if (json !== drawnGroups) {
      drawnGroups = json;
      select.replaceChildren(
        ...groups.map((g) => {
          const group = el("optgroup");
          group.label = g.label;
          for (const o of g.options) {
            const option = el("option", undefined, o.text);
            option.value = o.value;
            option.disabled = o.disabled === true;
            group.append(option);
          }
          return group;
        }),
      );
    }
    s.viewing = settleViewing(s);
    select.value = s.viewing;
    drawn = { selected: s.selected, installed: s.installed };
    drawDetail();
    drawLine();
  };

  // ---- reading the core ----
  const loadList = (selected: string | null): Promise<void> =>
    ask(CMD_LIST_MODELS).then(
      (reply) => {
        const rows = asRows<ModelInfo>(reply);
        if (!rows) return;
        s.installed = rows;
        s.selected = selected;
        draw();
        // The hint names the model in use, which this read may have changed.
        if (s.status && flash === undefined) sayHint();
      },
      () => refused(CMD_LIST_MODELS),
    );

  const loadCatalog = (): Promise<void> =>
    ask(CMD_LIST_MODEL_CATALOG)
      .then(
        (reply) => {
          const rows = asRows<CatalogView>(reply);
          if (rows) s.catalog = rows;
        },
        () => refused(CMD_LIST_MODEL_CATALOG),
      )
      .then(() => ask(CMD_MODEL_DOWNLOAD_IN_PROGRESS))
      .then(
        (running) => {
          if (running === null) s.download = null;
          else if (typeof running === "string" && s.download?.id !== running) s.download = { id: running, pct: null };
          draw();
        },
        () => draw(),
      );

  const settleStatus = (payload: unknown) => {
    const status = asStatus(payload);
    if (!status) return;
    s.status = status;
    statusTick++;
    sayStatus();
    drawDetail();
    deps.onMultilingual(status.multilingual);
  };
  const readStatus = (): Promise<void> =>
    ask(CMD_GET_MODEL_STATUS).then(
      (reply) => {
        if (reply === null) {
          s.status = null;
          sayStatus();
          drawDetail();
        } else {
          settleStatus(reply);
        }
      },
      () => {},
    );

  // A failed read leaves the dropdown alone rather than guess the built-in model.
  const repairFromSettings = () => deps.storedModel().then(loadList, () => {});
  // After a refused switch the dropdown shows the model in use again.
  const putBack = () =>
    deps.storedModel().then(
      (selected) => {
        s.viewing = null;
        return loadList(selected);
      },
      () => {},
    );

  const memoryWarning = (model: string | null): Promise<string | null> =>
    ask(CMD_CHECK_MODEL_MEMORY, { model }).then(memorySentence, () => null);

  // ---- actions ----
  const useModel = async (value: string) => {
    const model = value === BUILT_IN ? null : value;
    toast((await memoryWarning(model)) ?? "Loading the speech model…");
    const tick = statusTick;
    try {
      await ask(CMD_SET_MODEL, { model });
    } catch {
      refused(CMD_SET_MODEL);
      await putBack();
      await readStatus();
      deps.sayNotSaved(KEEPS_MODEL);
      return;
    }
    awaitLoad(tick);
    await loadList(model);
  };

  const startDownload = (id: string, button: HTMLButtonElement) => {
    button.disabled = true;
    button.textContent = "Starting…";
    s.said = null;
    s.downloadError = null;
    ask(CMD_DOWNLOAD_MODEL, { id }).then(
      () => {
        s.download = { id, pct: null };
        draw();
      },
      (why) => {
        button.disabled = false;
        button.textContent = "Download";
        s.said = { id, ...refusalWords(why) };
        void loadCatalog().then(() => repairFromSettings());
        drawDetail();
      },
    );
  };

  const disarm = () => {
    if (latch !== undefined) timers.clearTimeout(latch);
    latch = undefined;
    s.deleteArmed = null;
  };

  const deleteModel = async (value: string) => {
    const name = nameOf(s, value);
    disarm();
    try {
      await ask(CMD_DELETE_MODEL, { filename: value });
      s.deleteFailed = null;
      toast(`Deleted ${name}.`);
    } catch {
      // The rejection can name a file: it is neither shown nor logged.
      s.deleteFailed = value;
    }
    await loadCatalog();
    await repairFromSettings();
    drawDetail();
  };

  const act = (action: "download" | "use" | "delete", value: string, button: HTMLButtonElement) => {
    if (action === "download") return startDownload(value, button);
    if (action === "use") return void useModel(value);
    if (s.deleteArmed === value) return void deleteModel(value);
    disarm();
    s.deleteFailed = null;
    s.deleteArmed = value;
    latch = timers.setTimeout(() => {
      latch = undefined;
      s.deleteArmed = null;
      drawDetail();
    }, DELETE_LATCH_MS);
    drawDetail();
  };

  select.addEventListener("change", () => {
    // Choosing only shows the entry; the model changes through its buttons.
    s.viewing = select.value;
    disarm();
    s.said = null;
    s.deleteFailed = null;
    drawDetail();
  });

  // ---- the download's progress ----
  const rewriteOption = (id: string) => {
    const option = Array.from(select.options).find((o) => o.value === id);
    if (option) option.textContent = optionText(s, id);
  };
  deps.listen(EV_MODEL_DOWNLOAD_PROGRESS, (payload) => {
    if (!isObject(payload) || typeof payload.id !== "string") return;
    const id = payload.id;
    const received = typeof payload.received === "number" ? payload.received : 0;
    const total = typeof payload.total === "number" ? payload.total : 0;
    if (payload.status === "downloading" || payload.status === "verifying") {
      const kept = s.download?.id === id ? s.download.note : undefined;
      const note = payload.source === "fallback" ? BACKUP_NOTE : kept;
      const pct = payload.status === "verifying" ? 100 : total > 0 ? (received / total) * 100 : null;
      s.download = note === undefined ? { id, pct } : { id, pct, note };
      drawLine();
      rewriteOption(id);
      // Only the viewed entry's details are redrawn, so another entry's buttons keep their focus.
      if (s.viewing === id) drawDetail();
      return;
    }
    if (payload.status === "done") {
      s.download = null;
      drawLine();
      void (async () => {
        let switched = true;
        const tick = statusTick;
        try {
          await ask(CMD_SET_MODEL, { model: id });
        } catch {
          switched = false;
        }
        await loadCatalog();
        if (!switched) {
          refused(CMD_SET_MODEL);
          await putBack();
          toast(SWITCH_FAILED);
          deps.sayNotSaved(KEEPS_MODEL);
          return;
        }
        s.viewing = id;
        awaitLoad(tick);
        await loadList(id);
        toast((await memoryWarning(id)) ?? `Now using ${nameOf(s, id)} — loading…`, tick);
      })();
      return;
    }
    if (payload.status === "error") {
      s.download = null;
      const error = typeof payload.error === "string" ? payload.error : "unknown error";
      s.downloadError = { id, text: `Download failed: ${error}` };
      draw();
      rewriteOption(id);
    }
  });
  deps.listen(EV_MODEL_READY, settleStatus);

  // ---- the models folder ----
  const failure = folderStatus ? folderFailureLine(folderStatus, "the models folder", () => modelsFolder) : null;
  doc.getElementById("model-open-folder")?.addEventListener("click", () => {
    failure?.clear();
    ask(CMD_OPEN_MODELS_DIR).catch(() => {
      refused(CMD_OPEN_MODELS_DIR);
      failure?.show();
    });
  });
  deps.onPageShown((shown) => {
    if (shown === "general") failure?.clear();
  });

  // ---- coming back to the window ----
  let waiting: { selected: string | null; installed: ModelInfo[] } | null = null;
  const apply = (read: { selected: string | null; installed: ModelInfo[] }) => {
    s.selected = read.selected;
    s.installed = read.installed;
    draw();
  };
  const refresh = refreshModelListOnFocus(async () => {
    const selected = await deps.storedModel();
    const rows = asRows<ModelInfo>(await ask(CMD_LIST_MODELS));
    if (!rows) return;
    const read = { selected, installed: rows };
    if (!modelListChanged(drawn, read)) return;
    // Not under the user's keyboard: the redraw waits until focus leaves the card.
    if (card.contains(doc.activeElement)) waiting = read;
    else apply(read);
  });
  card.addEventListener("focusout", (event) => {
    const to = (event as FocusEvent).relatedTarget as Node | null;
    if (waiting && (to === null || !card.contains(to))) {
      const read = waiting;
      waiting = null;
      apply(read);
    }
  });
  doc.defaultView?.addEventListener("focus", () => void refresh());

  const ready = (async () => {
    let selected: string | null = null;
    try {
      selected = await deps.storedModel();
    } catch {
      selected = null;
    }
    await loadList(selected);
    await loadCatalog();
    await readStatus();
  })();

  return {
    ready,
    showModelsFolder(modelsDir: unknown) {
      modelsFolder = modelsFolderText(modelsDir);
      if (folderPath) folderPath.textContent = modelsFolder ?? "";
    },
  };
}
