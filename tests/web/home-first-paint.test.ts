// Home's first frame: its words wait for its own reads, so a fresh profile
// never shows a greeting without the chord's keys, and a profile with
// dictations never says "Nothing yet" first.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

const INDEX = readFileSync(resolve(__dirname, "../../src/index.html"), "utf8");
const BODY = INDEX.slice(INDEX.indexOf("<body"), INDEX.lastIndexOf("</body>") + "</body>".length);

function held<T>() {
  let answer!: (value: T) => void;
  let refuse!: (why: unknown) => void;
  const promise = new Promise<T>((ok, no) => {
    answer = ok;
    refuse = no;
  });
  return { promise, answer, refuse };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

async function startHome(invoke: (command: string) => Promise<unknown>, tourDecision?: Promise<unknown>) {
  document.documentElement.innerHTML = BODY.replace(/^<body[^>]*>/, "").replace(/<\/body>$/, "");
  window.__ZIDIVAR__ = { core: { invoke } };
  vi.resetModules();
  if (tourDecision) (await import("../../src/ts/tour-gate")).tourDeciding(tourDecision);
  await import("../../src/ts/home-ui");
  return document.getElementById("home-page")!;
}

afterEach(() => {
  delete window.__ZIDIVAR__;
});

describe("Home's first frame", () => {
  it("ships busy, and shows its words once the chord, the figures and the recent rows are in", async () => {
    expect(INDEX).toMatch(/<section id="home-page"[^>]*aria-busy="true"/);
    const history = held<unknown>();
    const rows = Array.from({ length: 14 }, (_, i) => ({ id: `r${i}`, type: "transcription", text: `words ${i}`, timestamp_ms: 1_700_000_000_000 + i }));
    const page = await startHome(async (command) => {
      if (command === "get_settings") return { shortcut: "CmdOrCtrl+Shift+U" };
      if (command === "get_stats") return { enabled: true, total_words: 140, time_saved_ms: 60_000, dictation_wpm: 120 };
      if (command === "get_history") return history.promise;
      return null;
    });
    await settle();
    expect(page.getAttribute("aria-busy")).toBe("true");
    // The script has taken over from the style sheet's own reveal.
    expect(page.hasAttribute("data-reading")).toBe(true);
    expect(document.querySelectorAll("#home-keys kbd")).toHaveLength(3);
    history.answer(rows);
    await settle();
    await settle();
    expect(page.hasAttribute("aria-busy")).toBe(false);
    expect(document.querySelector(".home-recent-empty")).toBeNull();
    expect(document.querySelectorAll(".home-recent-item").length).toBeGreaterThan(0);
  });

  it("shows its words together with the welcome tour, never before the tour has decided", async () => {
    for (const ends of ["opens", "fails"] as const) {
      const decision = held<void>();
      const page = await startHome(async (command) => (command === "get_history" ? [] : null), decision.promise);
      await settle();
      await settle();
      // Its own reads are in: a finished page now would be covered by the tour a moment later.
      expect(page.getAttribute("aria-busy"), ends).toBe("true");
      if (ends === "opens") decision.answer();
      else decision.refuse("no settings");
      await settle();
      await settle();
      expect(page.hasAttribute("aria-busy"), ends).toBe(false);
    }
  });

  it("shows its words when a read is refused, and at once without the core", async () => {
    const refused = await startHome(async (command) => {
      if (command === "get_history") throw "no history";
      return null;
    });
    await settle();
    await settle();
    expect(refused.hasAttribute("aria-busy")).toBe(false);
    // Not "Nothing yet": the rows exist, they could not be handed over.
    expect(document.querySelector(".home-recent-empty")!.textContent).toBe("no history");

    document.documentElement.innerHTML = BODY.replace(/^<body[^>]*>/, "").replace(/<\/body>$/, "");
    delete window.__ZIDIVAR__;
    vi.resetModules();
    await import("../../src/ts/home-ui");
    expect(document.getElementById("home-page")!.hasAttribute("aria-busy")).toBe(false);
  });
});
