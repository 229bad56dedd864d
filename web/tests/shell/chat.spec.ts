import { test, expect, invoke, kAccount } from "./program";

// The conversation screen and the sidebar through the program: signed in on
// the page, the sidebar lists the account's tasks and the chat its thread,
// both read through the backend's `api`; a starter fills the composer, a
// message goes out, and a task row opens the task screen.
test("the conversation and the sidebar through the program", async ({ open, page, program }) => {
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    localStorage.setItem("vorn.chat.panel", "0");
  });
  await open("main");
  try {
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill(kAccount.email);
    await page.getByLabel("Password").fill(kAccount.password);
    await page.keyboard.press("Enter");
    await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 10_000 });
    const nav = page.getByRole("navigation", { name: "Vorn" });
    await expect(nav.getByRole("button", { name: "Weekly report. writing the summary" })).toBeVisible();
    const rows = page.locator("li[data-type=owner], li[data-type=reply]");
    await expect(rows.last()).toContainText(/^message \d+$/);
    const composer = page.getByRole("textbox", { name: "Ask Vorn, or give it a job" });
    await composer.fill("what is on today?");
    await composer.press("Enter");
    await expect.poll(() => program.service.control.sent("default").map((s) => (s as { text?: string }).text))
      .toContain("what is on today?");
    await expect(page.locator("li[data-type=owner], li[data-type=queued]").filter({ hasText: "what is on today?" })).toHaveCount(1);
    await nav.getByRole("button", { name: "Weekly report. writing the summary" }).click();
    await expect(page.locator("[data-screen=task]").getByRole("heading", { name: "Weekly report" })).toBeVisible();
  } finally {
    // The worker's program is shared: the next spec finds no account again.
    expect(await invoke(page, "sign_out")).toBeNull();
  }
});
