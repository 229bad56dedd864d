import { test, expect } from "./program";
import { signedIn } from "./signed_in";

// The main chat through the program: signed in on the built page, its
// procedures go through the backend's `api`, and its watch stream opens to
// the service's own origin (the page host's policy lets the pages' websockets
// reach it): the `watch` frame, a running turn's steps drawn from the
// stream's events, a hostile frame dropped with its warning, and the turn's
// end.
const kStreams = 2;

test("the main chat follows a turn over the watch stream to the service", async ({ open, page, program }) => {
  const control = program.service.control;
  const warnings: string[] = [];
  page.on("console", (line) => { if (line.type() === "warning") warnings.push(line.text()); });
  let opened = 0;
  await signedIn(page, open, async () => {
    // Two streams: the chat's and the sidebar's senses-only one.
    await expect.poll(() => control.watchHeard("default").open).toBe(kStreams);
    expect(control.watchHeard("default").opened).toBe(opened + kStreams);
    await expect.poll(() => control.watchHeard("default").heard.map((h) => JSON.parse(h) as unknown))
      .toEqual(expect.arrayContaining([expect.objectContaining({ type: "watch", device: "web" }), { type: "senses" }]));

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

    // Each stream drops it, and stays open.
    control.watchSend("default", "not json at all");
    await expect.poll(() => warnings.filter((w) => w.startsWith("vorn: the box sent something that doesn't fit, dropped:")))
      .toHaveLength(kStreams);
    expect(control.watchHeard("default").open).toBe(kStreams);

    control.watchSend("default", JSON.stringify({ type: "event",
      event: { type: "done", turn: "t5", seq: 3, inbound: null, outbounds: [] } }));
    await expect(page.getByRole("button", { name: "Stop Vorn" })).toHaveCount(0);
    await expect(page.locator("[data-group-state=running]")).toHaveCount(0);
  }, { opened: () => { opened = control.watchHeard("default").opened; } });
});
