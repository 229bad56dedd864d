import { defineConfig } from "vitest/config";

// Unit tests and benchmarks of the modules that need no page: they run in Node.
export default defineConfig({
  test: {
    include: ["{bridge,card,kit,main,overlays,tray}/**/tests/**/*.test.{ts,tsx}", "tests/service/**/*.test.ts"],
    environment: "node",
    benchmark: { include: ["{bridge,card,kit,main,overlays,tray}/**/tests/**/*.bench.ts"] },
  },
});
