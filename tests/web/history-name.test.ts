import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { describe, expect, it } from "vitest";

import { NAME_MAX, capName } from "../../src/ts/history-name";

// The core's name cleaning reads the same cases (core/tests/history/names_test.cpp).
const cases = JSON.parse(
  readFileSync(join(dirname(__filename), "../../core/tests/history/fixtures/name_cuts.json"), "utf8"),
) as { why: string; in: string; cut: string }[];

describe("capName cuts where the core cuts", () => {
  it("for every shared case", () => {
    expect(cases.length).toBeGreaterThan(100);
    for (const c of cases) expect(capName(c.in), c.why).toBe(c.cut);
  });

  it("never returns more than NAME_MAX characters, and cutting twice changes nothing", () => {
    for (const c of cases) {
      const once = capName(c.in);
      expect(Array.from(once).length).toBeLessThanOrEqual(NAME_MAX);
      expect(capName(once)).toBe(once);
    }
  });
});
