import { afterEach, describe, expect, it } from "vitest";

import { FINISHING_TEXT, initStatusRow, statusView } from "../../src/ts/status-row";

describe("status row", () => {
  it.each([
    ["idle with nothing on its way", "idle", { active: false, session_id: 3 }, "idle", "Idle"],
    ["idle before any read", "idle", null, "idle", "Idle"],
    ["idle while text is still arriving", "idle", { active: true, session_id: 3 }, "thinking", FINISHING_TEXT],
    ["listening, activity open", "listening", { active: true, session_id: 4 }, "listening", "Listening…"],
    ["thinking", "thinking", { active: true, session_id: 4 }, "thinking", "Transcribing…"],
    ["typing", "typing", { active: false, session_id: 4 }, "typing", "Typing…"],
    ["an unknown state", "dreaming", { active: true, session_id: 4 }, "thinking", FINISHING_TEXT],
  ] as const)("%s", (_name, state, activity, dot, text) => {
    expect(statusView(state, activity)).toEqual({ dot, text });
  });

  // A fake shell: events delivered by hand, get_delivery_activity answered from `activity`.
  const handlers = new Map<string, (e: { event: string; payload?: unknown; id: number }) => void>();
  let activity: unknown = { active: false, session_id: 0 };
  const pending: Array<() => void> = [];
  function install(deferred = false) {
    document.body.innerHTML = `<span id="status-dot"></span><span id="status-text"></span>`;
    window.__ZIDIVAR__ = {
      core: {
        invoke: (command: string) => {
          expect(command).toBe("get_delivery_activity");
          const answer = activity;
          if (!deferred) return Promise.resolve(answer);
          return new Promise((resolve) => pending.push(() => resolve(answer)));
        },
      },
      event: {
        listen: (event: string, handler: (e: { event: string; payload?: unknown; id: number }) => void) => {
          handlers.set(event, handler);
          return Promise.resolve(() => {});
        },
      },
    };
    initStatusRow();
  }
  const emit = (event: string, payload?: unknown) => handlers.get(event)?.({ event, payload, id: 1 });
  const shown = () => document.getElementById("status-text")?.textContent;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  afterEach(() => {
    handlers.clear();
    pending.length = 0;
    delete window.__ZIDIVAR__;
  });

  it("says Finishing… from idle until the last text of the session is decided", async () => {
    install();
    emit("zidivar://state", { state: "listening", session_id: 7 });
    activity = { active: true, session_id: 7 };
    emit("zidivar://delivery-activity");
    await settle();
    expect(shown()).toBe("Listening…");
    emit("zidivar://state", { state: "idle", session_id: 7 });
    expect(shown()).toBe(FINISHING_TEXT);
    activity = { active: false, session_id: 7 };
    emit("zidivar://delivery-activity");
    await settle();
    expect(shown()).toBe("Idle");
  });

  it("keeps the newest read when an older answer arrives late", async () => {
    activity = { active: true, session_id: 8 };
    install(true);
    emit("zidivar://delivery-activity");
    activity = { active: false, session_id: 8 };
    emit("zidivar://delivery-activity");
    // Answered out of order: the newest first, then the load's and the first event's, both still active.
    pending[2]();
    pending[0]();
    pending[1]();
    await settle();
    expect(shown()).toBe("Idle");
  });

  it("ignores a malformed answer", async () => {
    activity = { active: "yes" };
    install();
    await settle();
    expect(shown()).toBe("Idle");
  });
});
