import { beforeEach, describe, expect, it } from "vitest";

import { aiRunInBuild, applyBuildFeatures, loadBuildFeatures } from "../../src/ts/build-features";

function page(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `
    <button id="run" data-ai-run hidden>Run with AI</button>
    <p id="plain" data-no-ai-run hidden>Copy with a prompt</p>
    <span id="label" data-ai-run-label>Prompts</span>`;
  return root;
}

describe("build features", () => {
  beforeEach(async () => {
    await loadBuildFeatures(async () => ({ ai_run: false }));
  });

  it.each([
    ["a literal true", async () => ({ ai_run: true }), true],
    ["false", async () => ({ ai_run: false }), false],
    ["a truthy string", async () => ({ ai_run: "true" }), false],
    ["another shape", async () => [true], false],
    ["null", async () => null, false],
    ["a refusal", async () => Promise.reject("nope"), false],
  ])("counts %s as the feature being %s", async (_name, invoke, expected) => {
    expect(await loadBuildFeatures(invoke)).toBe(expected);
    expect(aiRunInBuild()).toBe(expected);
  });

  it("a failed query looks exactly like a build without the feature", async () => {
    const refused = page();
    await loadBuildFeatures(async () => Promise.reject(new Error("gone")));
    applyBuildFeatures(refused);
    const without = page();
    await loadBuildFeatures(async () => ({ ai_run: false }));
    applyBuildFeatures(without);
    expect(refused.innerHTML).toBe(without.innerHTML);
    expect(refused.querySelector<HTMLElement>("#run")!.hidden).toBe(true);
    expect(refused.querySelector<HTMLElement>("#plain")!.hidden).toBe(false);
    expect(refused.querySelector("#label")!.textContent).toBe("Prompts");
  });

  it("asks the core by the command's name", async () => {
    const asked: string[] = [];
    await loadBuildFeatures(async (command) => {
      asked.push(command);
      return { ai_run: false };
    });
    expect(asked).toEqual(["get_build_features"]);
  });
});
