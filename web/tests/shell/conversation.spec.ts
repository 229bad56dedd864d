import { test, expect, invoke, kAccount } from "./program";

// The main chat through the program: signed in on the built page, its
// procedures go through the backend's `api`, and its watch stream opens to
// the service's own origin (the page host's policy lets the pages' websockets
// reach it): the `watch` frame, a running turn's steps drawn from the
// stream's events, a hostile frame dropped with its warning, and the turn's
// end.
test("the main chat follows a turn over the watch stream to the service", async ({ open, page, program }) => {
  const control = program.service.control;
  const warnings: string[] = [];
  page.on("console", (line) => { if (line.type() === "warning") warnings.push(line.text()); });
  await page.addInitScript(() => {
    localStorage.setItem("vorn.setUpMac.done", "1");
    localStorage.setItem("vorn.firstPlan.user-1", "1");
  });
  await open("main");
  const opened = control.watchHeard("default").opened;
  try {
    await page.getByRole("button", { name: "Continue with email" }).click();
    await page.getByLabel("Email").fill(kAccount.email);
    await page.getByLabel("Password").fill(kAccount.password);
    await page.keyboard.press("Enter");
    await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 10_000 });
    await expect.poll(() => control.watchHeard("default").open).toBe(1);
    expect(control.watchHeard("default").opened).toBe(opened + 1);
    await expect.poll(() => control.watchHeard("default").heard.map((h) => JSON.parse(h) as unknown))
      .toContainEqual(expect.objectContaining({ type: "watch", device: "web" }));

    control.watchSend("default", JSON.stringify({ type: "hello", protocol: 1,
      turn: { id: "t5", running: true, seq: 0, messageId: null, answering: null } }));
    for (const [seq, text] of [[1, "reading your calendar"], [2, "checking the weather"]] as const) {
      control.watchSend("default", JSON.stringify({ type: "event",
        event: { type: "activity", turn: "t5", seq, text, past: text, pose: "reading" } }));
    }
    const group = page.locator("li[data-type=steps] [data-group-state=running]");
    await expect(group).toContainText("Reading your calendar");
    await expect(group).toContainText("Checking the weather");
    await expect(page.getByRole("button", { name: "Stop Vorn" })).toBeVisible();

    control.watchSend("default", "not json at all");
    await expect.poll(() => warnings.filter((w) => w.startsWith("vorn: the box sent something that doesn't fit, dropped:")))
      .toHaveLength(1);
    expect(control.watchHeard("default").open).toBe(1);

    control.watchSend("default", JSON.stringify({ type: "event",
      event: { type: "done", turn: "t5", seq: 3, inbound: null, outbounds: [] } }));
    await expect(page.getByRole("button", { name: "Stop Vorn" })).toHaveCount(0);
    await expect(page.locator("[data-group-state=running]")).toHaveCount(0);
  } finally {
    expect(await invoke(page, "sign_out")).toBeNull();
  }
});
