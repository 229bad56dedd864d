// Signing in on the program's main window for the shell rows that need an
// account, and signing out again after (the worker's program is shared, so
// the next spec finds no account), and a second start of the program with a
// link, as the system hands one to it.
import { spawn } from "node:child_process";
import type { Page } from "@playwright/test";
import { expect, invoke, kAccount, kProgram, type Program } from "./program";

/**
 * Runs `body` with the main window signed in to the worker's account. `storage` adds entries to the page's
 * local storage before it loads; `opened` runs once the window is open, before the sign-in.
 */
export async function signedIn(page: Page, open: (label: "main") => Promise<Page>, body: () => Promise<void>,
  options: { storage?: Record<string, string>; opened?: () => void } = {}): Promise<void> {
  await page.addInitScript((extra) => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    for (const [key, value] of Object.entries(extra)) localStorage.setItem(key, value);
  }, options.storage ?? {});
  await open("main");
  options.opened?.();
  try {
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill(kAccount.email);
    await page.getByLabel("Password").fill(kAccount.password);
    await page.keyboard.press("Enter");
    await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 10_000 });
    await body();
  } finally {
    expect(await invoke(page, "sign_out")).toBeNull();
  }
}

/** A second start of the program with `link` alone on its command line; answers its exit code. */
export function secondStart(program: Program, link: string): Promise<number | null> {
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: program.home, ASAN_OPTIONS: "detect_leaks=0" };
  for (const name of ["ZOR_DRIVER_POLICY_FILE", "ZOR_DRIVER_MANAGED_POLICY_FILE", "ZOR_DRIVER_FAST_PATH",
    "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "VORN_UNATTENDED"]) delete env[name];
  const child = spawn(kProgram, [link], { env, stdio: "ignore" });
  return new Promise((done, fail) => {
    const timer = setTimeout(() => { child.kill("SIGKILL"); fail(new Error("the second start didn't end in 20 s")); }, 20_000);
    child.once("exit", (code) => { clearTimeout(timer); done(code); });
  });
}

/** The inputs the program sent to one procedure of the stand-in, in order. */
export function sentTo(program: Program, procedure: string, since = 0): Record<string, unknown>[] {
  const found: Record<string, unknown>[] = [];
  for (const request of program.service.control.requestsOf("default").slice(since)) {
    if (!request.path.startsWith("/api/trpc/")) continue;
    const names = decodeURIComponent(request.path.slice("/api/trpc/".length)).split(",");
    if (!names.includes(procedure)) continue;
    const batch = (request.method === "GET"
      ? JSON.parse(new URL(request.url, "http://x").searchParams.get("input") ?? "{}")
      : JSON.parse(request.body)) as Record<string, { json: unknown }>;
    names.forEach((name, at) => { if (name === procedure) found.push(batch[String(at)]?.json as Record<string, unknown>); });
  }
  return found;
}
