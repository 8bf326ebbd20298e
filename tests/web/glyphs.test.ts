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

describe("the web UI's glyphs", () => {
  it("no page, style sheet or script draws an emoji", () => {
    const offenders = sources(WEB).flatMap((path) =>
      readFileSync(path, "utf8")
        .split("\n")
        .flatMap((line, i) => (EMOJI.test(line) ? [`${relative(WEB, path)}:${i + 1}`] : [])),
    );
    expect(offenders).toEqual([]);
  });
});
