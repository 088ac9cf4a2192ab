import { configDefaults, defineConfig } from "vitest/config";

// The relay cluster tests (an engine and three relays per file) run on their own, from the CTest
// entry relay_cluster, which sets ZESTREL_CLUSTER_TESTS=1; the default run leaves them out.
const CLUSTER_TESTS = "../relay/tests/cluster/**/*.test.ts";
const clusterRun = process.env.ZESTREL_CLUSTER_TESTS === "1";
// The phone's whole-talk tests time locks against the relay's graces; they run after the rest, on
// their own (ZESTREL_TALK_TESTS=1, from npm test), so that other browser tests do not load the
// machine under them.
const TALK_TESTS = "../relay/phone/tests/talk-*.test.ts";
const talkRun = process.env.ZESTREL_TALK_TESTS === "1";

export default defineConfig({
  define: {
    __RELAY_WS_BASE__: JSON.stringify("ws://127.0.0.1:8787"),
    __PHONE_BASE_URL__: JSON.stringify("http://127.0.0.1:8787"),
  },
  test: {
    include: clusterRun
      ? [CLUSTER_TESTS]
      : talkRun
        ? [TALK_TESTS]
        : ["src/**/*.test.ts", "tests/**/*.test.ts", "../relay/phone/**/*.test.ts", "../relay/tests/**/*.test.ts"],
    exclude: clusterRun || talkRun ? configDefaults.exclude : [...configDefaults.exclude, CLUSTER_TESTS, TALK_TESTS],
    // Browser tests start Chromium; keep the two cores from being oversubscribed.
    fileParallelism: true,
    maxWorkers: 2,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
