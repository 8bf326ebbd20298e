import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import mainWindowGrants from "../../core/capabilities/default.json";
import { BUILD_UNKNOWN, CHANNEL_UNKNOWN, fillBuildId, fillUpdateChannel } from "../../src/ts/about-build";
import {
  SUMMARY_NOT_BUILT as SUMMARY_REFUSED,
  SUMMARY_NOT_COPIED,
  copySummary,
  summaryCopiedSentence as summaryCopied,
} from "../../src/ts/diag-summary";
import { SAVE_FAILED, savedSentence, setupReportProblem } from "../../src/ts/report-problem";

// The About page exactly as index.html ships it.
const indexHtml = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/index.html"), "utf8");
function loadAboutPage(): void {
  const shipped = new DOMParser().parseFromString(indexHtml, "text/html");
  document.body.replaceChildren(document.importNode(shipped.getElementById("about-page")!, true));
}

// A fake of the shell's command group: each command answers from the table,
// and every call is recorded.
type Answer = (args?: Record<string, unknown>) => Promise<unknown>;
let calls: Array<{ command: string; args?: Record<string, unknown> }>;
function fakeShell(answers: Record<string, Answer>): void {
  calls = [];
  window.__ZIDIVAR__ = {
    core: {
      invoke: (command, args) => {
        calls.push({ command, args });
        const answer = answers[command];
        return answer ? answer(args) : Promise.reject(`Command ${command} not found`);
      },
    },
  };
}
const answers = (value: unknown): Answer => async () => value;
const refuses = (refusal: unknown): Answer => async () => Promise.reject(refusal);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const el = (id: string) => document.getElementById(id) as HTMLElement;
const supportAddress = () => el("about-report").dataset.supportAddress!;

let consoleLines: string[];
beforeEach(() => {
  consoleLines = [];
  for (const level of ["error", "warn", "log", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args.join(" ")));
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__ZIDIVAR__;
});

describe("the Report a problem block's markup", () => {
  beforeEach(loadAboutPage);

  it("offers the three actions and a status line that is hidden and polite until it speaks", () => {
    expect(el("report-save").textContent).toBe("Save diagnostic file…");
    expect(el("report-copy").textContent).toBe("Copy short summary");
    expect(el("report-support-link").textContent).toBe("Open the support page");
    for (const id of ["report-save", "report-copy", "report-support-link"]) expect(el(id).classList).toContain("btn-secondary");
    expect(el("report-result").hidden).toBe(true);
    expect(el("report-result").getAttribute("aria-live")).toBe("polite");
    expect(el("report-result").textContent).toBe("");
  });

  it("points at the support page and the support address the main window may open", () => {
    const links = mainWindowGrants.links;
    expect(el("report-support-link").getAttribute("href")).toMatch(/\/support$/);
    expect(links).toContain(el("report-support-link").getAttribute("href"));
    expect(links).toContain(`mailto:${supportAddress()}`);
  });
});

describe("copying the short summary", () => {
  // A summary with a dash and a character outside the BMP: the count is the page's own (UTF-16).
  const summary = "ZidiVar diagnostic summary\n— 𝄞\n";

  it.each([
    ["the summary copied", answers(summary), answers(null), summaryCopied(summary.length), true],
    ["the summary refused", refuses("the data dir is /home/someone"), answers(null), SUMMARY_REFUSED, false],
    ["a summary that is not text", answers({ text: summary }), answers(null), SUMMARY_REFUSED, false],
    ["the clipboard refusing", answers(summary), refuses("clipboard owner gone"), SUMMARY_NOT_COPIED, true],
  ])("says the outcome: %s", async (_case, summaryAnswer, clipboardAnswer, said, copyTried) => {
    fakeShell({ get_diagnostic_summary: summaryAnswer, copy_to_clipboard: clipboardAnswer });
    const lines: string[] = [];
    await copySummary(window.__ZIDIVAR__!.core!.invoke, (text) => lines.push(text));
    expect(lines).toEqual([said]);
    const copies = calls.filter((c) => c.command === "copy_to_clipboard");
    expect(copies).toEqual(copyTried ? [{ command: "copy_to_clipboard", args: { text: summary } }] : []);
    expect(consoleLines).toEqual([]);
  });

  it("counts UTF-16 code units, as a form's limit does", () => {
    expect(summaryCopied("𝄞—".length)).toMatch(/^Copied — 3 characters, short enough to paste\./);
  });

  it("without the command bridge says it could not build the summary", async () => {
    const lines: string[] = [];
    await copySummary(undefined, (text) => lines.push(text));
    expect(lines).toEqual([SUMMARY_REFUSED]);
  });
});

describe("the block's buttons", () => {
  beforeEach(loadAboutPage);

  const path = "/home/someone/Documents/zidivar-diagnostic.log";

  it.each([
    ["a chosen path", answers(path), () => savedSentence(supportAddress())],
    ["a refusal sentence from the core", refuses("There is no diagnostic file yet: ZidiVar has had nothing to record on this machine."),
      () => "There is no diagnostic file yet: ZidiVar has had nothing to record on this machine."],
    ["a structured refusal", refuses({ code: "internal", message: "at /home/someone" }), () => SAVE_FAILED],
    ["an empty refusal", refuses(""), () => SAVE_FAILED],
    ["an unreadable answer", answers(42), () => SAVE_FAILED],
  ])("Save says the outcome of %s and never the path", async (_case, saveAnswer, said) => {
    fakeShell({ save_diagnostic_file: saveAnswer });
    setupReportProblem();
    el("report-save").click();
    await settle();
    expect(el("report-result").hidden).toBe(false);
    expect(el("report-result").textContent).toBe(said());
    expect(document.body.textContent).not.toContain("/home/someone");
    expect(consoleLines).toEqual([]);
  });

  it("a cancelled save dialog says nothing, and clears what an earlier press said", async () => {
    let answer: unknown = path;
    fakeShell({ save_diagnostic_file: async () => answer });
    setupReportProblem();
    el("report-save").click();
    await settle();
    expect(el("report-result").textContent).toBe(savedSentence(supportAddress()));
    answer = null;
    el("report-save").click();
    await settle();
    expect(el("report-result").textContent).toBe("");
    expect(consoleLines).toEqual([]);
  });

  it("a cancelled dialog on a first press leaves the status line hidden", async () => {
    fakeShell({ save_diagnostic_file: answers(null) });
    setupReportProblem();
    el("report-save").click();
    await settle();
    expect(el("report-result").hidden).toBe(true);
  });

  it("a press while the dialog is open opens no second dialog; the button works again once it is answered", async () => {
    let answerDialog: (value: unknown) => void = () => {};
    fakeShell({ save_diagnostic_file: () => new Promise((resolve) => (answerDialog = resolve)) });
    setupReportProblem();
    el("report-save").click();
    el("report-save").click();
    expect(calls.map((c) => c.command)).toEqual(["save_diagnostic_file"]);
    expect((el("report-save") as HTMLButtonElement).disabled).toBe(true);
    answerDialog(null);
    await settle();
    expect((el("report-save") as HTMLButtonElement).disabled).toBe(false);
    el("report-save").click();
    expect(calls.map((c) => c.command)).toEqual(["save_diagnostic_file", "save_diagnostic_file"]);
  });

  it("Copy short summary puts the summary on the clipboard and says so in the same line", async () => {
    fakeShell({ get_diagnostic_summary: answers("summary text"), copy_to_clipboard: answers(null) });
    setupReportProblem();
    setupReportProblem(); // wired once, however often the set-up runs
    el("report-copy").click();
    await settle();
    expect(calls.map((c) => c.command)).toEqual(["get_diagnostic_summary", "copy_to_clipboard"]);
    expect(el("report-result").textContent).toBe(summaryCopied("summary text".length));
  });

  it("without the command bridge Save says it could not be saved", async () => {
    setupReportProblem();
    el("report-save").click();
    await settle();
    expect(el("report-result").textContent).toBe(SAVE_FAILED);
  });
});

describe("the About header's build and channel", () => {
  beforeEach(loadAboutPage);

  it.each([
    ["an answer", answers("build 4334bcc + local changes"), "build 4334bcc + local changes", []],
    ["an empty answer", answers(""), BUILD_UNKNOWN, []],
    ["an answer that is not text", answers(null), BUILD_UNKNOWN, []],
    ["a refusal", refuses("secret /home/x"), BUILD_UNKNOWN, ["[main] get_build_id was refused"]],
  ])("the build line after %s", async (_case, answer, shown, logged) => {
    fakeShell({ get_build_id: answer });
    await fillBuildId();
    expect(el("app-build").textContent).toBe(shown);
    expect(consoleLines).toEqual(logged);
  });

  it.each([
    ["stable", answers("stable"), true, ""],
    ["another channel", answers("beta"), false, "beta"],
    ["an empty answer", answers(""), false, CHANNEL_UNKNOWN],
    ["a refusal", refuses("Command get_update_channel not found"), false, CHANNEL_UNKNOWN],
  ])("the channel word for %s", async (_case, answer, hidden, shown) => {
    expect(el("app-channel").hidden).toBe(true); // ships hidden
    fakeShell({ get_update_channel: answer });
    await fillUpdateChannel();
    expect(el("app-channel").hidden).toBe(hidden);
    expect(el("app-channel").textContent).toBe(shown);
    expect(consoleLines.join("\n")).not.toContain("not found");
  });

  it("without the command bridge neither line guesses", async () => {
    await fillBuildId();
    await fillUpdateChannel();
    expect(el("app-build").textContent).toBe(BUILD_UNKNOWN);
    expect(el("app-channel").hidden).toBe(false);
    expect(el("app-channel").textContent).toBe(CHANNEL_UNKNOWN);
  });
});
