// Builds the kit gallery (the main window's page as a build of its own), then
// starts the stand-in service, which serves web/dist and the gallery on
// 127.0.0.1 beside the service's own paths; the
// tests read its origin from WEB_PAGES_ORIGIN and its control port from
// WEB_SERVICE_CONTROL.
import { existsSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { build } from "vite";
import axeCore from "axe-core";
import { kAxeScript } from "./axe";
import { kPagesHost } from "./server";
import { startStandInService } from "../service/service_stand_in";

const web = resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "..");

export default async function globalSetup(): Promise<() => Promise<void>> {
  const dist = resolve(web, "dist");
  if (!existsSync(resolve(dist, "index.html"))) {
    throw new Error("web/dist is missing: run scripts/web.sh build first");
  }
  const gallery = resolve(web, "tests", "gallery", "vite.config.ts");
  await build({ configFile: gallery });
  await build({ configFile: gallery, mode: "window" });
  // axe's source as a script the pages load from the page server (tests/harness/axe.ts).
  writeFileSync(resolve(web, "tests", "gallery", "dist", kAxeScript.slice("/gallery/".length)), axeCore.source);
  const served = await startStandInService({ "/gallery/": resolve(web, "tests", "gallery", "dist"), "/": dist });
  process.env.WEB_PAGES_ORIGIN = `http://${kPagesHost}:${served.port}`;
  process.env.WEB_SERVICE_CONTROL = String(served.controlPort);
  return () => served.close();
}
