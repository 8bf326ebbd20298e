// Which optional features this build carries. Only a literal true counts:
// a refusal, an odd answer or no answer yet all mean "not in this build".
import { CMD_GET_BUILD_FEATURES, type Invoke } from "./ipc.js";

let aiRun = false;

export async function loadBuildFeatures(invoke: Invoke): Promise<boolean> {
  try {
    const answer = await invoke(CMD_GET_BUILD_FEATURES);
    aiRun = typeof answer === "object" && answer !== null && (answer as { ai_run?: unknown }).ai_run === true;
  } catch {
    aiRun = false;
  }
  return aiRun;
}

export function aiRunInBuild(): boolean {
  return aiRun;
}

// Markup for the feature ships hidden, so nothing flashes before this runs.
export function applyBuildFeatures(root: ParentNode = document): void {
  root.querySelectorAll<HTMLElement>("[data-ai-run]").forEach((el) => {
    el.hidden = !aiRun;
  });
  root.querySelectorAll<HTMLElement>("[data-no-ai-run]").forEach((el) => {
    el.hidden = aiRun;
  });
}
