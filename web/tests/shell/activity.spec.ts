import type { Browser, Page, WebSocket } from "@playwright/test";
import { callTool, invoke, test, expect, type Label, type Program } from "./program";

// The tray and the activity windows through the program: the tray reads the
// real status and hears the backend's "changed"; a tool call over the
// agent's "/mcp" into the demo desktop's Notepad renders the card's line
// with its "esc" key cap and the covers that ring and card answer with
// "masked"; a foreground call takes the mouse and keyboard, which the aura
// says; the card tells the backend where its Stop button is; each overlay
// is drawn by the backend's answer to overlay_drawn.

/** The bridge's frames of one page, parsed: what it sent and what it heard. */
interface Frames {
  sent: Record<string, unknown>[];
  heard: Record<string, unknown>[];
}

function recordFrames(page: Page): Frames {
  const frames: Frames = { sent: [], heard: [] };
  const parse = (payload: string | Buffer): Record<string, unknown> | null => {
    if (typeof payload !== "string") return null;
    try {
      const value = JSON.parse(payload) as unknown;
      return value !== null && typeof value === "object" ? value as Record<string, unknown> : null;
    } catch {
      return null;
    }
  };
  page.on("websocket", (socket: WebSocket) => {
    if (!socket.url().endsWith("/__vorn/bridge")) return;
    socket.on("framesent", ({ payload }) => { const f = parse(payload); if (f) frames.sent.push(f); });
    socket.on("framereceived", ({ payload }) => { const f = parse(payload); if (f) frames.heard.push(f); });
  });
  return frames;
}

/** Every text the page's body showed, in order (each mutation's innerText, repeats dropped). */
async function recordTexts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen: string[] = [];
    (globalThis as unknown as { __texts__: string[] }).__texts__ = seen;
    new MutationObserver(() => {
      const text = document.body?.innerText.replace(/\s+/g, " ").trim() ?? "";
      if (text !== seen[seen.length - 1]) seen.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const textsOf = (page: Page) => page.evaluate(() => (globalThis as unknown as { __texts__: string[] }).__texts__);

/** Opens a window's page in a context of its own (each is its own window, its animation frames run). */
async function openWindow(browser: Browser, program: Program, label: Label): Promise<{ page: Page; frames: Frames }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const frames = recordFrames(page);
  await recordTexts(page);
  await page.goto(program.windows[label]);
  await page.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  return { page, frames };
}

/** The commands a page sent, with their arguments, and the answer each got. */
function calls(frames: Frames, command: string): { args: unknown; answer: Record<string, unknown> | undefined }[] {
  return frames.sent.filter((f) => f.cmd === command).map((f) => ({
    args: f.args,
    answer: frames.heard.find((h) => h.answer === f.invoke),
  }));
}

const events = (frames: Frames, name: string) => frames.heard.filter((f) => f.event === name).map((f) => f.payload);

async function notepad(program: Program): Promise<{ kind: string; pid: number; window_id: number }> {
  const listed = await callTool(program, "list_windows", { app: "notepad" }, { acts: false });
  const [window] = (listed.structuredContent as { windows: { pid: number; window_id: number }[] }).windows;
  if (!window) throw new Error("the demo desktop has no notepad");
  return { kind: "window", pid: window.pid, window_id: window.window_id };
}

test("the tray shows the real status and follows a pause and a resume by the backend's changed", async ({ page, open, program }) => {
  const frames = recordFrames(page);
  // The tray's own second-by-second read is held still: only "changed" makes it read again.
  await page.clock.pauseAt(1_000_000);
  const tray = await open("tray");
  await expect(tray.getByText("This PC isn't Vorn's yet")).toBeVisible();
  const reads = () => calls(frames, "status").length;
  const before = reads();

  const card = await tray.context().newPage();
  await card.goto(program.windows.card);
  await card.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
  try {
    // Pause from another window (the card's Stop): the backend tells the tray, which reads again.
    expect(await invoke(card, "pause")).toBeNull();
    await expect(tray.getByText("Paused: Vorn can't use this PC")).toBeVisible();
    expect(events(frames, "changed").length).toBeGreaterThan(0);
    expect(reads()).toBeGreaterThan(before);
    // Resume from the tray's own button.
    await tray.getByRole("button", { name: "Resume Vorn" }).click();
    await expect(tray.getByText("This PC isn't Vorn's yet")).toBeVisible();
    await expect(tray.getByRole("button", { name: "Pause Vorn on this PC" })).toBeVisible();
  } finally {
    await invoke(tray, "resume");
    await card.close();
  }
});

test("a tool call in Notepad: the card's line and esc key cap, covers answered with masked, the aura's taken notice",
  async ({ browser, program }) => {
    const [card, ring, aura] = await Promise.all([openWindow(browser, program, "card"),
      openWindow(browser, program, "ring"), openWindow(browser, program, "aura")]);
    try {
      // Each overlay asks overlay_drawn at load; the backend answers true, so each is drawn.
      for (const window of [card, ring, aura]) {
        await expect.poll(() => calls(window.frames, "overlay_drawn").map((c) => c.answer?.ok)).toEqual([true]);
        await expect(window.page.locator("html")).toHaveAttribute("data-drawn", "true");
      }
      // On load the card tells the backend where Stop is, in page pixels; the backend keeps it (null).
      await expect.poll(() => calls(card.frames, "card_stop").filter((c) => c.answer).length).toBeGreaterThan(0);
      const stored = calls(card.frames, "card_stop").filter((c) => c.answer).at(-1)!;
      expect(stored.answer).toMatchObject({ ok: null });
      // The page stays hidden until its first covers; its layout is there already.
      const box = await card.page.locator("main button[aria-label=Stop]").evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      expect(stored.args).toEqual({ at: box });
      // A hostile frame on the card's own bridge that names "x" twice is refused, whatever value would win.
      expect(await card.page.evaluate(() => new Promise((done) => {
        const token = sessionStorage.getItem("vorn.shell.token") ?? "";
        const socket = new WebSocket(`ws://${location.host}/__vorn/bridge`, [`bearer.${token}`]);
        socket.onopen = () => socket.send('{"invoke":1,"cmd":"card_stop","args":{"at":{"x":1,"x":2,"y":2,"width":3,"height":4}}}');
        socket.onmessage = (message) => { done(JSON.parse(String(message.data))); socket.close(); };
      }))).toEqual({ answer: 1, error: "invalid args `at` for command `card_stop`: a member is given twice" });
      expect(await card.page.locator("main").textContent()).toBe("WorkingStop");

      // A click in Notepad from the service: a window target while the agent acts.
      const target = await notepad(program);
      await callTool(program, "get_window_state", { pid: target.pid, window_id: target.window_id, include_screenshot: true },
        { acts: false });
      const clicked = await callTool(program, "click", { target, delivery_mode: "background", x: 200, y: 200 });
      expect(clicked.isError).not.toBe(true);
      await expect.poll(() => events(card.frames, "activity")).toContainEqual({ active: true, text: "Clicking in notepad", esc: true });
      // The card showed the line with the key cap (the line moves on to the next step by itself later).
      await expect.poll(() => textsOf(card.page)).toContain("Clicking in notepad Stop esc");

      // Each covers the ring and the card heard is answered with its own seq once drawn.
      for (const window of [ring, card]) {
        const covers = events(window.frames, "covers") as { seq: number }[];
        expect(covers.length).toBeGreaterThan(0);
        await expect.poll(() => calls(window.frames, "plugin:event|emit")
          .filter((c) => (c.args as { event?: string }).event === "masked")
          .map((c) => (c.args as { payload: unknown }).payload))
          .toEqual(expect.arrayContaining(covers.map((c) => c.seq)));
      }

      // A foreground click takes the mouse and keyboard: the aura says so.
      const taken = await callTool(program, "click", { target, delivery_mode: "foreground", x: 210, y: 200 });
      expect(taken.isError).not.toBe(true);
      await expect.poll(() => events(aura.frames, "front")).toContainEqual(expect.objectContaining({ taken: true }));
      await expect.poll(() => textsOf(aura.page))
        .toContainEqual(expect.stringContaining("Vorn is using your mouse and keyboard esc to take them back"));
      expect(program.stderr()).not.toContain("didn't say they'd masked");
    } finally {
      for (const window of [card, ring, aura]) await window.page.context().close();
    }
  });
