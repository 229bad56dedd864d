import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The kit gallery and the bridge's test page: built for the page tests only,
// beside the gallery, never into web/dist.
const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: here,
  base: "./",
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(here, "dist"),
    emptyOutDir: true,
    sourcemap: false,
    rollupOptions: {
      input: { index: resolve(here, "index.html"), bridge: resolve(here, "bridge.html"),
        service: resolve(here, "service.html"), window: resolve(here, "window.html"),
        attach: resolve(here, "attach.html"), conversation: resolve(here, "conversation.html"),
        replies: resolve(here, "replies.html"),
        chat_bench: resolve(here, "chat_bench.html"),
        screens: resolve(here, "screens.html"),
        payment: resolve(here, "payment.html"),
        sections: resolve(here, "sections.html") },
    },
  },
});
