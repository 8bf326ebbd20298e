import { defineConfig } from "vitest/config";

// The tests' one deadline, stretched on slow machines by the factor the core's
// tests take too.
const scale = Number(process.env.ZIDIVAR_TEST_TIME_SCALE ?? "1");

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts"],
    // Whole-window tests build the real main window in jsdom and paint lists
    // of hundreds of rows; all files at once on a small, busy machine took one
    // of them past 30 s.
    testTimeout: 60000 * (Number.isFinite(scale) && scale > 0 ? scale : 1),
  },
});
