// Attachments in both variants: the shell's dialog, file facts and
// upload_file, and the browser's file input, drop and direct upload to the
// stand-in's storage.
import type { Page } from "@playwright/test";
import { fixtureState, script, test, expect } from "../harness/test";
import { scenarioFor } from "../service/control_client";

declare const __attach__: { drop(d: { paths?: string[]; files?: File[] }): void; pending: unknown[] };

const paths = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `/home/robin/f${from + i}.txt`);
const rows = (page: Page) => page.getByRole("listitem");
const calls = async (page: Page, command: string) => (await fixtureState(page)).calls.filter((c) => c.command === command);

test.describe("in the shell", () => {
  test.beforeEach(async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await harness.shell(page, { label: "main" });
    await page.goto(harness.address("/gallery/attach.html"));
  });

  test("12 picked keep 10; 9 pending and 3 more add 1 and say so", async ({ page }) => {
    await script(page, "plugin:dialog|open", { value: paths(12) });
    await page.getByRole("button", { name: "Files" }).click();
    await expect(rows(page)).toHaveCount(10);
    expect((await calls(page, "file_facts"))[0]!.args).toEqual({ paths: paths(10) });
    const dialog = (await calls(page, "plugin:dialog|open"))[0]!.args;
    expect(dialog).toEqual({ options: { multiple: true, title: "Files for Vorn" } });
    await expect(page.locator("li[data-state=ready]")).toHaveCount(10);
    expect((await calls(page, "upload_file"))[0]!.args).toEqual({ send: { path: "/home/robin/f1.txt",
      url: "https://storage.invalid/put/1", headers: { "content-type": "application/octet-stream" } } });

    await page.reload();
    await script(page, "plugin:dialog|open", { value: paths(9) });
    await page.getByRole("button", { name: "Photos" }).click();
    await expect(rows(page)).toHaveCount(9);
    await script(page, "plugin:dialog|open", { value: paths(3, 20) });
    await page.getByRole("button", { name: "Files" }).click();
    await expect(rows(page)).toHaveCount(10);
    await expect(page.getByTestId("notice")).toHaveText("Up to 10 files in one message.");
    await expect(rows(page).last()).toContainText("f20.txt");
  });

  test("fewer facts than paths: the folders notice, the facts attached", async ({ page }) => {
    await script(page, "file_facts", { value: [{ path: "/a/x.png", name: "x.png", mediaType: "image/png", bytes: 3,
      thumb: "data:image/png;base64,AAAA" }] });
    await page.evaluate(() => __attach__.drop({ paths: ["/a/x.png", "/a/folder"] }));
    await expect(page.getByTestId("notice")).toHaveText("Folders can't be attached. Drop the files inside them.");
    await expect(rows(page)).toHaveCount(1);
  });

  test("unreachable storage and a refused upload say so; retry uploads the same entry", async ({ page }) => {
    await script(page, "upload_file", { error: "connection refused" });
    await page.evaluate(() => __attach__.drop({ paths: ["/a/one.txt"] }));
    await expect(rows(page)).toContainText("one.txt didn't upload: storage couldn't be reached. Try again.");
    await script(page, "upload_file", { value: 403 });
    await page.getByRole("button", { name: "Retry one.txt" }).click();
    await expect(rows(page)).toContainText("one.txt didn't upload (403). Try again.");
    await script(page, "upload_file", { value: 201 });
    await page.getByRole("button", { name: "Retry one.txt" }).click();
    await expect(page.locator("li[data-state=ready]")).toHaveAttribute("data-key", "up-1");
    expect((await calls(page, "upload_file")).map((c) => (c.args as { send: { path: string } }).send.path))
      .toEqual(["/a/one.txt", "/a/one.txt", "/a/one.txt"]);
    expect(await calls(page, "file_facts")).toHaveLength(1);
  });
});

test.describe("in a browser", () => {
  test("a dropped file goes straight to storage; a refusal says its status", async ({ page, context, harness }, info) => {
    const control = await scenarioFor(context, info);
    await page.goto(harness.address("/gallery/attach.html"));
    const origin = new URL(page.url()).origin;
    await control.answer("vorn.upload", { uploadUrl: `${origin}/storage/put-1`, headers: { "x-storage": "1" }, key: "k-1" });
    await page.evaluate(() => __attach__.drop({ files: [new File(["hello"], "hello.txt", { type: "text/plain" })] }));
    await expect(page.locator("li[data-state=ready]")).toHaveAttribute("data-key", "k-1");
    const put = (await control.requests()).find((r) => r.method === "PUT");
    expect(put?.path).toBe("/storage/put-1");
    expect(put?.body).toBe("5");
    expect(put?.headers["x-storage"]).toBe("1");
    await control.storage(403);
    await page.evaluate(() => __attach__.drop({ files: [new File(["x"], "no.txt")] }));
    await expect(rows(page).last()).toContainText("no.txt didn't upload (403). Try again.");
  });

  test("the drag counter never goes below 0", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await page.goto(harness.address("/gallery/attach.html"));
    const drag = (type: string) => page.evaluate((t) => {
      const data = new DataTransfer();
      data.items.add(new File(["x"], "x.txt"));
      window.dispatchEvent(new DragEvent(t, { dataTransfer: data, bubbles: true }));
    }, type);
    await drag("dragleave");
    await drag("dragleave");
    await drag("dragenter");
    await expect(page.getByTestId("dragging")).toHaveText("true");
    await drag("dragleave");
    await expect(page.getByTestId("dragging")).toHaveText("false");
    await drag("dragenter");
    await drag("dragenter");
    await drag("drop");
    await expect(page.getByTestId("dragging")).toHaveText("false");
    await drag("dragenter");
    await expect(page.getByTestId("dragging")).toHaveText("true");
  });
});
