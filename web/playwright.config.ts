import { defineConfig } from "@playwright/test";
import { chromiumArgs, chromiumPath } from "../tests/peers/chromium.mjs";
import { kFilesHost, kPagesHost } from "./tests/harness/server";

// Debian's Chromium, never a downloaded browser. The page tests run against
// the built pages and the kit gallery on a loopback server; the `shell`
// project opens the program's own windows; the `bench` project holds the
// frame benchmarks (scripts/web.sh bench only).
export default defineConfig({
  testDir: "tests",
  outputDir: "test-results/runs",
  fullyParallel: true,
  workers: 2,
  forbidOnly: true,
  retries: 0,
  reporter: [["list"]],
  timeout: 15_000,
  expect: { timeout: 3_000 },
  globalSetup: "./tests/harness/global-setup.ts",
  use: {
    headless: true,
    launchOptions: { executablePath: chromiumPath, args: [...chromiumArgs({ hosts: { [kPagesHost]: "127.0.0.1", [kFilesHost]: "127.0.0.1" } }),
      // The browser's own locale, where the harness's override on a page does not reach (frames in processes of
      // their own, workers): the one Playwright's default sets.
      "--lang=en-US", "--accept-lang=en-US",
      // The workers start after the global set-up, so the page server's origin is known here: it counts as a
      // secure context, as the shell's own pages do (the clipboard needs one).
      ...(process.env.WEB_PAGES_ORIGIN ? [`--unsafely-treat-insecure-origin-as-secure=${process.env.WEB_PAGES_ORIGIN}`] : [])] },
    serviceWorkers: "block",
    actionTimeout: 3_000,
    navigationTimeout: 5_000,
  },
  projects: [
    // One browser context and page per worker, reset between tests by the harness (tests/harness/reused_page.ts):
    // a test's first paint then runs in a warm renderer, its scripts compiled from the kept cache.
    { name: "pages", testDir: "tests/pages" },
    // The program's windows are at 127.0.0.1 itself, which the switches
    // otherwise leave unresolved ("localhost" too, for a redirect from
    // another host name to another port of 127.0.0.1). The program is the sanitizer build: a
    // test's limit is wider, so 2 loaded cores still finish it. Its tests share the worker's program
    // already; they reuse the worker's browser context and page as the pages project does.
    { name: "shell", testDir: "tests/shell", timeout: 60_000,
      use: { reuseContext: true, launchOptions: { executablePath: chromiumPath, args: chromiumArgs({ hosts: { "127.0.0.1": "127.0.0.1", localhost: "127.0.0.1" } }) } } },
    { name: "bench", testDir: "tests/bench" },
  ],
});
