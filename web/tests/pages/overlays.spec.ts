// The overlay pages (ring and aura) on the fixture shell: the cursor, the
// covers' masks, drawn, the aura's notice and the ring's corners.
import type { Page } from "@playwright/test";
import { PNG } from "pngjs";
import { fixtureState, test, expect } from "../harness/test";

// Polls of the page's own state settle within a few milliseconds.
const soon = { intervals: [5, 10, 20, 50] };
import type { Scripted } from "../harness/fixture-shell";

const kStart = 1_000_000;
const kFrame = 16;

type Fixture = { __fixture__: { emit(event: string, payload: unknown): void } };

async function open(page: Page, harness: { shell: Function; address(p: string): string }, label: "ring" | "aura",
  options: { clock?: boolean; answers?: Record<string, Scripted> } = {}) {
  await harness.shell(page, { label, answers: options.answers ?? { overlay_drawn: { value: true } } });
  if (options.clock !== false) {
    // Installed a minute early: pausing at kStart is then never a time already past, however slow the start.
    // Installed a minute early: pausing at kStart is then never a time already past, however slow the start.
  await page.clock.install({ time: kStart - 60_000 });
    await page.clock.pauseAt(kStart);
  }
  await page.goto(harness.address(`/${label}.html`));
  await expect.poll(() => listening(page), soon).toContain(label === "ring" ? "covers" : "aim");
}

async function listening(page: Page): Promise<string[]> {
  return (await fixtureState(page)).listeners.map((l) => l.event);
}

async function send(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (globalThis as unknown as Fixture).__fixture__.emit(e, p), [event, payload] as const);
}

/** What the page emitted, in order: [event, payload]. */
async function emitted(page: Page, event: string): Promise<unknown[]> {
  return (await fixtureState(page)).calls
    .filter((c) => c.command === "plugin:event|emit" && c.args?.event === event)
    .map((c) => c.args?.payload);
}

/** Where the cursor's element is translated to. */
async function cursorAt(page: Page): Promise<[number, number]> {
  return page.locator(".vorn-cursor").evaluate((el) => {
    const m = new DOMMatrix(getComputedStyle(el).transform);
    return [m.e, m.f] as [number, number];
  });
}

/** The tip's place for a target: the element sits at (x − 3, y − 2). */
const tip = (x: number, y: number): [number, number] => [x - 3, y - 2];

function alpha(png: PNG, x: number, y: number): number {
  return png.data[((png.width * y + x) << 2) + 3]!;
}

test.describe("cursor", () => {
  test("travel times, the first start, the tip on the target and aim-seen right after the start", async ({ page, harness }) => {
    await open(page, harness, "ring");
    await expect(page.locator(".vorn-cursor")).toHaveCSS("opacity", "0");

    // The first move starts at the target moved by (−140, +90) and takes the shortest time.
    const first = { x: 300, y: 300, press: false, extra: "kept" };
    await send(page, "aim", first);
    expect(await cursorAt(page)).toEqual(tip(160, 390));
    expect(await emitted(page, "aim-seen")).toEqual([first]);
    await expect(page.locator(".vorn-cursor")).toHaveCSS("opacity", "1");
    await page.clock.runFor(260 + kFrame);
    expect(await cursorAt(page)).toEqual(tip(300, 300));

    // From where the last move ended: 100, 1,000 and 2,000 pixels.
    const moves: [number, number, number][] = [[400, 300, 260], [1400, 300, 420], [-600, 300, 720]];
    for (const [x, y, ms] of moves) {
      await send(page, "aim", { x, y, press: false });
      await page.clock.runFor(ms - kFrame - 1);
      expect(await cursorAt(page)).not.toEqual(tip(x, y));
      await page.clock.runFor(2 * kFrame);
      expect(await cursorAt(page)).toEqual(tip(x, y));
    }
    expect(await emitted(page, "aim-seen")).toHaveLength(4);
  });

  test("a second aim mid-move cancels the first and starts where the last finished move ended", async ({ page, harness }) => {
    await open(page, harness, "ring");
    await send(page, "aim", { x: 200, y: 100, press: false });
    await page.clock.runFor(300);
    expect(await cursorAt(page)).toEqual(tip(200, 100));

    await send(page, "aim", { x: 1200, y: 600, press: true });
    await page.clock.runFor(200);
    const midway = await cursorAt(page);
    expect(midway).not.toEqual(tip(200, 100));
    await send(page, "aim", { x: 500, y: 400, press: false });
    expect(await cursorAt(page)).toEqual(tip(200, 100));
    await page.clock.runFor(1_000);
    expect(await cursorAt(page)).toEqual(tip(500, 400));
    // The cancelled move never pressed.
    await expect(page.locator(".vorn-ripple")).toHaveCount(0);
  });

  test("a pressed aim ripples only at its end, under the cursor, and the ripple goes after its animation", async ({ page, harness }) => {
    await open(page, harness, "ring");
    await send(page, "aim", { x: 400, y: 300, press: true });
    await page.clock.runFor(200);
    await expect(page.locator(".vorn-ripple")).toHaveCount(0);
    await page.clock.runFor(100);
    const ripple = page.locator(".vorn-ripple");
    await expect(ripple).toHaveCount(1);
    await expect(page.locator(".vorn-cursor")).toHaveClass(/pressing/);
    const box = await ripple.boundingBox();
    expect([box!.x + box!.width / 2, box!.y + box!.height / 2].map(Math.round)).toEqual([400, 300]);
    // Under the cursor: the ripple comes first among the two.
    expect(await page.evaluate(() => {
      const r = document.querySelector(".vorn-ripple")!;
      return r.compareDocumentPosition(document.querySelector(".vorn-cursor")!) & Node.DOCUMENT_POSITION_FOLLOWING;
    })).toBeTruthy();
    await page.clock.runFor(140);
    await expect(page.locator(".vorn-cursor")).not.toHaveClass(/pressing/);
    // The ripple's animation runs on the page's own timeline: 520 ms.
    await expect(ripple).toHaveCount(0, { timeout: 3_000 });
  });

  test("an aim without finite coordinates is ignored", async ({ page, harness }) => {
    await open(page, harness, "ring");
    await page.evaluate(() => {
      const { emit } = (globalThis as unknown as Fixture).__fixture__;
      for (const payload of [null, 7, "aim", {}, { x: "10", y: 10 }, { x: 10, y: Infinity }, { x: NaN, y: 1 },
        { x: 10 }, [10, 10]]) emit("aim", payload);
    });
    expect(await emitted(page, "aim-seen")).toEqual([]);
    await expect(page.locator(".vorn-cursor")).toHaveCSS("opacity", "0");
  });

  test.describe("with reduced motion", () => {
    test.use({ reducedMotion: "reduce" });
    test("the cursor jumps, its ripple lasts 1 ms, and the glow does not breathe", async ({ page, harness }) => {
      await open(page, harness, "ring");
      await page.evaluate(() => {
        const seen: number[] = [];
        (globalThis as unknown as { __ripples__: number[] }).__ripples__ = seen;
        new MutationObserver((records) => {
          for (const r of records) for (const node of r.addedNodes) {
            if (node instanceof HTMLElement && node.classList.contains("vorn-ripple")) {
              for (const a of node.getAnimations()) seen.push(Number(a.effect!.getTiming().duration));
            }
          }
        }).observe(document.body, { childList: true });
      });
      await send(page, "aim", { x: 400, y: 300, press: true });
      expect(await cursorAt(page)).toEqual(tip(400, 300));
      await expect.poll(() => page.evaluate(() => (globalThis as unknown as { __ripples__: number[] }).__ripples__), soon)
        .toEqual([1]);
      expect(await page.locator(".glow").evaluate((el) => el.getAnimations().length)).toBe(0);
    });
  });

  test("without reduced motion the glow fades in and then breathes every 3.2 s", async ({ page, harness }) => {
    await open(page, harness, "aura");
    const timing = await page.locator(".glow").evaluate((el) => el.getAnimations()
      .map((a) => a.effect!.getTiming()).map((t) => [t.duration, t.delay, t.iterations]));
    expect(timing).toContainEqual([3200, 400, Infinity]);
  });
});

test.describe("covers", () => {
  test.use({ viewport: { width: 400, height: 300 } });

  test("hidden until the first covers; an empty list shows the page unmasked and still answers masked", async ({ page, harness }) => {
    await open(page, harness, "ring");
    const root = page.locator("html");
    await expect(root).toHaveCSS("visibility", "hidden");
    await send(page, "covers", { holes: [], seq: 3 });
    await expect(root).toHaveCSS("visibility", "visible");
    await expect(root).toHaveCSS("mask-image", "none");
    // Two animation frames after the mask.
    expect(await emitted(page, "masked")).toEqual([]);
    await page.clock.runFor(kFrame);
    expect(await emitted(page, "masked")).toEqual([]);
    await page.clock.runFor(kFrame);
    expect(await emitted(page, "masked")).toEqual([3]);
  });

  test("two holes are transparent and the rest is drawn; a later covers replaces the mask", async ({ page, harness }) => {
    await open(page, harness, "ring", { clock: false });
    // Something to draw everywhere: a red layer over the whole page.
    await page.evaluate(() => {
      const fill = document.createElement("div");
      fill.style.cssText = "position:fixed;inset:0;background:rgb(255,0,0)";
      document.body.prepend(fill);
    });
    await send(page, "covers", { holes: [{ x: 20, y: 30, w: 100, h: 50 }, { x: 200, y: 150, w: 80, h: 60 }], seq: 1 });
    await expect.poll(() => emitted(page, "masked"), soon).toEqual([1]);
    await harness.screen(page, "ring-two-holes");
    let shot = PNG.sync.read(await page.screenshot({ omitBackground: true }));
    for (const [x, y] of [[21, 31], [119, 79], [70, 55], [201, 151], [279, 209], [240, 180]]) {
      expect(alpha(shot, x!, y!), `hole pixel ${x},${y}`).toBe(0);
    }
    for (const [x, y] of [[19, 55], [121, 55], [70, 29], [70, 81], [160, 120], [290, 180], [240, 215]]) {
      expect(alpha(shot, x!, y!), `drawn pixel ${x},${y}`).toBe(255);
    }

    await send(page, "covers", { holes: [{ x: 150, y: 100, w: 40, h: 40 }], seq: 2 });
    await expect.poll(() => emitted(page, "masked"), soon).toEqual([1, 2]);
    shot = PNG.sync.read(await page.screenshot({ omitBackground: true }));
    expect(alpha(shot, 70, 55)).toBe(255);
    expect(alpha(shot, 240, 180)).toBe(255);
    expect(alpha(shot, 170, 120)).toBe(0);
  });

  test("masked follows each event's own mask, with its own seq", async ({ page, harness }) => {
    await open(page, harness, "ring");
    await send(page, "covers", { holes: [{ x: 0, y: 0, w: 10, h: 10 }], seq: 1 });
    await page.clock.runFor(kFrame);
    await send(page, "covers", { holes: [{ x: 50, y: 50, w: 10, h: 10 }], seq: 2 });
    await page.clock.runFor(kFrame);
    expect(await emitted(page, "masked")).toEqual([1]);
    await page.clock.runFor(kFrame);
    expect(await emitted(page, "masked")).toEqual([1, 2]);
  });

  test("1,000 holes make one mask; malformed holes are dropped and malformed events change nothing", async ({ page, harness }) => {
    await open(page, harness, "ring", { clock: false });
    const holes = await page.evaluate(() => {
      const { emit } = (globalThis as unknown as Fixture).__fixture__;
      emit("covers", { holes: Array.from({ length: 1000 }, (_, i) => ({ x: i % 40 * 10, y: Math.floor(i / 40) * 10,
        w: 5, h: 5 })), seq: 1 });
      const image = getComputedStyle(document.documentElement).getPropertyValue("mask-image");
      return decodeURIComponent(image).match(/fill="black"/g)?.length ?? 0;
    });
    expect(holes).toBe(1000);

    const kept = await page.evaluate(() => {
      const { emit } = (globalThis as unknown as Fixture).__fixture__;
      emit("covers", { holes: [{ x: 1, y: 2, w: 3, h: 4 }, { x: "5\"/><image href='x'", y: 0, w: 9, h: 9 },
        { x: 0, y: 0, w: Infinity, h: 9 }, { x: NaN, y: 0, w: 9, h: 9 }, { x: 0, y: 0, w: -5, h: 9 },
        { x: 0, y: 0, w: 9 }, null, 12, "hole"], seq: 2 });
      return decodeURIComponent(getComputedStyle(document.documentElement).getPropertyValue("mask-image"));
    });
    expect(kept.match(/fill="black"/g)).toHaveLength(1);
    expect(kept).toContain('<rect x="1" y="2" width="3" height="4" fill="black"/>');
    expect(kept).not.toContain("image href");

    // Events that are not a finite seq with a list of at most 4,096 holes: no mask change, no answer.
    const before = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("mask-image"));
    await page.evaluate(() => {
      const { emit } = (globalThis as unknown as Fixture).__fixture__;
      const big = Array.from({ length: 4097 }, () => ({ x: 0, y: 0, w: 1, h: 1 }));
      for (const payload of [null, "covers", { holes: [], seq: "3" }, { holes: [], seq: NaN }, { holes: [] },
        { holes: "[]", seq: 3 }, { holes: { length: 1 }, seq: 3 }, { holes: big, seq: 3 }]) emit("covers", payload);
    });
    await expect.poll(() => emitted(page, "masked"), soon).toEqual([1, 2]);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("mask-image")))
      .toBe(before);
    // 4,096 holes are still taken.
    await page.evaluate(() => (globalThis as unknown as Fixture).__fixture__.emit("covers",
      { holes: Array.from({ length: 4096 }, () => ({ x: 0, y: 0, w: 1, h: 1 })), seq: 4 }));
    await expect.poll(() => emitted(page, "masked"), soon).toEqual([1, 2, 4]);
  });
});

test.describe("drawn", () => {
  test("overlay_drawn false hides the page whatever the covers say", async ({ page, harness }) => {
    await open(page, harness, "ring", { answers: { overlay_drawn: { value: false } } });
    await send(page, "covers", { holes: [], seq: 1 });
    await expect(page.locator("html")).toHaveAttribute("data-drawn", "false");
    await expect(page.locator("html")).toHaveCSS("visibility", "hidden");
    await send(page, "drawn", true);
    await expect(page.locator("html")).toHaveCSS("visibility", "visible");
  });

  test("a drawn event wins over a later overlay_drawn answer", async ({ page, harness }) => {
    // The answer to overlay_drawn waits until the test releases it.
    await harness.shell(page, { label: "aura" });
    await page.addInitScript(() => {
      const shell = (globalThis as unknown as { __VORN_SHELL__: { invoke(c: string, a?: unknown): Promise<unknown> } })
        .__VORN_SHELL__;
      const invoke = shell.invoke.bind(shell);
      let release: (value: unknown) => void = () => {};
      (globalThis as unknown as { __release__: (v: unknown) => void }).__release__ = (v) => release(v);
      shell.invoke = (command, args) => {
        if (command !== "overlay_drawn") return invoke(command, args);
        void invoke(command, args);
        return new Promise((resolve) => { release = resolve; });
      };
    });
    await page.goto(harness.address("/aura.html"));
    await expect.poll(() => listening(page), soon).toContain("drawn");
    await send(page, "drawn", true);
    await page.evaluate(() => (globalThis as unknown as { __release__: (v: unknown) => void }).__release__(false));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await expect(page.locator("html")).toHaveAttribute("data-drawn", "true");
    await expect(page.locator("html")).toHaveCSS("visibility", "visible");
    // A payload that is no boolean is ignored.
    await send(page, "drawn", "false");
    await expect(page.locator("html")).toHaveAttribute("data-drawn", "true");
  });

  test("a rejected overlay_drawn leaves the page as it was", async ({ page, harness }) => {
    await open(page, harness, "aura", { answers: { overlay_drawn: { error: "aura is not a WebviewWindow" } } });
    await expect.poll(async () => (await fixtureState(page)).calls.some((c) => c.command === "overlay_drawn"), soon).toBe(true);
    await expect(page.locator("html")).not.toHaveAttribute("data-drawn", /.*/);
    await expect(page.locator("html")).toHaveCSS("visibility", "visible");
  });
});

test.describe("aura", () => {
  const notice = (page: Page) => page.locator(".front");

  test("the front table: taken, a note alone, nothing, and the glow off while a note shows", async ({ page, harness }) => {
    await open(page, harness, "aura", { clock: false });
    await expect(notice(page)).toHaveAttribute("role", "status");
    await expect(notice(page)).toHaveAttribute("aria-live", "polite");
    await expect(notice(page)).toBeHidden();

    await send(page, "front", { glow: true, taken: true, note: null });
    await expect(notice(page)).toBeVisible();
    await expect(notice(page)).toHaveClass(/\bon\b/);
    await expect(notice(page)).toHaveText("Vorn is using your mouse and keyboardescto take them back");
    await expect(notice(page).locator(".dot")).toBeVisible();
    await expect(notice(page).locator("kbd")).toHaveText("esc");
    await expect(notice(page).locator(".then")).toHaveText("to take them back");
    await expect(page.locator(".glow")).toBeVisible();
    await harness.screen(page, "aura-taken");

    await send(page, "front", { glow: false, taken: false, note: "Your mouse is yours again" });
    await expect(notice(page)).toHaveText("Your mouse is yours again");
    await expect(notice(page).locator(".dot, kbd")).toHaveCount(0);
    await expect(page.locator(".glow")).toHaveClass(/\boff\b/);
    await expect(page.locator(".glow")).toBeHidden();

    await send(page, "front", { glow: true, taken: false, note: null });
    await expect(notice(page)).toBeHidden();
    await expect(notice(page)).not.toHaveClass(/\bon\b/);
    await expect(page.locator(".glow")).toBeVisible();
    await send(page, "front", { glow: true, taken: false, note: "" });
    await expect(notice(page)).toBeHidden();
    // A note is text, never markup.
    await send(page, "front", { glow: true, taken: false, note: "<b>bold</b>" });
    await expect(notice(page)).toHaveText("<b>bold</b>");
    await expect(notice(page).locator("b")).toHaveCount(0);
  });

  test("the notice's colours in the light and the dark scheme, following a change", async ({ page, harness }) => {
    await page.emulateMedia({ colorScheme: "light" });
    await open(page, harness, "aura", { clock: false });
    await send(page, "front", { glow: true, taken: true, note: null });
    await expect(notice(page)).toHaveCSS("border-radius", "999px");
    await expect(notice(page)).toHaveCSS("font-size", "14px");
    for (const [scheme, colours] of [
      ["light", { text: "rgb(26, 26, 26)", ground: "rgba(255, 255, 255, 0.96)", key: "rgb(85, 85, 85)", then: "rgb(102, 102, 102)" }],
      ["dark", { text: "rgb(242, 242, 242)", ground: "rgba(32, 32, 32, 0.96)", key: "rgb(187, 187, 187)", then: "rgb(170, 170, 170)" }],
    ] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await expect(notice(page)).toHaveCSS("color", colours.text);
      await expect(notice(page)).toHaveCSS("background-color", colours.ground);
      await expect(notice(page).locator("kbd")).toHaveCSS("color", colours.key);
      await expect(notice(page).locator(".then")).toHaveCSS("color", colours.then);
    }
  });
});

test.describe("ring corners", () => {
  const radius = (page: Page) => page.locator(".ring").evaluate((el) => getComputedStyle(el).borderTopLeftRadius);

  test("12 px by default; corner sets it; anything but a finite number leaves it", async ({ page, harness }) => {
    await open(page, harness, "ring", { clock: false });
    await expect(page.locator("html")).not.toHaveClass(/windows/);
    expect(await radius(page)).toBe("12px");
    await send(page, "corner", 20);
    expect(await radius(page)).toBe("20px");
    for (const bad of ["30", null, -4, { px: 30 }]) await send(page, "corner", bad);
    await page.evaluate(() => (globalThis as unknown as Fixture).__fixture__.emit("corner", Infinity));
    expect(await radius(page)).toBe("20px");
    // The glow is drawn inward from the edge.
    await expect(page.locator(".ring")).toHaveCSS("box-shadow", /inset/);
  });

  test.describe("under a Windows user agent", () => {
    test.use({ userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36 Edg/131.0" });
    test("the windows class and 8 px", async ({ page, harness }) => {
      await open(page, harness, "ring", { clock: false });
      await expect(page.locator("html")).toHaveClass(/\bwindows\b/);
      expect(await radius(page)).toBe("8px");
    });
  });
});
