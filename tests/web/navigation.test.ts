// The main window's routes as the page follows them: what the core hands out
// when the page loads and on every poke, against a page list like the main
// window's.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const PAGE = `
  <nav class="sidebar-nav">
    <a class="sidebar-link active" data-target-tab="home">Home</a>
    <a class="sidebar-link" data-target-tab="history">History</a>
    <a class="sidebar-link" data-target-tab="ai">AI</a>
  </nav>
  <main class="content-pane">
    <section id="home-page" class="tab-page active"></section>
    <section id="history-page" class="tab-page"><div id="history-card">h</div></section>
    <section id="ai-page" class="tab-page"><div id="prompts-section">p</div></section>
  </main>`;

type Reply = unknown | Error;

// A shell whose take_pending_route answers the queued replies in turn.
function installShell(replies: Reply[]): { poke: () => void; asked: () => number } {
  let asked = 0;
  let onNavigate: (() => void) | null = null;
  window.__ZIDIVAR__ = {
    core: {
      invoke: async (command: string) => {
        if (command !== "take_pending_route") throw new Error(`unexpected ${command}`);
        asked += 1;
        const reply = replies.length > 0 ? replies.shift() : null;
        if (reply instanceof Error) throw reply;
        return reply;
      },
    },
    event: {
      listen: async (event: string, handler: () => void) => {
        if (event === "zidivar://navigate") onNavigate = handler;
        return () => {};
      },
    },
  };
  return { poke: () => onNavigate?.(), asked: () => asked };
}

const activePage = () => document.querySelector(".tab-page.active")?.id;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("following the core's routes", () => {
  let errors: string[];

  beforeEach(() => {
    vi.resetModules();
    document.body.innerHTML = PAGE;
    errors = [];
    vi.spyOn(console, "error").mockImplementation((line: unknown) => void errors.push(String(line)));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__ZIDIVAR__;
  });

  it("collects a route queued before the page loaded, and the next one on a poke", async () => {
    const shell = installShell(["history", "ai"]);
    await import("../../src/ts/navigation");
    await settle();
    expect(activePage()).toBe("history-page");
    expect(document.querySelector('.sidebar-link[aria-current="page"]')?.textContent).toBe("History");
    shell.poke();
    await settle();
    expect(activePage()).toBe("ai-page");
    expect(shell.asked()).toBe(2);
    expect(errors).toEqual([]);
  });

  it.each([
    ["nothing queued", [null], "home-page", []],
    ["an empty text", [""], "home-page", []],
    ["a page this window does not have", ["rorover"], "home-page", ["[navigation] route named an unknown page: rorover"]],
    ["a refused take", [new Error("/home/user/secret")], "home-page", ["[navigation] take_pending_route failed"]],
    ["a card that is on another page", ["ai#history-card"], "ai-page", ["[navigation] route named a card not on its page: history-card"]],
    ["an empty card", ["history#"], "history-page", []],
  ] as const)("%s changes only what it names", async (_name, replies, page, logged) => {
    installShell([...replies]);
    await import("../../src/ts/navigation");
    await settle();
    expect(activePage()).toBe(page);
    expect(errors).toEqual(logged);
  });

  it("reveals the prompts card: focused, highlighted for 2.4 s, a second reveal restarting the clock", async () => {
    vi.useFakeTimers();
    const shell = installShell(["ai#prompts-section", "ai#prompts-section"]);
    await import("../../src/ts/navigation");
    await vi.advanceTimersByTimeAsync(0);
    const card = document.getElementById("prompts-section") as HTMLElement;
    expect(activePage()).toBe("ai-page");
    expect(document.activeElement).toBe(card);
    expect(card.getAttribute("tabindex")).toBe("-1");
    expect(card.classList.contains("card-flash")).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    shell.poke();
    await vi.advanceTimersByTimeAsync(2000);
    expect(card.classList.contains("card-flash")).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(card.classList.contains("card-flash")).toBe(false);
  });
});
