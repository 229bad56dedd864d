import type { Browser, Page, WebSocket } from "@playwright/test";
import { callTool, invoke, test, expect, type Label, type Program } from "./program";
import { signedIn } from "./signed_in";

// The card's Stop through the program, while the agent drags in the demo
// desktop's Notepad for 10 seconds: the card calls `pause`, the aura's line
// goes, the card is no longer at work, Vorn is paused and the backend tells
// the service with the way "pause". The computer is paired first (the
// report names it), so this file has a program of its own.

test.use({ programOptions: { register: [{ status: 200, body: '{"result":{"data":{"json":{"computerId":"c-stop"}}}}' }] } });

/** The events a page heard on its bridge, by name. */
function heardEvents(page: Page): (name: string) => unknown[] {
  const heard: Record<string, unknown>[] = [];
  page.on("websocket", (socket: WebSocket) => {
    if (!socket.url().endsWith("/__vorn/bridge")) return;
    socket.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") return;
      try {
        const frame = JSON.parse(payload) as unknown;
        if (frame !== null && typeof frame === "object") heard.push(frame as Record<string, unknown>);
      } catch { /* not a frame of ours */ }
    });
  });
  return (name) => heard.filter((f) => f.event === name).map((f) => f.payload);
}

async function openWindow(browser: Browser, program: Program, label: Label) {
  const page = await (await browser.newContext()).newPage();
  const events = heardEvents(page);
  await page.goto(program.windows[label]);
  await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  return { page, events };
}

const stopReports = (program: Program) => program.service.hub.requests
  .filter((r: { url: string }) => r.url.endsWith("/api/trpc/vorn.stopOn"))
  .map((r: { body: string }) => r.body);

test("the card's Stop during a 10-second drag pauses Vorn: the aura's line goes, the card rests, the service hears \"pause\"",
  async ({ page, open, browser, program }) => {
    await signedIn(page, open, async () => {
      const paired = (await invoke(page, "register")) as { settings: { computer_id: string | null } };
      expect(paired.settings.computer_id).toBe("c-stop");
      const [card, aura] = await Promise.all([openWindow(browser, program, "card"), openWindow(browser, program, "aura")]);
      // The drag's call, answered once its path is sent (the pause hands the input back; the call itself runs on).
      let dragging: Promise<unknown> = Promise.resolve();
      try {
        const listed = await callTool(program, "list_windows", { app: "notepad" }, { acts: false });
        const [window] = (listed.structuredContent as { windows: { pid: number; window_id: number }[] }).windows;
        expect(window).toBeDefined();
        const target = { kind: "window", pid: window!.pid, window_id: window!.window_id };
        await callTool(program, "get_window_state", { pid: target.pid, window_id: target.window_id, include_screenshot: true },
          { acts: false });
        dragging = callTool(program, "drag", { target, delivery_mode: "foreground", from_x: 200, from_y: 200, to_x: 320, to_y: 240,
          duration_ms: 10_000 });

        // The agent is at work: the card says what it does, the aura that it holds the mouse and keyboard.
        await expect.poll(() => card.events("activity").at(-1)).toMatchObject({ active: true });
        const line = card.page.locator("main span.font-medium");
        await expect(line).not.toHaveText("Working");
        await expect(aura.page.locator("body")).toContainText("Vorn is using your mouse and keyboard", { timeout: 8_000 });

        await card.page.getByRole("button", { name: "Stop" }).click();

        // The aura's line goes and the card is no longer at work.
        await expect(aura.page.locator("body")).not.toContainText("Vorn is using your mouse and keyboard");
        await expect.poll(() => card.events("activity").at(-1)).toMatchObject({ active: false });
        await expect(card.page.getByRole("alert")).toHaveCount(0);
        await expect(card.page.locator("main")).not.toContainText("Couldn't stop it. Try again.");
        const status = (await invoke(page, "status")) as { paused: boolean };
        expect(status.paused).toBe(true);
        // The backend tells the service who stopped it, and how.
        await expect.poll(() => stopReports(program)).toContainEqual(expect.stringContaining('"how":"pause"'));
        expect(stopReports(program).join()).toContain('"computer":"c-stop"');
      } finally {
        await dragging.catch(() => {});
        await invoke(page, "resume");
        for (const window of [card, aura]) await window.page.context().close();
      }
    });
  });
