import { test, expect } from "./program";
import { sentTo, signedIn } from "./signed_in";

// Asks through the program: the pile read through the backend's `api`, the
// card answered there, and the seen mark sent once, each call carrying the
// account's token the backend keeps.
const kAsk = `ak_${"a".repeat(32)}`;

test("asks are answered and marked seen through the program", async ({ page, open, program }) => {
  const control = program.service.control;
  control.answer("default", "vorn.asks.pile", { asks: [{ id: kAsk, tool: "ask__new", input: {}, createdAt: new Date().toISOString(),
    card: { title: "Which day suits?" }, answer: { choose: [{ value: "mon", label: "Monday" }, { value: "tue", label: "Tuesday" }] } }] });
  const before = control.requestsOf("default").length;
  try {
    await signedIn(page, open, async () => {
      const card = page.locator("[data-ask-card][data-depth='0']");
      await expect(card).toContainText("Which day suits?");
      await expect.poll(() => sentTo(program, "vorn.asks.seen", before)).toEqual([{ ids: [kAsk] }]);
      control.answer("default", "vorn.asks.pile", { asks: [] });
      await card.getByRole("button", { name: "Tuesday" }).click();
      await expect.poll(() => sentTo(program, "vorn.asks.answer", before)).toEqual([{ id: kAsk, value: { chose: ["tue"] }, surface: "web" }]);
      await expect(card).toHaveCount(0);
      const heard = control.requestsOf("default").slice(before).filter((r) => /vorn\.asks\.(answer|seen)/.test(r.path));
      for (const call of heard) expect(call.headers.authorization).toBe("Bearer token-default-0");
    });
  } finally {
    control.answer("default", "vorn.asks.pile", { asks: [] });
  }
});
