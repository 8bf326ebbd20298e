// The shareable statistics card: drawn on a canvas on this device, saved
// through the core's save dialog or copied as an image. Nothing is posted.
import { CMD_COPY_STATS_CARD_IMAGE, CMD_SAVE_STATS_CARD, commands, type Invoke } from "./ipc.js";
import {
  CARD_H,
  CARD_W,
  EXPORT_SCALE,
  cardHeadline,
  cardPace,
  groupInt,
  type StatsReport,
} from "./stats-view.js";
import { realTimers, type Timers } from "./timers.js";

// Branding drawn on the card.
export const BRAND_MARK = "ज़ि";
export const BRAND_MARK_FACE = '"Noto Serif Devanagari", serif';
export const PRODUCT_NAME = "ZidiVar";
export const WEB_ADDRESS = "zidivar.app";
export const SOCIAL_ADDRESSES = ["x.com/zidivar", "bsky.app/zidivar", "instagram.com/zidivar"];
export const ICON_FILE = "icon.png";

const MARGIN = 80;
const FONT_WAIT_MS = 600;
const SAVE_RESTORE_MS = 1800;
const NOTE_RESTORE_MS = 1600;
const WHITE = "#FEF9F4";
const MUTED = "rgba(254, 249, 244, 0.72)";
const SAFFRON = "#E8650A";

// Only what the drawing uses of a 2D context, so a test can record it.
export type CardContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "setTransform"
  | "fillRect"
  | "fillText"
  | "measureText"
  | "createLinearGradient"
  | "createRadialGradient"
  | "beginPath"
  | "roundRect"
  | "clip"
  | "stroke"
  | "drawImage"
> & {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
};

// Draws the card in its 1200 by 630 logical units at `scale` pixels per unit.
export function drawCard(
  ctx: CardContext,
  report: StatsReport,
  icon: CanvasImageSource | null,
  scale: number,
  locale?: string,
): void {
  ctx.save();
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.textAlign = "left";
  ctx.textBaseline = "alphabetic";

  ctx.fillStyle = "#0E0B1A";
  ctx.fillRect(0, 0, CARD_W, CARD_H);
  const glow = ctx.createRadialGradient(CARD_W, 0, 0, CARD_W, 0, 1080);
  glow.addColorStop(0, "rgba(232, 101, 10, 0.42)");
  glow.addColorStop(1, "rgba(232, 101, 10, 0)");
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, CARD_W, CARD_H);

  let x = MARGIN;
  if (icon) {
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(80, 68, 64, 64, 15);
    ctx.clip();
    ctx.drawImage(icon, 80, 68, 64, 64);
    ctx.restore();
    ctx.beginPath();
    ctx.roundRect(80, 68, 64, 64, 15);
    ctx.strokeStyle = "rgba(255, 255, 255, 0.12)";
    ctx.lineWidth = 1;
    ctx.stroke();
    x = 170;
  }
  ctx.fillStyle = WHITE;
  ctx.font = `600 44px ${BRAND_MARK_FACE}`;
  ctx.fillText(BRAND_MARK, x, 108);
  ctx.font = '700 30px "Sora", sans-serif';
  ctx.fillText(PRODUCT_NAME, x + 110, 104);

  const headline = cardHeadline(report, locale);
  const hero = ctx.createLinearGradient(80, 0, 780, 0);
  hero.addColorStop(0, SAFFRON);
  hero.addColorStop(1, "#F5A623");
  ctx.fillStyle = hero;
  ctx.font = '700 150px "Sora", sans-serif';
  ctx.fillText(headline.figure, 76, 330);
  ctx.fillStyle = WHITE;
  ctx.font = '500 40px "DM Sans", sans-serif';
  ctx.fillText(headline.words, 80, 390);

  const figures: [string, string][] = [
    [groupInt(report.total_words, locale), "words"],
    [groupInt(report.total_sessions, locale), "sessions"],
    [cardPace(report), "speaking pace"],
  ];
  let fx = MARGIN;
  for (const [value, label] of figures) {
    ctx.fillStyle = WHITE;
    ctx.font = '700 38px "Sora", sans-serif';
    ctx.fillText(value, fx, 470);
    const valueWidth = ctx.measureText(value).width;
    ctx.fillStyle = MUTED;
    ctx.font = '400 22px "DM Sans", sans-serif';
    ctx.fillText(label, fx, 500);
    const labelWidth = Math.max(120, ctx.measureText(label).width);
    fx += Math.max(valueWidth, labelWidth) + 70;
  }

  ctx.fillStyle = MUTED;
  ctx.font = '400 24px "DM Sans", sans-serif';
  ctx.fillText("Voice typing that never leaves my machine.", 80, 556);
  ctx.textAlign = "right";
  ctx.fillStyle = SAFFRON;
  ctx.font = '500 24px "DM Sans", sans-serif';
  ctx.fillText(WEB_ADDRESS, 1120, 538);
  ctx.fillStyle = MUTED;
  ctx.font = '400 19px "DM Sans", sans-serif';
  ctx.fillText(SOCIAL_ADDRESSES.join("  ·  "), 1120, 568);
  ctx.restore();
}

// What the card needs of its surroundings; tests hand in their own.
export interface ShareCardDeps {
  doc: Document;
  invoke: Invoke | undefined;
  timers: Timers;
  loadIcon: () => Promise<CanvasImageSource | null>;
  waitForFonts: () => Promise<void>;
  // Puts the picture (its Base64 text) on the clipboard as "image/png".
  copyPng: ((pngBase64: string) => Promise<void>) | null;
  locale?: string;
}

function defaultDeps(): ShareCardDeps {
  const invoke = commands();
  return {
    doc: document,
    invoke,
    timers: realTimers,
    loadIcon: () =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = () => resolve(null);
        img.src = ICON_FILE;
      }),
    waitForFonts: async () => {
      const fonts = document.fonts;
      if (!fonts || typeof fonts.load !== "function") return;
      const loads = Promise.all([
        fonts.load('700 150px "Sora"'),
        fonts.load('500 40px "DM Sans"'),
        fonts.load(`600 44px ${BRAND_MARK_FACE}`, BRAND_MARK),
      ]);
      await Promise.race([loads, new Promise((r) => setTimeout(r, FONT_WAIT_MS))]);
    },
    // The web view's own clipboard takes no pictures here: the core's clipboard owner serves it.
    copyPng: invoke ? (pngBase64) => invoke(CMD_COPY_STATS_CARD_IMAGE, { pngBase64 }).then(() => undefined) : null,
  };
}

let openCard: { close: () => void } | null = null;
let opening = 0;

export function closeShareCard(): void {
  openCard?.close();
}

// The Base64 part of a PNG data address.
export function pngBase64Of(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? "" : dataUrl.slice(comma + 1);
}

// Opens the card over the page for this report; an open card is closed first.
export async function openShareCard(report: StatsReport, given: Partial<ShareCardDeps> = {}): Promise<void> {
  const deps = { ...defaultDeps(), ...given };
  const { doc, timers } = deps;
  closeShareCard();
  const ticket = ++opening;
  try {
    await deps.waitForFonts();
  } catch {
    // Fallback faces draw the card just as well.
  }
  const icon = await deps.loadIcon().catch(() => null);
  // A second press while the fonts loaded opens its own card; this one gives way.
  if (ticket !== opening) return;

  const exported = doc.createElement("canvas");
  exported.width = CARD_W * EXPORT_SCALE;
  exported.height = CARD_H * EXPORT_SCALE;
  const exportCtx = exported.getContext("2d");
  if (exportCtx) drawCard(exportCtx, report, icon, EXPORT_SCALE, deps.locale);

  const overlay = doc.createElement("div");
  overlay.className = "share-overlay";
  const modal = doc.createElement("div");
  modal.className = "share-modal";
  modal.setAttribute("role", "dialog");
  modal.setAttribute("aria-modal", "true");
  modal.setAttribute("aria-labelledby", "share-title");
  const title = doc.createElement("h2");
  title.id = "share-title";
  title.textContent = "Share your ZidiVar stats";
  const line = doc.createElement("p");
  line.className = "hint";
  line.textContent =
    "A picture of your numbers — generated here, on your device. Nothing is posted; share it wherever you like.";
  const preview = doc.createElement("canvas");
  preview.className = "share-preview";
  preview.setAttribute("role", "img");
  preview.setAttribute("aria-label", "Preview of your stats card");
  const buttons = doc.createElement("div");
  buttons.className = "share-actions";
  const button = (label: string, cls: string) => {
    const b = doc.createElement("button");
    b.type = "button";
    b.className = `btn ${cls}`;
    b.textContent = label;
    buttons.append(b);
    return b;
  };
  const save = button("Save PNG", "btn-primary");
  const copy = button("Copy image", "btn-secondary");
  const close = button("Close", "btn-ghost");
  modal.append(title, line, preview, buttons);
  overlay.append(modal);

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      shut();
    }
  };
  const shut = () => {
    overlay.remove();
    // The export alone holds a 2400 by 1260 bitmap: it is given back now, not
    // whenever the page's garbage is next collected.
    for (const canvas of [exported, preview]) {
      canvas.width = 0;
      canvas.height = 0;
    }
    doc.removeEventListener("keydown", onKey, true);
    if (openCard === handle) openCard = null;
  };
  const handle = { close: shut };
  openCard = handle;
  doc.addEventListener("keydown", onKey, true);
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) shut();
  });
  close.addEventListener("click", shut);

  save.addEventListener("click", () => {
    if (save.disabled) return;
    const restore = (ms: number) =>
      timers.setTimeout(() => {
        save.disabled = false;
        save.textContent = "Save PNG";
      }, ms);
    save.disabled = true;
    if (!deps.invoke) {
      save.textContent = "Unavailable";
      restore(NOTE_RESTORE_MS);
      return;
    }
    deps
      .invoke(CMD_SAVE_STATS_CARD, { pngBase64: pngBase64Of(exported.toDataURL("image/png")) })
      .then((path) => {
        if (typeof path === "string") {
          save.textContent = "Saved ✓";
          console.info("[share-card] stats card saved");
        } else {
          save.textContent = "Save PNG";
        }
      })
      .catch(() => {
        save.textContent = "Save failed";
        console.error("[share-card] save_stats_card was refused");
      })
      .finally(() => restore(SAVE_RESTORE_MS));
  });

  copy.addEventListener("click", () => {
    const said = (label: string) => {
      copy.textContent = label;
      timers.setTimeout(() => (copy.textContent = "Copy image"), NOTE_RESTORE_MS);
    };
    const write = deps.copyPng;
    if (!write) return said("Save instead");
    const pngBase64 = pngBase64Of(exported.toDataURL("image/png"));
    if (!pngBase64) return said("Save instead");
    write(pngBase64)
      .then(() => said("Copied!"))
      .catch(() => said("Save instead"));
  });

  doc.body.append(overlay);
  // The preview at the screen's own pixel scale, so the web view never scales it down.
  const drawPreview = () => {
    const shown = preview.getBoundingClientRect().width || preview.clientWidth || CARD_W / 2;
    const scale = (shown / CARD_W) * (doc.defaultView?.devicePixelRatio || 1);
    preview.width = Math.round(CARD_W * scale);
    preview.height = Math.round(CARD_H * scale);
    const ctx = preview.getContext("2d");
    if (ctx) drawCard(ctx, report, icon, scale, deps.locale);
  };
  drawPreview();
  doc.defaultView?.requestAnimationFrame?.(drawPreview);
  save.focus();
}
