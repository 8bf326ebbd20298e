import { beforeEach, describe, expect, it, vi } from "vitest";

import { CONFIRM_TIMEOUT_MS, ConfirmLatch } from "../../src/ts/confirm-latch";
import {
  COPIED_TEXT,
  COPY_FEEDBACK_MS,
  NOT_COPIED_TEXT,
  RecentCopy,
  announceCopy,
  createCopyFeedback,
  showCopyFeedback,
} from "../../src/ts/copy-feedback";
import { RESET_STATS_CONFIRM, requestInlineConfirm } from "../../src/ts/inline-confirm";
import { listEmptyState } from "../../src/ts/list-empty";
import { createStatusLine } from "../../src/ts/status-line";
import { FakeTimers } from "./fake-timers";

function host() {
  document.body.innerHTML = `<button id="reset">Reset stats</button><div id="mount"></div>`;
  const replaced = document.getElementById("reset") as HTMLElement;
  const mount = document.getElementById("mount") as HTMLElement;
  replaced.focus();
  return { doc: document, replaced, mount, returnFocus: replaced };
}

describe("inline confirmation", () => {
  let clock: FakeTimers;
  beforeEach(() => {
    clock = new FakeTimers();
  });

  it("opens without running anything, focuses Keep and hides the pressed control", () => {
    const h = host();
    const action = vi.fn();
    expect(requestInlineConfirm(h, RESET_STATS_CONFIRM, action, clock)).toBe(true);
    expect(action).not.toHaveBeenCalled();
    expect(h.replaced.hidden).toBe(true);
    const strip = document.getElementById("stat-reset-confirm")!;
    expect(strip.getAttribute("role")).toBe("alert");
    expect(strip.className).toBe("clear-all-strip");
    expect(strip.querySelector(".strip-count")!.textContent).toBe("8s");
    expect(document.getElementById("stat-reset-confirm-go")!.className).toBe("btn-danger");
    expect(document.activeElement?.id).toBe("stat-reset-confirm-keep");
  });

  it("counts down to 1s in seven ticks and closes itself on the eighth with no timer left", () => {
    const h = host();
    const action = vi.fn();
    requestInlineConfirm(h, RESET_STATS_CONFIRM, action, clock);
    clock.advance(7000);
    expect(document.querySelector(".strip-count")!.textContent).toBe("1s");
    clock.advance(1000);
    expect(document.getElementById("stat-reset-confirm")).toBeNull();
    expect(h.replaced.hidden).toBe(false);
    expect(document.activeElement).toBe(h.replaced);
    expect(clock.pending()).toBe(0);
    expect(action).not.toHaveBeenCalled();
  });

  it.each([
    ["Keep", () => document.getElementById("stat-reset-confirm-keep")!.click()],
    [
      "Escape",
      () =>
        document
          .getElementById("stat-reset-confirm")!
          .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
    ],
  ])("%s closes it, gives focus back and lets the same mount ask again", (_how, close) => {
    const h = host();
    const action = vi.fn();
    requestInlineConfirm(h, RESET_STATS_CONFIRM, action, clock);
    expect(requestInlineConfirm(h, RESET_STATS_CONFIRM, action, clock)).toBe(false);
    expect(h.mount.children.length).toBe(1);
    close();
    expect(action).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(h.replaced);
    expect(clock.pending()).toBe(0);
    expect(requestInlineConfirm(h, RESET_STATS_CONFIRM, action, clock)).toBe(true);
  });

  it("runs the action once, from the action button only, without moving focus back", () => {
    const h = host();
    const action = vi.fn();
    requestInlineConfirm(h, { ...RESET_STATS_CONFIRM, tone: "neutral" }, action, clock);
    const go = document.getElementById("stat-reset-confirm-go")!;
    expect(go.className).toBe("btn-strong");
    expect(document.getElementById("stat-reset-confirm")!.className).toBe("clear-all-strip is-neutral");
    go.click();
    go.click(); // a detached button of a closed strip confirms nothing
    expect(action).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(h.replaced);
    expect(clock.pending()).toBe(0);
  });
});

describe("confirm latch", () => {
  it("never confirms on one press, and a third press re-arms rather than deletes", () => {
    const latch = new ConfirmLatch();
    expect(latch.press("a").outcome).toBe("armed");
    expect(latch.press("b").outcome).toBe("armed");
    expect(latch.press("a").outcome).toBe("armed");
    expect(latch.press("a").outcome).toBe("confirmed");
    expect(latch.armedKey()).toBeNull();
    expect(latch.press("a").outcome).toBe("armed");
  });

  it("a stale timeout knows itself: A's timeout after B armed changes nothing, B's own disarms", () => {
    const clock = new FakeTimers();
    const latch = new ConfirmLatch();
    const results: Array<[string, boolean]> = [];
    const arm = (key: string) => {
      const { token } = latch.press(key);
      clock.setTimeout(() => results.push([key, latch.disarmIfStill(token)]), CONFIRM_TIMEOUT_MS);
    };
    arm("a");
    clock.advance(1000);
    arm("b");
    clock.advance(3000); // A's 4 s are up
    expect(results).toEqual([["a", false]]);
    expect(latch.isArmed("b")).toBe(true);
    clock.advance(1000); // B's 4 s are up
    expect(results).toEqual([
      ["a", false],
      ["b", true],
    ]);
    expect(latch.armedKey()).toBeNull();
  });

  it("disarm outdates every earlier token, and an absent key is never armed", () => {
    const latch = new ConfirmLatch();
    const { token } = latch.press("a");
    latch.disarm();
    expect(latch.disarmIfStill(token)).toBe(false);
    expect(latch.isArmed(null)).toBe(false);
    expect(latch.isArmed(undefined)).toBe(false);
    expect(latch.isArmed("a")).toBe(false);
  });
});

describe("copy feedback", () => {
  it("a failure 500 ms after a success shows for a full 1200 ms from the failure", () => {
    const clock = new FakeTimers();
    const word = createCopyFeedback(document);
    expect(word.getAttribute("aria-hidden")).toBe("true");
    showCopyFeedback(word, true, clock);
    expect(word.textContent).toBe(COPIED_TEXT);
    expect(word.className).toBe("copy-feedback is-ok");
    clock.advance(500);
    showCopyFeedback(word, false, clock);
    clock.advance(COPY_FEEDBACK_MS - 1);
    expect(word.textContent).toBe(NOT_COPIED_TEXT);
    expect(word.className).toBe("copy-feedback is-bad");
    clock.advance(1);
    expect(word.textContent).toBe("");
    expect(word.className).toBe("copy-feedback");
    expect(clock.pending()).toBe(0);
  });

  it("the remembered copy washes and replays only for the time it has left", () => {
    const clock = new FakeTimers();
    const recent = new RecentCopy();
    recent.record("row-1", true, 20_000);
    expect(recent.flashLeft("row-1", 20_300, 800)).toBe(500);
    expect(recent.flashLeft("row-2", 20_300, 800)).toBe(0);
    const word = createCopyFeedback(document);
    recent.replay(word, "row-1", 20_600, clock);
    expect(word.textContent).toBe(COPIED_TEXT);
    clock.advance(599);
    expect(word.textContent).toBe(COPIED_TEXT);
    clock.advance(1);
    expect(word.textContent).toBe("");

    recent.record("row-1", false, 30_000);
    expect(recent.flashLeft("row-1", 30_100, 800)).toBe(0);
    const late = createCopyFeedback(document);
    recent.replay(late, "row-1", 31_200, clock);
    expect(late.textContent).toBe("");
  });

  it("announces through the status region on the next tick, so a repeat is still spoken", () => {
    document.body.innerHTML = `<div id="copy-status" class="sr-only" role="status"></div>`;
    const region = document.getElementById("copy-status")!;
    region.textContent = COPIED_TEXT;
    const deferred: Array<() => void> = [];
    announceCopy(true, document, (fn) => deferred.push(fn));
    expect(region.textContent).toBe("");
    deferred.forEach((fn) => fn());
    expect(region.textContent).toBe(COPIED_TEXT);
    document.body.innerHTML = "";
    expect(() => announceCopy(false, document, (fn) => fn())).not.toThrow();
  });
});

describe("empty lists and status lines", () => {
  it.each([
    [false, 0, { showEmpty: false, showItemsHint: false }],
    [true, 0, { showEmpty: true, showItemsHint: false }],
    [true, 1, { showEmpty: false, showItemsHint: true }],
  ])("loaded %s with %i items", (loaded, count, expected) => {
    expect(listEmptyState(loaded, count)).toEqual(expected);
  });

  it("a plain write replaces a sticky warning and forgets it", () => {
    const el = document.createElement("p");
    const line = createStatusLine(el);
    line.setSticky("Not saved");
    expect(line.hasSticky()).toBe(true);
    line.set("Saved");
    expect(el.textContent).toBe("Saved");
    expect(line.hasSticky()).toBe(false);
    line.setSticky("Not saved");
    line.clearSticky();
    expect(el.textContent).toBe("Not saved");
    expect(line.hasSticky()).toBe(false);
  });
});
