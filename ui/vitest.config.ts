import { defineConfig } from "vitest/config";

export default defineConfig({
  define: {
    __RELAY_WS_BASE__: JSON.stringify("ws://127.0.0.1:8787"),
    __PHONE_BASE_URL__: JSON.stringify("http://127.0.0.1:8787"),
  },
  test: {
    include: ["src/**/*.test.ts", "tests/**/*.test.ts", "../relay/phone/**/*.test.ts", "../relay/tests/**/*.test.ts"],
    // Browser tests start Chromium; keep the two cores from being oversubscribed.
    fileParallelism: true,
    maxWorkers: 2,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
