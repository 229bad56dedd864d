// Debian's Chromium as every test here starts it: headless, no first run, no
// background traffic, and no name resolving but the harness's own.
import { existsSync } from "node:fs";

export const chromiumPath = "/usr/bin/chromium";

export function chromiumInstalled() {
  return existsSync(chromiumPath);
}

// The switches for a headless run. `hosts` maps the harness's own names to
// addresses (e.g. {"pages.zor.test": "127.0.0.1"}); every other name, and
// every address given as such, fails to resolve, so a page reaches only the
// harness's own names. The sandbox is dropped
// only when running as root, where Chromium refuses to start with it.
export function chromiumArgs({ hosts = {} } = {}) {
  const rules = [...Object.entries(hosts).map(([name, address]) => `MAP ${name} ${address}`), "MAP * ~NOTFOUND"];
  const args = [
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-sync",
    "--disable-extensions",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--metrics-recording-only",
    "--no-pings",
    "--password-store=basic",
    "--use-mock-keychain",
    `--host-resolver-rules=${rules.join(", ")}`,
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return args;
}
