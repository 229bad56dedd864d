import { describe, expect, it } from "vitest";
import {
  daysLeft, faces, inviteLine, memberLine, minutesText, peopleText, permissions, renewsText, roleLine, seatBreakdown, seatCount,
  seatNote, sendableEmail, tokensText, type Role,
} from "../logic";

describe("organisation", () => {
  // me, member, self → changeSeat makeAdmin makeMember handOver remove leave
  it.each([
    ["owner", "owner", true, [1, 0, 0, 0, 0, 0]],
    ["owner", "admin", false, [1, 0, 1, 1, 1, 0]],
    ["owner", "member", false, [1, 1, 0, 1, 1, 0]],
    ["admin", "owner", false, [1, 0, 0, 0, 0, 0]],
    ["admin", "admin", false, [1, 0, 0, 0, 0, 0]],
    ["admin", "admin", true, [1, 0, 0, 0, 0, 1]],
    ["admin", "member", false, [1, 0, 0, 0, 1, 0]],
    ["member", "member", true, [0, 0, 0, 0, 0, 1]],
    ["member", "member", false, [0, 0, 0, 0, 1, 0]],
    ["member", "admin", false, [0, 0, 0, 0, 0, 0]],
    ["member", "owner", false, [0, 0, 0, 0, 0, 0]],
  ] as [Role, Role, boolean, number[]][])("%s over %s (self %s)", (me, member, self, allowed) => {
    const p = permissions(me, member, self);
    expect([p.changeSeat, p.makeAdmin, p.makeMember, p.handOver, p.remove, p.leave].map(Number)).toEqual(allowed);
  });

  it("shows five initials and the rest as a count", () => {
    const seven = ["ada", "Bo", "", "Dee", "Eve", "Fay", "Gus"].map((name, i) => ({ name, email: `p${i}@example.com` }));
    expect(faces(seven)).toEqual({ initials: ["A", "B", "P", "D", "E"], more: "+2" });
    expect(faces(seven.slice(0, 5))).toEqual({ initials: ["A", "B", "P", "D", "E"], more: null });
    expect(faces([{ name: "", email: "" }])).toEqual({ initials: ["?"], more: null });
  });

  it("counts invite days up, never under one", () => {
    const now = new Date("2026-12-28T12:00:00Z");
    expect(daysLeft(new Date("2026-12-29T18:00:00Z"), now)).toBe(2);
    expect(daysLeft(new Date("2026-12-28T11:00:00Z"), now)).toBe(1);
    expect(daysLeft(new Date("2027-01-11T12:00:00Z"), now)).toBe(14);
    expect(daysLeft(new Date("2027-01-11T12:00:01Z"), now)).toBe(15);
    expect(daysLeft(new Date(Number.NaN), now)).toBe(1);
    expect(inviteLine({ seatPlanId: "pro", role: "admin", expiresAt: new Date("2026-12-29T18:00:00Z") }, now)).toBe("Invited, Mega seat, admin. 2 days left");
    expect(inviteLine({ seatPlanId: "starter", role: "member", expiresAt: new Date("2026-12-28T11:00:00Z") }, now)).toBe("Invited, Mini seat. 1 day left");
  });

  it.each([
    [0, "0"], [999, "999"], [1000, "1K"], [1499, "1K"], [1500, "2K"], [999_499, "999K"], [999_500, "1M"], [1_000_000, "1M"],
    [1_250_000, "1.3M"], [1_040_000, "1M"], [9_940_000, "9.9M"], [9_960_000, "10M"], [12_345_678, "12M"], [-5, "0"], [Number.NaN, "0"],
  ])("%s tokens read %s", (n, text) => {
    expect(tokensText(n)).toBe(text);
  });

  it.each([[0, "0 minutes"], [1, "1 minute"], [59, "59 minutes"], [60, "1 hour"], [61, "1 hour 1 minute"], [125, "2 hours 5 minutes"], [120, "2 hours"]])(
    "%s minutes read %s", (n, text) => {
      expect(minutesText(n)).toBe(text);
    });

  it("words seats, people and roles", () => {
    expect([seatCount(1, "starter"), seatCount(3, "pro")]).toEqual(["1 Mini seat", "3 Mega seats"]);
    expect([peopleText(1), peopleText(4)]).toEqual(["Just you", "4 people"]);
    expect(seatBreakdown([{ seatPlanId: "starter" }, { seatPlanId: "pro" }, { seatPlanId: "starter" }])).toBe("2 Mini, 1 Mega");
    expect(seatBreakdown([{ seatPlanId: "pro" }])).toBe("1 Mega");
    expect([memberLine({ role: "owner", seatPlanId: "pro" }), memberLine({ role: "admin", seatPlanId: "starter" }), memberLine({ role: "member", seatPlanId: "pro" })])
      .toEqual(["Mega seat. Owner", "Mini seat. Admin", "Mega seat"]);
    expect([roleLine("owner", null, 1), roleLine("admin", null, 2), roleLine("member", "Sam", 3), roleLine("member", null, 3)])
      .toEqual(["You own it. 1 seat", "You're an admin. 2 seats", "Sam owns it. 3 seats", "You have a seat. 3 seats"]);
    expect(renewsText(new Date("2027-01-05T00:00:00Z"))).toBe("Renews 5 January");
  });

  it("words the seat note by the current plan and who bills it", () => {
    expect(seatNote("starter", "apple", "pro")).toBe("Your Mini becomes your seat, paid by the organisation. Cancel Mini in the App Store.");
    expect(seatNote("pro", "google", "pro")).toBe("Your Mega becomes your seat, paid by the organisation. Cancel Mega in Google Play.");
    expect(seatNote("pro", "vorn", "starter")).toBe("Your Mega ends when you start, with what's left of it credited back. The organisation pays for your seat from now.");
    expect(seatNote("free", "vorn", "starter")).toBe("The organisation pays for your Mini seat from now.");
    expect(seatNote(null, null, "pro")).toBe("The organisation pays for your Mega seat from now.");
  });

  it("sends invites only to addresses of the form name@host.tld", () => {
    for (const ok of ["a@b.co", "  sam@example.com ", "x.y+z@mail.example.org"]) expect(sendableEmail(ok), ok).toBe(true);
    for (const bad of ["", "a@b", "@b.co", "a b@c.de", "a@b .co", "a@@b.co", `${"a".repeat(320)}@b.co`]) expect(sendableEmail(bad), bad).toBe(false);
    const start = performance.now();
    sendableEmail(`${"a@".repeat(200)}`);
    expect(performance.now() - start).toBeLessThan(100);
  });
});
