import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = fileURLToPath(new URL(".", import.meta.url));
const pages = resolve(here, "pages");

// The five windows' pages, and the payment frame page. Everything the shell serves is a file of dist:
// relative addresses (the shell's asset protocol and the test server both
// serve the folder at their root), hashed names under assets/, no source
// maps, and no script inside the built markup, so the page policy can allow
// scripts from the page's own origin only.
export default defineConfig({
  root: pages,
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: true,
    sourcemap: false,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(pages, "index.html"),
        tray: resolve(pages, "tray.html"),
        card: resolve(pages, "card.html"),
        ring: resolve(pages, "ring.html"),
        aura: resolve(pages, "aura.html"),
        pay: resolve(pages, "pay.html"),
      },
    },
  },
});
