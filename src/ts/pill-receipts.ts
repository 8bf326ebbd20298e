// The overlay page as far as it goes yet: it introduces itself to the core,
// acknowledges every snapshot it keeps (so the core may show the window),
// reports where it draws, and draws the collapsed capsule.
import { CMD_PILL_RENDERED, CMD_SET_PILL_HIT_RECT, CMD_SYNC_PILL, EV_PILL, commands, listen } from "./ipc.js";

interface Receipted {
  revision: number;
}

function isSnapshot(value: unknown): value is Receipted {
  return typeof value === "object" && value !== null && typeof (value as Receipted).revision === "number";
}

const rendererId =
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `pill-${Date.now()}-${Math.random()}`;
let highest = -1;

function keep(snapshot: unknown): void {
  const invoke = commands();
  if (!invoke || !isSnapshot(snapshot) || snapshot.revision < highest) return;
  highest = snapshot.revision;
  document.body.dataset.revision = String(highest);
  invoke(CMD_PILL_RENDERED, { rendererId, revision: snapshot.revision }).catch(() => {});
}

function report(): void {
  const invoke = commands();
  const capsule = document.getElementById("capsule");
  if (!invoke || !capsule) return;
  const box = capsule.getBoundingClientRect();
  invoke(CMD_SET_PILL_HIT_RECT, {
    rendererId,
    rects: [{ x: box.left, y: box.top, width: box.width, height: box.height }],
  }).catch(() => {});
}

listen<unknown>(EV_PILL, keep);
const invoke = commands();
if (invoke) {
  invoke(CMD_SYNC_PILL, { rendererId })
    .then((snapshot) => {
      keep(snapshot);
      report();
    })
    .catch(() => {});
}
