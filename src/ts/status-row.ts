// The sidebar's status row: the dictation state, and "Finishing…" while the
// machine is idle but a dictation's text is still being transcribed or typed
// (a Live session, or a long Polished one handed over in parts), so the row
// never says "Idle" while words are still on their way.
import {
  CMD_GET_DELIVERY_ACTIVITY,
  EV_DELIVERY_ACTIVITY,
  EV_INJECT_ERROR,
  EV_STATE,
  commands,
  listen,
  type InjectErrorPayload,
  type StatePayload,
} from "./ipc.js";

export const INJECT_ERROR_HOLD_MS = 4000;

const STATES: Record<string, string> = {
  idle: "Idle",
  listening: "Listening…",
  thinking: "Transcribing…",
  typing: "Typing…",
};
export const FINISHING_TEXT = "Finishing…";

export interface DeliveryActivity {
  active: boolean;
  session_id: number;
}

export function isDeliveryActivity(value: unknown): value is DeliveryActivity {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.active === "boolean" && typeof v.session_id === "number";
}

// What the row shows for a state and the newest activity read; the dot takes
// the busy look of transcribing while the row says "Finishing…".
export function statusView(state: string, activity: DeliveryActivity | null): { dot: string; text: string } {
  const known = state in STATES ? state : "idle";
  if (known === "idle" && activity?.active) return { dot: "thinking", text: FINISHING_TEXT };
  return { dot: known, text: STATES[known] };
}

export function initStatusRow(): void {
  let last = "idle";
  let activity: DeliveryActivity | null = null;
  let asked = 0;
  let holding = false;
  let holdTimer: ReturnType<typeof setTimeout> | undefined;
  const show = () => {
    if (holding) return;
    const view = statusView(last, activity);
    const dot = document.getElementById("status-dot");
    const text = document.getElementById("status-text");
    if (dot) dot.dataset.state = view.dot;
    if (text) text.textContent = view.text;
  };
  // The event only says "read again"; the newest read wins over slower older ones.
  const readActivity = () => {
    const invoke = commands();
    if (!invoke) return;
    const ticket = ++asked;
    invoke(CMD_GET_DELIVERY_ACTIVITY)
      .then((answer) => {
        if (ticket !== asked || !isDeliveryActivity(answer)) return;
        activity = answer;
        show();
      })
      .catch(() => console.error("[main] get_delivery_activity was refused"));
  };
  show();
  listen<StatePayload>(EV_STATE, (payload) => {
    if (!payload || typeof payload.state !== "string") return;
    last = payload.state;
    show();
  });
  listen(EV_DELIVERY_ACTIVITY, readActivity);
  readActivity();
  listen<InjectErrorPayload>(EV_INJECT_ERROR, (payload) => {
    console.error("[inject-error] a dictation could not be typed");
    const dot = document.getElementById("status-dot");
    const text = document.getElementById("status-text");
    if (dot) dot.dataset.state = "error";
    if (text) text.textContent = "Inject failed: " + (payload && typeof payload.error === "string" ? payload.error : "(unknown error)");
    holding = true;
    if (holdTimer !== undefined) clearTimeout(holdTimer);
    holdTimer = setTimeout(() => {
      holding = false;
      holdTimer = undefined;
      show();
    }, INJECT_ERROR_HOLD_MS);
  });
}
