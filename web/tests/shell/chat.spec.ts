import { test, expect } from "./program";
import { signedIn } from "./signed_in";

// The conversation screen and the sidebar through the program: signed in on
// the page, the sidebar lists the account's tasks and the chat its thread,
// both read through the backend's `api`; a starter fills the composer, a
// message goes out, and a task row opens the task screen.
test("the conversation and the sidebar through the program", async ({ open, page, program }) => {
  // The worker's program is shared: other rows leave the thread as they like.
  program.service.control.thread("default", 45);
  await signedIn(page, open, async () => {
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
  }, { storage: { "vorn.chat.panel": "0" } });
});
