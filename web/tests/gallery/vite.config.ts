import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The kit gallery and the bridge's test page: built for the page tests only,
// beside the gallery, never into web/dist. The main window's page, which almost
// every page test opens, is a build of its own (mode "window", after the
// others, into the same folder): shared with the other pages its code would be
// split into some twenty chunks, each one more request at every start.
const here = fileURLToPath(new URL(".", import.meta.url));
const pages = (names: string[]): Record<string, string> =>
  Object.fromEntries(names.map((name) => [name, resolve(here, `${name}.html`)]));

export default defineConfig(({ mode }) => ({
  root: here,
  base: "./",
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: mode !== "window",
    sourcemap: false,
    rollupOptions: {
      input: mode === "window" ? pages(["window"]) : pages(["index", "bridge", "service", "attach", "conversation",
        "replies", "chat_bench", "screens", "payment", "sections"]),
    },
  },
}));
