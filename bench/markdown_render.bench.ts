// The notes Preview's renderer on headings with a long blank run, at two
// sizes four times apart: its time should grow about four times, not sixteen.
// Run with `vitest bench --run --root bench` (scripts/bench does).
import { bench, describe } from "vitest";

import { renderMarkdown } from "../src/ts/markdown-render";

const note = (blanks: number) => Array.from({ length: 10 }, () => `# T${" ".repeat(blanks)}x`).join("\n");

describe("heading with a long blank run, ten lines", () => {
  for (const blanks of [4_000, 16_000]) {
    const text = note(blanks);
    bench(`${blanks} blanks a line`, () => {
      renderMarkdown(text);
    });
  }
});

describe("a 200 KB dictated note", () => {
  const sentence = "Send the quarterly numbers to Priya before the Thursday review and copy the finance team. ";
  const lines: string[] = [];
  for (let i = 0; lines.join("\n").length < 190_000; i++) {
    lines.push(i % 12 === 0 ? `## Part ${i} ##` : i % 5 === 0 ? `- ${sentence}` : sentence.repeat(6));
  }
  const text = lines.join("\n");
  bench("render", () => {
    renderMarkdown(text);
  });
});
