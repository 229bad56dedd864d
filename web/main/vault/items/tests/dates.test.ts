// The item screens' dates and summary lines.
import { describe, expect, it } from "vitest";
import { lastUsedLine, lastUsedRow, savedLine, summaryLine } from "../dates";

const now = new Date(2026, 11, 28, 15, 0);
const local = (d: number, h = 9, m = 5) => new Date(2026, 11, d, h, m).toISOString();

describe("item dates", () => {
  it("says when an item was last used", () => {
    expect(lastUsedLine(null, now)).toBe("Not used yet.");
    expect(lastUsedLine(local(28, 0, 1), now)).toBe("Last used today.");
    expect(lastUsedLine(local(27, 23, 59), now)).toBe("Last used yesterday.");
    expect(lastUsedLine(local(3), now, "en-GB")).toBe("Last used 3 Dec.");
    expect(lastUsedRow(local(28, 9, 5), now)).toBe("Today at 09:05");
    expect(lastUsedRow(local(27, 21, 30), now)).toBe("Yesterday at 21:30");
    expect(lastUsedRow(local(1, 7, 0), now, "en-GB")).toBe("1 Dec at 07:00");
    expect(lastUsedRow("not a date", now)).toBe("Not used yet");
  });

  it("lines items in lists", () => {
    const createdAt = local(2);
    const cases: [Parameters<typeof summaryLine>[0], string][] = [
      [{ kind: "card", face: { last4: "4242", expiry: "05/27" }, createdAt }, "Ending 4242, expires 05/27"],
      [{ kind: "card", face: { expiry: "05/27" }, createdAt }, "Expires 05/27"],
      [{ kind: "card", face: {}, createdAt }, "Saved 2 Dec"],
      [{ kind: "passkey", face: { username: "ann", site: "shop.com" }, createdAt }, "ann, shop.com"],
      [{ kind: "passkey", createdAt }, "Saved 2 Dec"],
      [{ kind: "sign-in", face: { username: "ann" }, createdAt }, "ann"],
      [{ kind: "secret", face: { username: "ann" }, createdAt }, "Saved 2 Dec"],
    ];
    for (const [item, line] of cases) expect(summaryLine(item, "en-GB")).toBe(line);
    expect(savedLine(undefined)).toBe("Saved");
  });
});
