import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { beforeEach, describe, expect, it } from "vitest";

import { COPY_FAILED_TEXT, FailurePage, SHOW_FAILED_TEXT, asCard, startFailurePage } from "../../src/ts/failure";
import { fontsSettled, windowHeightFor } from "../../src/ts/failure-height";

const html = readFileSync(join(dirname(__filename), "../../src/failure.html"), "utf8");
const body = html.slice(html.indexOf("<body>") + 6, html.lastIndexOf("</body>"));

const card = { headline: "Not typed — you'd switched applications", detail: null, fault: false, row: "r1" };

// The core as the page sees it: every call recorded, and answers the test sets.
class FakeCore {
  calls: [string, unknown][] = [];
  answers: Record<string, () => Promise<unknown>> = {};
  invoke = (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.calls.push([command, args]);
    const answer = this.answers[command];
    return answer ? answer() : Promise.resolve(null);
  };
  named(command: string) {
    return this.calls.filter(([c]) => c === command);
  }
}

// The page's fonts settle when the test says.
class Fonts {
  queue: (() => void)[] = [];
  schedule = (callback: () => void) => {
    this.queue.push(callback);
  };
  flush() {
    while (this.queue.length) this.queue.shift()!();
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const el = (id: string) => document.getElementById(id) as HTMLElement;
const button = (id: string) => document.getElementById(id) as HTMLButtonElement;

describe("the recovery page", () => {
  let core: FakeCore;
  let fonts: Fonts;
  let page: FailurePage;

  beforeEach(() => {
    document.body.innerHTML = body;
    core = new FakeCore();
    fonts = new Fonts();
    page = new FailurePage(document, core.invoke, fonts.schedule);
  });

  it("paints a card as text, shows it and puts the focus on Copy", () => {
    page.paint({ ...card, headline: "<b>Typing failed</b>", detail: "<i>the facility's words</i>", fault: true });
    expect(el("headline").textContent).toBe("<b>Typing failed</b>");
    expect(el("headline").children.length).toBe(0);
    expect(el("detail").textContent).toBe("<i>the facility's words</i>");
    expect(el("card").dataset.fault).toBe("true");
    expect(el("card").hidden).toBe(false);
    expect(document.activeElement).toBe(button("copy"));

    page.paint(null);
    expect(el("card").hasAttribute("data-fault")).toBe(false);
    expect(el("card").hidden).toBe(true);
    button("copy").click();
    expect(core.named("copy_notice_text")).toEqual([]);
  });

  it.each([
    ["a rejection sentence", () => Promise.reject("Those words are no longer in History."), "Those words are no longer in History."],
    ["a rejection that is not text", () => Promise.reject({ code: 5 }), COPY_FAILED_TEXT],
  ])("a failed copy with %s says so and gives the buttons back", async (_name, answer, said) => {
    core.answers.copy_notice_text = answer;
    page.paint(card);
    button("copy").click();
    expect(core.named("copy_notice_text")).toEqual([["copy_notice_text", { row: "r1" }]]);
    expect(button("copy").disabled && button("show").disabled).toBe(true);
    await settle();
    expect(button("copy").disabled || button("show").disabled).toBe(false);
    expect(el("say").hidden).toBe(false);
    expect(el("say").textContent).toBe(said);
  });

  it("a copy that succeeds leaves the buttons down until the core hides the window", async () => {
    page.paint(card);
    button("copy").click();
    await settle();
    expect(button("copy").disabled).toBe(true);
    expect(el("say").hidden).toBe(true);
  });

  it("a failed Show says it could not open History", async () => {
    core.answers.show_notice_row = () => Promise.reject("no");
    page.paint(card);
    button("show").click();
    expect(core.named("show_notice_row")).toEqual([["show_notice_row", { row: "r1" }]]);
    await settle();
    expect(el("say").textContent).toBe(SHOW_FAILED_TEXT);
    expect(button("show").disabled).toBe(false);
  });

  it("a new card clears the failure line", async () => {
    core.answers.show_notice_row = () => Promise.reject("no");
    page.paint(card);
    button("show").click();
    await settle();
    page.paint({ ...card, row: "r2" });
    expect(el("say").hidden).toBe(true);
    expect(el("say").textContent).toBe("");
  });

  it.each([["Escape", 1], ["Enter", 0], ["Esc", 0]])("the %s key sends the dismiss %i times", (key, times) => {
    page.paint(card);
    document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(core.named("dismiss_failure_window").length).toBe(times);
  });

  it("the cross dismisses, and a refused dismiss is ignored", async () => {
    core.answers.dismiss_failure_window = () => Promise.reject("gone");
    button("dismiss").click();
    await settle();
    expect(core.named("dismiss_failure_window").length).toBe(1);
    expect(el("say").hidden).toBe(true);
  });

  // The window is not mapped before this report, and an unmapped window
  // draws no frames: the report waits for the fonts, never for a frame.
  it("the height goes to the core with the card's row once the fonts are in, measured with the card's height released", () => {
    const measuring: boolean[] = [];
    const c = el("card");
    let natural = 120;
    Object.defineProperty(c, "scrollHeight", {
      get: () => {
        measuring.push(c.hasAttribute("data-measure-natural"));
        return natural;
      },
    });
    Object.defineProperty(c, "offsetHeight", { get: () => natural + 2 });
    Object.defineProperty(c, "clientHeight", { get: () => natural });
    page.paint(card);
    expect(core.named("resize_failure_window")).toEqual([]);
    // The words take another line in the face that has just loaded.
    natural = 131;
    fonts.flush();
    expect(core.named("resize_failure_window")).toEqual([["resize_failure_window", { height: 133, row: "r1" }]]);
    expect(measuring).toEqual([true, true]);
    expect(c.hasAttribute("data-measure-natural")).toBe(false);
  });

  it("a card with no height sends no report", () => {
    page.paint(card);
    fonts.flush();
    expect(core.named("resize_failure_window")).toEqual([]);
  });

  it("fontsSettled waits for the document's fonts, and runs at once where there are none", async () => {
    let loaded!: () => void;
    const doc = { fonts: { ready: new Promise<void>((r) => (loaded = r)) } } as unknown as Document;
    const ran: string[] = [];
    fontsSettled(doc)(() => ran.push("with fonts"));
    fontsSettled({} as Document)(() => ran.push("without"));
    expect(ran).toEqual(["without"]);
    loaded();
    await settle();
    expect(ran).toEqual(["without", "with fonts"]);
  });
});

describe("the recovery page's parts", () => {
  it.each([
    [{ scrollHeight: 120, offsetHeight: 122, clientHeight: 120 }, 122],
    [{ scrollHeight: 300, offsetHeight: 88, clientHeight: 86 }, 302],
    [{ scrollHeight: 90, offsetHeight: 80, clientHeight: 90 }, 90],
    [{ scrollHeight: 0, offsetHeight: 0, clientHeight: 0 }, 0],
  ])("windowHeightFor(%o) is %i", (card, height) => {
    expect(windowHeightFor(card)).toBe(height);
  });

  it.each([
    [null, null],
    ["text", null],
    [{ headline: "h", fault: false }, null],
    [{ headline: "h", detail: 3, fault: true, row: "r" }, { headline: "h", detail: null, fault: true, row: "r" }],
    [{ headline: "h", detail: "d", fault: false, row: "r" }, { headline: "h", detail: "d", fault: false, row: "r" }],
  ])("asCard(%o)", (value, expected) => {
    expect(asCard(value)).toEqual(expected);
  });

  it("on load the page asks for the card and paints it", async () => {
    document.body.innerHTML = body;
    const core = new FakeCore();
    core.answers.get_failure_card = () => Promise.resolve(card);
    startFailurePage(document, core.invoke, () => {});
    await settle();
    expect(el("headline").textContent).toBe(card.headline);
    expect(el("card").dataset.fault).toBe("false");
  });
});
