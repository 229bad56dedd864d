import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test, expect, invoke, kAccount } from "./program";

// The first run through the program: signed in on a computer that isn't
// paired, the main window shows the first run, which pairs by itself with
// the backend's `register`; the backend asks the stand-in service's
// `vorn.devices.register` with the account's token and keeps the computer
// id it answers, which the real status then shows. The access panel's
// folders come from the simulated desktop's file dialog, scripted with real
// folders, and reach the backend's set_folders. Pairing can't be undone, so
// this file has a program of its own.
test.use({ programOptions: { register: [{ status: 200, body: '{"result":{"data":{"json":{"computerId":"c-41"}}}}' }] } });

test("the first run pairs this computer through the backend's register; its folders come from the file dialog",
  async ({ open, page, program }) => {
  await page.addInitScript(() => localStorage.setItem("vorn.firstPlan.user-1", "1"));
  await open("main");
  const before = (await invoke(page, "status")) as { settings: { computer_id: string | null } };
  expect(before.settings.computer_id ?? null).toBeNull();
  try {
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill(kAccount.email);
    await page.getByLabel("Password").fill(kAccount.password);
    await page.keyboard.press("Enter");
    await expect(page.getByRole("heading", { name: "Let Vorn use this PC too" })).toBeVisible({ timeout: 10_000 });
    // Paired by itself: Continue is no longer busy, and the status carries the service's id.
    await expect(page.getByRole("button", { name: "Continue" })).toBeEnabled({ timeout: 10_000 });
    await expect.poll(async () => ((await invoke(page, "status")) as { settings: { computer_id: string | null } })
      .settings.computer_id).toBe("c-41");
    const asked = program.service.hub.requests.filter((r: { url: string }) => r.url.endsWith("/api/trpc/vorn.devices.register"));
    expect(asked).toHaveLength(1);
    expect(asked[0]!.headers.authorization).toBe("Bearer token-default-0");
    expect(JSON.parse(asked[0]!.body).json).toMatchObject({ platform: "windows" });

    // Folders picked in the dialog; a second pick is appended after them, a repeat dropped.
    const [reports, notes, music] = ["Reports", "Notes", "Music"].map((name) => join(program.home, name));
    for (const folder of [reports!, notes!, music!]) mkdirSync(folder, { recursive: true });
    const folders = async () => ((await invoke(page, "status")) as { settings: { folders: string[] } }).settings.folders;
    // From no folders at all (the demo desktop's settings may list some).
    await invoke(page, "set_folders", { folders: [] });
    await expect(page.getByText("No folders yet: Vorn can't open your files")).toBeVisible();
    program.dialogPicks([reports!, notes!]);
    await page.getByRole("button", { name: "Choose folders" }).click();
    await expect.poll(folders).toEqual([reports, notes]);
    await expect(page.getByText("Vorn may open and save files in these folders")).toBeVisible();
    program.dialogPicks([notes!, music!]);
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect.poll(folders).toEqual([reports, notes, music]);
    // A cancelled dialog changes nothing.
    program.dialogPicks(null);
    await page.getByRole("button", { name: "Add a folder" }).click();
    await expect(page.getByRole("button", { name: "Add a folder" })).toBeEnabled();
    expect(await folders()).toEqual([reports, notes, music]);

    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("vorn.setUpMac.done"))).toBe("1");
  } finally {
    program.dialogPicks(null);
    expect(await invoke(page, "sign_out")).toBeNull();
  }
});
