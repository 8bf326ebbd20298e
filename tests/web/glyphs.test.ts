// Icons are drawn (SVG), never emoji: a stock Debian font set has no colour
// emoji face, and such characters come out as empty boxes.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const WEB = resolve(__dirname, "../../src");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return name === "dist" || name === "fonts" ? [] : sources(path);
    return /\.(html|css|ts|js)$/.test(name) ? [path] : [];
  });
}

// Pictographs beyond the basic plane, and the selector that asks for an
// emoji's coloured form.
const EMOJI = /[\u{1F000}-\u{1FAFF}\u{FE0F}]/u;

// What the bundled faces (Latin, Devanagari) and the stock DejaVu faces draw:
// Latin, Greek, Cyrillic, Arabic, punctuation, arrows, mathematical and
// technical signs, geometric shapes, and the check and cross marks. Anything
// else (dingbats such as a sparkle, Telugu, Tamil, CJK …) shows as a box on a
// stock desktop.
const DRAWN: [number, number][] = [
  [0x00a0, 0x024f],
  [0x0370, 0x03ff],
  [0x0400, 0x04ff],
  [0x0600, 0x06ff],
  [0x0900, 0x097f],
  [0x2000, 0x206f],
  [0x2190, 0x23ff],
  [0x25a0, 0x25ff],
  [0x2713, 0x2713],
  [0x2715, 0x2715],
];
const drawn = (cp: number) => cp < 0x80 || DRAWN.some(([from, to]) => cp >= from && cp <= to);

function offending(test: (line: string) => boolean): string[] {
  return sources(WEB).flatMap((path) =>
    readFileSync(path, "utf8")
      .split("\n")
      .flatMap((line, i) => (test(line) ? [`${relative(WEB, path)}:${i + 1}`] : [])),
  );
}

describe("the web UI's glyphs", () => {
  it("no page, style sheet or script draws an emoji", () => {
    expect(offending((line) => EMOJI.test(line))).toEqual([]);
  });

  it("every character the pages write is one a stock font set draws", () => {
    const undrawn = offending((line) => Array.from(line).some((ch) => !drawn(ch.codePointAt(0)!)));
    expect(undrawn).toEqual([]);
  });
});
