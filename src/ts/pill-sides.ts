// Which way the resting pill unfolds and on which side the live caption
// hangs, from where its window sits on its monitor. Everything in physical
// pixels; the metrics are the style sheet's CSS-pixel numbers.

export interface PillMetrics {
  anchorX: number;
  anchorY: number;
  collapsedWidth: number;
  captionHeadroom: number;
}

export const DEFAULT_METRICS: PillMetrics = { anchorX: 289, anchorY: 78, collapsedWidth: 42, captionHeadroom: 60 };

export interface Point {
  x: number;
  y: number;
}
export interface Rect extends Point {
  width: number;
  height: number;
}

export type GrowSide = "right" | "left";
export type CaptionSide = "above" | "below";

export function pillSides(
  win: Point,
  scale: number,
  monitor: Rect,
  metrics: PillMetrics = DEFAULT_METRICS,
): { grow: GrowSide; caption: CaptionSide } {
  const anchor = metrics.anchorX * scale;
  const capsuleLeft = win.x + anchor;
  const capsuleRight = capsuleLeft + metrics.collapsedWidth * scale;
  const fitsRight = capsuleRight + anchor <= monitor.x + monitor.width;
  const fitsLeft = capsuleLeft - anchor >= monitor.x;
  // A monitor too narrow for either side keeps the default.
  const grow: GrowSide = !fitsRight && fitsLeft ? "left" : "right";
  const capsuleTop = win.y + metrics.anchorY * scale;
  const roomAbove = capsuleTop - monitor.y;
  const caption: CaptionSide = roomAbove < metrics.captionHeadroom * scale ? "below" : "above";
  return { grow, caption };
}
