import { test, expect } from "./program";
import { secondStart, sentTo, signedIn } from "./signed_in";

// The apps screens through the program: a needs-a-connection card's sign-in
// begun over the backend's `api` (the sign-in page opened with the backend's
// open_link);
// its result coming back as a second start with the desktop link, which the
// backend hands the page as "apps-back"; the trip's card showing the result.
test("a sign-in result comes back through the program's deep link to the trip's screen", async ({ page, open, program }) => {
  const control = program.service.control;
  control.thread("default", [{ id: "m1", direction: "outbound", source: "reply", text: "I need your notes.", trace: null, hasImage: false,
    failed: false, imageUrl: null, recordedAt: new Date().toISOString(),
    output: { kind: "needsConnection", connection: "notes/notes", org: "Notes", title: "Notes" } }]);
  const before = control.requestsOf("default").length;
  try {
    await signedIn(page, open, async () => {
      const card = page.locator("[data-card=needs-connection]");
      await expect(card).toContainText("Let Vorn use Notes");
      await card.getByRole("button", { name: "Sign in" }).click();
      await expect.poll(() => sentTo(program, "vorn.apps.begin", before)).toEqual([{ org: "notes", permissions: ["notes.read"] }]);
      await expect.poll(() => page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip"))).not.toBeNull();
      expect(await secondStart(program, "vorn-desktop://apps?org=notes&allowed=notes.read")).toBe(0);
      await expect(card.locator("[data-card=connected]")).toContainText("Notes is connected", { timeout: 10_000 });
      // The result is the trip's now, for its card.
      const trip = JSON.parse((await page.evaluate(() => sessionStorage.getItem("vorn.sign-in.trip")))!) as { back: unknown };
      expect(trip.back).toEqual(expect.objectContaining({ org: "notes", allowed: ["notes.read"] }));
    });
  } finally {
    control.thread("default", 0);
  }
});
