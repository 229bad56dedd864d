// The signed-in window's sidebar against the fixture shell and the stand-in
// service: its groups, labels and names on a fixed clock in a set time zone,
// deleting with rollback, and the resizable edge.
import AxeBuilder from "../harness/axe";
import type { Page } from "@playwright/test";
import { test, expect } from "../harness/test";
import type { FixtureConfig } from "../harness/fixture-shell";
import { scenarioFor, type ScenarioControl } from "../service/control_client";

test.use({ timezoneId: "Asia/Kolkata" });

// Monday 28 December 2026, 10:00 in Kolkata.
const kNow = new Date("2026-12-28T10:00:00+05:30");
const ago = (ms: number) => new Date(kNow.getTime() - ms);
const at = (local: string) => new Date(`${local}+05:30`);
const minute = 60_000;
const day = 86_400_000;

const kTasks = [
  { id: "n1", title: "Pay the plumber", line: "waiting for your yes", state: "needs_you", at: ago(5 * minute), startedAt: ago(day), unread: true },
  { id: "r1", title: "Move the photos", line: "copying the albums", state: "running", at: ago(minute), startedAt: at("2026-12-27T22:00:00"), unread: false },
  { id: "r2", title: "Find a flight", line: "comparing fares", state: "running", at: ago(2 * minute), startedAt: at("2026-12-28T08:00:00"), unread: false },
  { id: "s1", title: "Morning digest", line: "", state: "scheduled", at: ago(20 * minute), startedAt: ago(9 * day), unread: false,
    schedules: [{ origin: "o", line: "every day", next: { kind: "at", at: at("2026-12-29T07:30:00") } },
      { origin: "o", line: "on Fridays", next: { kind: "at", at: at("2027-01-01T18:00:00") } }] },
  { id: "s2", title: "Back up notes", line: "", state: "scheduled", at: ago(30_000), startedAt: ago(9 * day), unread: false,
    schedules: [{ origin: "o", line: "at start", next: { kind: "on_start" } }] },
  { id: "s3", title: "Water bill", line: "", state: "scheduled", at: at("2026-12-28T07:05:00"), startedAt: ago(9 * day), unread: false,
    schedules: [{ origin: "o", line: "monthly", next: { kind: "at", at: at("2026-12-28T18:00:00") } }] },
  { id: "s4", title: "Renew domain", line: "", state: "scheduled", at: ago(3 * day), startedAt: ago(9 * day), unread: false,
    schedules: [{ origin: "o", line: "yearly", next: { kind: "at", at: at("2027-01-05T09:00:00") } }] },
  { id: "s5", title: "Check the car", line: "", state: "scheduled", at: ago(9 * day), startedAt: ago(9 * day), unread: false },
  { id: "d1", title: "Sort receipts", line: "done", state: "done", at: ago(6 * day), startedAt: ago(7 * day), unread: false },
  { id: "d2", title: "Old clean-up", line: "done", state: "stopped", at: ago(8 * day), startedAt: ago(9 * day), unread: true },
  { id: "x1", title: "Not mine", line: "", state: "running", at: ago(minute), startedAt: ago(minute) },
];

async function openWindow(page: Page, harness: { shell(p: Page, c: FixtureConfig): Promise<void>; address(p: string): string },
  storage: Record<string, string> = {}) {
  await harness.shell(page, { label: "main" });
  await page.clock.setFixedTime(kNow);
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("test.seeded")) return;
    sessionStorage.setItem("test.seeded", "1");
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(harness.address("/gallery/window.html"));
  await expect(page.getByRole("navigation", { name: "Vorn" })).toBeVisible();
}

const nav = (page: Page) => page.getByRole("navigation", { name: "Vorn" });
const row = (page: Page, name: string | RegExp) => nav(page).getByRole("button", { name });

async function withTasks(control: ScenarioControl) {
  await control.answer("vorn.tasks", { tasks: kTasks });
}

test.describe("sidebar", () => {
  test("groups in order, labels, names and the folding group", async ({ page, context, harness }, info) => {
    // Screenshots and axe in both schemes take their time on two cores.
    test.slow();
    await withTasks(await scenarioFor(context, info));
    await openWindow(page, harness);
    await expect(row(page, "Vorn, your main one, open its page")).toBeVisible();
    await expect(nav(page).getByRole("heading", { level: 3 })).toHaveText(["Needs you", "Running", "Scheduled"]);
    const labels: [string, string | null][] = [
      ["Pay the plumber. waiting for your yes", null],
      ["Move the photos. copying the albums", "Day 2"],
      ["Find a flight. comparing fares", "Now"],
      ["Back up notes. Next run when the computer starts", "Now"],
      ["Morning digest. Next run tomorrow at 07:30, and 1 more", "20 min"],
      ["Water bill. Next run today at 18:00", "07:05"],
      ["Renew domain. Next run on 5 January at 09:00", "Fri"],
      ["Check the car. Scheduled", "19 Dec"],
    ];
    for (const [name, label] of labels) {
      const button = row(page, name);
      await expect(button).toBeVisible();
      if (label !== null) await expect(button).toContainText(label);
    }
    await expect(row(page, "Pay the plumber. waiting for your yes").locator("[data-ask-dot]")).toHaveCount(1);
    // Scheduled: the times first, earliest first; anything else after them.
    const scheduled = nav(page).getByRole("region", { name: "Scheduled" }).getByRole("button", { name: /\. (Next run|Scheduled)/ });
    await expect(scheduled).toHaveText(["Water bill", "Morning digest", "Renew domain", "Back up notes", "Check the car"]
      .map((t) => new RegExp(t)));
    await expect(nav(page).getByText("Not mine")).toHaveCount(0);
    await expect(nav(page).getByText("Old clean-up")).toHaveCount(0);

    const fold = nav(page).getByRole("button", { name: /Done this week/ });
    await expect(fold).toHaveAttribute("aria-expanded", "false");
    await expect(fold).toContainText("1");
    await expect(nav(page).getByText("Sort receipts")).toHaveCount(0);
    await fold.click();
    await expect(row(page, "Sort receipts. done")).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("vorn.sidebar.Done this week"))).toBe("1");
    await fold.click();
    expect(await page.evaluate(() => localStorage.getItem("vorn.sidebar.Done this week"))).toBe("0");

    for (const scheme of ["dark", "light"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await fold.click();
      await harness.screen(page, `sidebar-all-groups-${scheme}`);
      const results = await new AxeBuilder({ page }).include("nav").withTags(["wcag2a", "wcag2aa"]).analyze();
      expect(results.violations.map((v) => v.id)).toEqual([]);
      await fold.click();
    }
  });

  test("a closed group opens while its task is the route; rows open tasks; keyboard reaches the rows", async ({ page, context, harness }, info) => {
    await withTasks(await scenarioFor(context, info));
    await openWindow(page, harness);
    await row(page, "Find a flight. comparing fares").click();
    await expect(page.locator("[data-screen=task]").getByRole("heading", { name: "Find a flight" })).toBeVisible();
    await expect(row(page, "Find a flight. comparing fares")).toHaveAttribute("aria-current", "page");
    // "Done this week" stays open while its task is the route, though stored closed.
    const fold = nav(page).getByRole("button", { name: /Done this week/ });
    await fold.click();
    await row(page, "Sort receipts. done").click();
    await fold.click();
    expect(await page.evaluate(() => localStorage.getItem("vorn.sidebar.Done this week"))).toBe("0");
    await expect(row(page, "Sort receipts. done")).toHaveAttribute("aria-current", "page");
    await row(page, "Chat").click();
    await expect(row(page, "Sort receipts. done")).toHaveCount(0);
    // Keyboard: Tab from the Chat button reaches the first task row.
    await row(page, "Chat").focus();
    await page.keyboard.press("Tab");
    await expect(row(page, "Pay the plumber. waiting for your yes")).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(nav(page).getByRole("button", { name: "Delete Pay the plumber" })).toBeFocused();
  });

  test("deleting: the confirmation by state, the open task's deletion returns to chat, a refusal puts the row back once", async ({ page, context, harness }, info) => {
    // Many steps, one of them holding an answer back.
    test.slow();
    const control = await scenarioFor(context, info);
    await withTasks(control);
    await openWindow(page, harness);
    const confirm = page.getByRole("alertdialog");
    const cases = [
      ["Morning digest", "It goes from your tasks, and stops running on its schedule.", "Delete"],
      ["Find a flight", "It's still going. Deleting it stops it too.", "Stop and delete"],
    ] as const;
    for (const [title, body, yes] of cases) {
      await nav(page).getByRole("button", { name: `Delete ${title}` }).click();
      await expect(confirm).toHaveAccessibleName(`Delete "${title}"?`);
      await expect(confirm).toContainText(body);
      await expect(confirm.getByRole("button", { name: yes, exact: true })).toBeVisible();
      await confirm.getByRole("button", { name: "Cancel" }).click();
    }
    await nav(page).getByRole("button", { name: /Done this week/ }).click();
    await nav(page).getByRole("button", { name: "Delete Sort receipts" }).click();
    await expect(confirm).toContainText("It goes from your tasks, with what it did.");
    await confirm.getByRole("button", { name: "Cancel" }).click();

    // The open task, refused with a reason: back to chat, the row gone at once, then back once with the reason.
    await control.fail("vorn.removeTask", "PRECONDITION_FAILED", "It is running on a phone", 1);
    // Held until the row is seen gone, so the refusal cannot come first however slow the machine.
    await control.hold("vorn.removeTask");
    await row(page, "Find a flight. comparing fares").click();
    await expect(page.locator("[data-screen=task]")).toBeVisible();
    await nav(page).getByRole("button", { name: "Delete Find a flight" }).click();
    await confirm.getByRole("button", { name: "Stop and delete" }).click();
    await expect(page.locator("[data-screen=chat]")).toBeVisible();
    await expect(row(page, /^Find a flight\./)).toHaveCount(0);
    await control.release("vorn.removeTask");
    await expect(nav(page).getByRole("alert")).toHaveText("Couldn't delete \"Find a flight\". It is running on a phone", { timeout: 10_000 });
    await expect(row(page, /^Find a flight\./)).toHaveCount(1);

    // Any other refusal: "Try again."; the refetch already holds the task, so it is not doubled.
    await control.fail("vorn.removeTask", "BAD_REQUEST", "nope", 1);
    await nav(page).getByRole("button", { name: "Delete Water bill" }).click();
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    await expect(nav(page).getByRole("alert")).toHaveText("Couldn't delete \"Water bill\". Try again.");
    await expect(row(page, /^Water bill\./)).toHaveCount(1);

    // Accepted: the row leaves and the list is read again (the service no longer has it). The service drops it
    // only once the question is open: the read after the refusal above may still be out, and answered without
    // the row it would take it away before the click.
    await nav(page).getByRole("button", { name: "Delete Renew domain" }).click();
    await control.answer("vorn.tasks", { tasks: kTasks.filter((t) => t.id !== "s4") });
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    await expect(row(page, /^Renew domain\./)).toHaveCount(0);
    await expect(nav(page).getByRole("alert")).toHaveCount(0);
    // Batched calls name their procedures in the path, their inputs by position in the body.
    // The row leaves before its call is sent: the last call may still be on its way.
    const removals = async () => (await control.requests()).filter((r) => r.path.includes("vorn.removeTask")).map((r) => {
      const names = decodeURIComponent(r.path.split("/api/trpc/")[1]!.split("?")[0]!).split(",");
      return (JSON.parse(r.body) as Record<string, { json: unknown }>)[String(names.indexOf("vorn.removeTask"))]!.json;
    });
    await expect.poll(removals).toEqual([{ id: "r2" }, { id: "s3" }, { id: "s4" }]);
  });
});

test.describe("resizable edge", () => {
  for (const [stored, width] of [["500", 420], ["abc", 260], ["219.6", 220]] as const) {
    test(`a stored width of ${stored} opens at ${width}`, async ({ page, context, harness }, info) => {
      await scenarioFor(context, info);
      await openWindow(page, harness, { "vorn.sidebar.width": stored });
      const edge = page.getByRole("separator", { name: "Sidebar width" });
      await expect(edge).toHaveAttribute("aria-valuenow", String(width));
      await expect(edge).toHaveAttribute("aria-valuemin", "220");
      await expect(edge).toHaveAttribute("aria-valuemax", "420");
      expect(Math.round((await nav(page).boundingBox())!.width)).toBe(width);
    });
  }

  test("arrow keys move and store, clamped; a double click restores; a drag stores only on release", async ({ page, context, harness }, info) => {
    await scenarioFor(context, info);
    await openWindow(page, harness);
    const edge = page.getByRole("separator", { name: "Sidebar width" });
    const stored = () => page.evaluate(() => localStorage.getItem("vorn.sidebar.width"));
    await edge.focus();
    await page.keyboard.press("ArrowRight");
    await expect(edge).toHaveAttribute("aria-valuenow", "276");
    expect(await stored()).toBe("276");
    await page.keyboard.press("Shift+ArrowRight");
    await expect(edge).toHaveAttribute("aria-valuenow", "324");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowRight");
    await expect(edge).toHaveAttribute("aria-valuenow", "420");
    expect(await stored()).toBe("420");
    await page.keyboard.press("Shift+ArrowLeft");
    await expect(edge).toHaveAttribute("aria-valuenow", "372");
    await edge.dblclick();
    await expect(edge).toHaveAttribute("aria-valuenow", "260");
    expect(await stored()).toBe("260");

    const box = (await edge.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y, { steps: 4 });
    await expect(edge).toHaveAttribute("aria-valuenow", "300");
    expect(await stored()).toBe("260");
    await page.mouse.move(x - 100, y, { steps: 4 });
    await expect(edge).toHaveAttribute("aria-valuenow", "220");
    await page.mouse.up();
    expect(await stored()).toBe("220");
  });
});
