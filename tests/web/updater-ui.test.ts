import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { type UpdateView, describe as describeView, setupUpdatesCard } from "../../src/ts/updater-ui";

// The main window as index.html ships it: the sidebar, Home and About.
const indexHtml = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/index.html"), "utf8");
function loadPage(): void {
  const shipped = new DOMParser().parseFromString(indexHtml, "text/html");
  document.body.replaceChildren(document.importNode(shipped.body, true));
}

type Answer = (args?: Record<string, unknown>) => Promise<unknown>;
let calls: Array<{ command: string; args?: Record<string, unknown> }>;
let listeners: Record<string, (e: { payload: unknown }) => void>;
function fakeShell(answers: Record<string, Answer>): void {
  calls = [];
  listeners = {};
  window.__ZIDIVAR__ = {
    core: {
      invoke: (command, args) => {
        calls.push({ command, args });
        const answer = answers[command];
        return answer ? answer(args) : Promise.reject(`Command ${command} not found`);
      },
    },
    event: {
      listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
        listeners[event] = handler;
        return () => {};
      },
    },
  } as never;
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const el = (id: string) => document.getElementById(id) as HTMLElement;
const visible = (id: string) => !el(id).hidden;

const candidate = { id: 4, version: "1.0.4", notes: "  Faster start.\n", release_page: "https://zidivar.app/download" };
const view = (state: string, fields: Partial<UpdateView> = {}, revision = 1): UpdateView => ({
  state,
  offered: ["available", "downloading", "verifying", "ready", "preparing_install", "installing"].includes(state)
    ? "1.0.4"
    : null,
  revision,
  ...fields,
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__ZIDIVAR__;
});

describe("describe, over every state", () => {
  const cases: Array<[string, UpdateView, string, string, string[]]> = [
    ["idle", view("idle", { kept_version: null }), "Check for a newer version of ZidiVar.", "plain", ["check"]],
    ["idle with a kept version", view("idle", { kept_version: "1.0.4" }),
     "ZidiVar 1.0.4 was downloaded earlier. Check for updates to install it.", "plain", ["check"]],
    ["checking", view("checking"), "Checking…", "plain", []],
    ["current", view("current", { checked_at: "09:41" }), "You're up to date.", "plain", ["check"]],
    ["available", view("available", { candidate, kept_copy_failed: false }), "ZidiVar 1.0.4 is available.", "plain",
     ["check", "download"]],
    ["downloading", view("downloading", { candidate, downloaded_bytes: 0, total_bytes: null }),
     "Downloading ZidiVar 1.0.4…", "plain", []],
    ["ready", view("ready", { candidate, history_in_memory: 0, restored: false }),
     "ZidiVar 1.0.4 is downloaded and ready to install. It stays downloaded if you close ZidiVar.", "ready",
     ["install", "later"]],
    ["installing", view("installing", { candidate }),
     "Installing the update. ZidiVar will close and open again in a few seconds.", "plain", []],
    ["busy", view("failed", { code: "busy_dictating", message: "Finish or cancel your dictation first. The update is downloaded and waiting.", retry: "install", candidate }),
     "Finish or cancel your dictation first. The update is downloaded and waiting.", "plain", ["check", "install"]],
    ["untrusted", view("failed", { code: "untrusted_source", message: "m", retry: "check", candidate }), "m", "failed",
     ["check"]],
    ["a failed download", view("failed", { code: "download", message: "m", retry: "download", candidate }), "m",
     "failed", ["check", "download"]],
  ];
  it.each(cases)("%s", (_name, v, result, tone, buttons) => {
    const model = describeView(v);
    expect(model.result).toBe(result);
    expect(model.tone).toBe(tone);
    expect(Object.entries(model.buttons).filter(([, on]) => on).map(([b]) => b)).toEqual(buttons);
  });

  it("shows progress in MB, sliding without a usable total", () => {
    const known = describeView(view("downloading", { candidate, downloaded_bytes: 5 * 1048576, total_bytes: 20 * 1048576 }));
    expect(known.progress).toEqual({ kind: "determinate", percent: 25, text: "5.0 MB of 20.0 MB" });
    for (const total of [null, 0]) {
      expect(describeView(view("downloading", { candidate, downloaded_bytes: 1572864, total_bytes: total })).progress)
        .toEqual({ kind: "indeterminate", text: "1.5 MB so far" });
    }
  });

  it("discloses transcripts that live only in memory, singular and plural", () => {
    const one = describeView(view("ready", { candidate, history_in_memory: 1 })).exitLoss;
    expect(one).toMatch(/^1 transcript is kept only in memory/);
    expect(describeView(view("ready", { candidate, history_in_memory: 3 })).exitLoss).toMatch(/^3 transcripts are/);
    expect(describeView(view("ready", { candidate, history_in_memory: 0 })).exitLoss).toBeNull();
  });
});

describe("the card on the page", () => {
  beforeEach(loadPage);

  it("paints what the core answers, ignores older revisions, and drives download and install by id", async () => {
    fakeShell({
      get_settings: async () => ({ update_auto_check: false }),
      get_update_state: async () => view("available", { candidate, kept_copy_failed: false }, 5),
      download_update: async () => view("downloading", { candidate, downloaded_bytes: 0, total_bytes: null }, 6),
    });
    setupUpdatesCard(document);
    await settle();
    expect((el("update-auto-check") as HTMLInputElement).checked).toBe(false);
    expect(el("update-result").textContent).toBe("ZidiVar 1.0.4 is available.");
    expect(el("update-notes-text").textContent).toBe("Faster start.");
    expect(visible("update-manual")).toBe(true);
    expect(el("home-update-line-text").textContent).toBe("ZidiVar 1.0.4 is available");
    expect(visible("home-update-line")).toBe(true);
    const about = document.querySelector('.sidebar-link[data-target-tab="about"]')!;
    expect(about.getAttribute("aria-label")).toBe("About — ZidiVar 1.0.4 is available");

    el("update-download").click();
    await settle();
    expect(calls.find((c) => c.command === "download_update")?.args).toEqual({ candidateId: 4 });
    expect(el("update-result").textContent).toBe("Downloading ZidiVar 1.0.4…");
    expect(visible("update-buttons")).toBe(false);

    listeners["zidivar://update-state-changed"]({ payload: view("available", { candidate }, 5) });
    expect(el("update-result").textContent).toBe("Downloading ZidiVar 1.0.4…");

    // A failed download is no offer: mark and line go, the card keeps the notes and the manual way.
    listeners["zidivar://update-state-changed"]({
      payload: view("failed", { code: "download", message: "The download didn't finish. Your current app has not changed.", retry: "download", candidate }, 7),
    });
    expect(visible("home-update-line")).toBe(false);
    expect(about.hasAttribute("aria-label")).toBe(false);
    expect(about.querySelector(".sidebar-update-dot")).toBeNull();
    expect(el("update-result").dataset.tone).toBe("failed");
    expect(visible("update-notes")).toBe(true);
    expect(visible("update-download")).toBe(true);
  });

  it("puts the toggle back when its change is refused, and asks again after a refused click", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let asked = 0;
    fakeShell({
      get_settings: async () => ({ update_auto_check: true }),
      get_update_state: async () => {
        asked += 1;
        return view("ready", { candidate, history_in_memory: 0, restored: true }, 2);
      },
      set_update_auto_check: async () => Promise.reject("nope"),
      install_update: async () => Promise.reject({ code: "stale_candidate", message: "That update is no longer the current one. Check again." }),
    });
    setupUpdatesCard(document);
    await settle();
    expect(el("update-result").textContent).toBe("Downloaded earlier — ZidiVar 1.0.4 is ready to install.");
    expect(el("home-update-line-text").textContent).toBe("ZidiVar 1.0.4 is downloaded and verified");
    const toggle = el("update-auto-check") as HTMLInputElement;
    toggle.checked = false;
    toggle.dispatchEvent(new Event("change"));
    await settle();
    expect(toggle.checked).toBe(true);
    el("update-install").click();
    await settle();
    await settle();
    expect(asked).toBe(2);
    expect(String(vi.mocked(console.error).mock.calls.at(-1))).not.toContain("no longer");
    el("update-later").click();
    expect(visible("update-later")).toBe(false);
    expect(visible("update-install")).toBe(true);
  });
});
