import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts"],
    // Whole-window tests build the real main window in jsdom; a small, busy
    // machine needs longer than the default to do it.
    testTimeout: 30000,
  },
});
