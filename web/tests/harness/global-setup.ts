// Builds the kit gallery, then serves web/dist and the gallery on 127.0.0.1;
// the tests read the server's origin from WEB_PAGES_ORIGIN.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { build } from "vite";
import { serve } from "./server";

const web = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..");

export default async function globalSetup(): Promise<() => Promise<void>> {
  const dist = resolve(web, "dist");
  if (!existsSync(resolve(dist, "index.html"))) {
    throw new Error("web/dist is missing: run scripts/web.sh build first");
  }
  await build({ configFile: resolve(web, "tests", "gallery", "vite.config.ts") });
  const served = await serve({ "/gallery/": resolve(web, "tests", "gallery", "dist"), "/": dist });
  process.env.WEB_PAGES_ORIGIN = served.origin;
  return () => served.close();
}
