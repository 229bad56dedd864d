import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect } from "./program";
import { sentTo, signedIn } from "./signed_in";

// Markup stored as text, with a script that would mark the frame and reach for the page.
const kMarkup = "<html><body><script>window.ran = 1; parent.document.title = 'reached';</script>Stored page.</body></html>\n";

// Stored files through the program: a download saved by the backend's
// save_download into the Downloads folder from the stand-in's download
// address, and stored markup opened in the viewer's frame, which comes from
// the files origin (never the page's) and cannot reach the page.
test("a download is saved through the program; a stored page shows from the files origin, out of the page's reach", async ({ page, open, program }) => {
  const control = program.service.control;
  const items = [
    { name: "notes.txt", folder: false, bytes: 13, mediaType: "text/plain", source: { from: "storage", key: "notes" },
      view: "https://storage.invalid/files/notes.txt" },
    // Markup stored as text: the viewer opens it in its frame (an .html name is downloaded, never shown).
    { name: "page.txt", folder: false, bytes: kMarkup.length, mediaType: "text/html", source: { from: "storage", key: "page" },
      view: `${program.storage.base}/held/page.txt` },
  ];
  mkdirSync(join(program.storage.root, "held"), { recursive: true });
  writeFileSync(join(program.storage.root, "held", "page.txt"), kMarkup);
  control.thread("default", [{ id: "m1", direction: "outbound", source: "reply", text: "Here they are.", trace: null, hasImage: false,
    failed: false, imageUrl: null, recordedAt: new Date().toISOString(), output: { kind: "files", items } }]);
  control.answer("default", "vorn.files.download", { url: `http://127.0.0.1:${program.service.port}/stand-in/files/download/notes.txt`,
    name: "notes.txt" });
  const before = control.requestsOf("default").length;
  // A person's home has its Downloads folder; the program saves into it and never makes it.
  mkdirSync(join(program.home, "Downloads"), { recursive: true });
  try {
    await signedIn(page, open, async () => {
      await page.getByRole("button", { name: "Download notes.txt" }).click();
      await expect.poll(() => sentTo(program, "vorn.files.download", before)).toEqual([{ source: { from: "storage", key: "notes" }, name: "notes.txt" }]);
      const saved = join(program.home, "Downloads", "notes.txt");
      await expect.poll(() => existsSync(saved), { timeout: 10_000 }).toBe(true);
      expect(readFileSync(saved, "utf8")).toBe("Plain notes.\n");

      await page.getByRole("button", { name: "Open page.txt" }).click();
      const frame = page.getByRole("dialog", { name: "page.txt" }).locator("iframe[title='page.txt']");
      const src = new URL((await frame.getAttribute("src"))!);
      expect(src.hostname).toBe("127.0.0.1");
      expect(src.origin).not.toBe(program.origin);
      expect(decodeURIComponent(src.pathname)).toContain(`${new URL(program.storage.base).host}/held/page.txt`);
      await expect(frame).toHaveAttribute("sandbox", "");
      await expect.poll(() => page.frames().map((f) => f.url())).toContain(src.toString());
      const inside = page.frames().find((f) => f.url() === src.toString());
      // The stored bytes, through the program's held files server, shown as text; their script never ran.
      await expect.poll(() => inside!.evaluate(() => document.body?.innerText ?? "")).toContain("<script>");
      expect(await inside!.evaluate(() => {
        let reached: string;
        try { reached = String(parent.document.title); } catch { reached = "threw"; }
        return { reached, shell: typeof (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__,
          ran: (globalThis as { ran?: unknown }).ran ?? null };
      })).toEqual({ reached: "threw", shell: "undefined", ran: null });
    });
  } finally {
    control.thread("default", 0);
  }
});

// A 5×3 PNG.
const kPicture = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAIAAADUVFKvAAAAEElEQVR4nGO4YKCAjBgI8AGfjxDhfXVkOQAAAABJRU5ErkJggg==",
  "base64");

// A stored picture shown through the program's held files server: the tile's
// address is on the files origin, and the program fetched the bytes from the
// storage with the signed cookies of the account's files pass.
test("a stored picture shows through the program's held files server, from the files origin", async ({ page, open, program }) => {
  const control = program.service.control;
  const { root, base, folder, requests } = program.storage;
  mkdirSync(join(root, "held"), { recursive: true });
  writeFileSync(join(root, "held", "photo.png"), kPicture);
  control.thread("default", [{ id: "m2", direction: "outbound", source: "reply", text: "The photo.", trace: null, hasImage: false,
    failed: false, imageUrl: null, recordedAt: new Date().toISOString(), output: { kind: "files", items: [
      { name: "photo.png", folder: false, bytes: kPicture.length, mediaType: "image/png", width: 5, height: 3,
        source: { from: "storage", key: "photo" }, view: `${base}/held/photo.png` }] } }]);
  const asked = requests.length;
  try {
    await signedIn(page, open, async () => {
      const picture = page.getByRole("button", { name: "Open photo.png" }).locator("img");
      await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 10_000 })
        .toBe(5);
      expect(await picture.evaluate((img: HTMLImageElement) => img.naturalHeight)).toBe(3);
      const src = new URL((await picture.getAttribute("src"))!);
      expect(src.hostname).toBe("127.0.0.1");
      expect(src.origin).not.toBe(program.origin);
      const fetched = requests.slice(asked).filter((r) => r.url === "/held/photo.png");
      expect(fetched.length).toBeGreaterThan(0);
      expect(fetched[0]!.method).toBe("GET");
      expect(fetched[0]!.headers.find(([name]) => name === "cookie")?.[1]).toBe(
        `CloudFront-Policy=${folder.policy}; CloudFront-Signature=${folder.signature}; CloudFront-Key-Pair-Id=${folder.keyPairId}`);
    });
  } finally {
    control.thread("default", 0);
  }
});
