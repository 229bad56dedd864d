import { describe, expect, it } from "vitest";
import { inviteLine, localeRegion, organisationLine, sharesLine } from "../logic";

const deal = { offer: { percent: 20, months: 3 }, commissionPercent: 30, commissionMonths: 12 };

describe("you", () => {
  it("words the organisation card", () => {
    expect(organisationLine({ active: true, role: "owner", owner: null, seats: 1 })).toBe("You own it. 1 seat");
    expect(organisationLine({ active: true, role: "member", owner: "Sam", seats: 4 })).toBe("Sam owns it. 4 seats");
    expect(organisationLine({ active: false, role: "owner", owner: null, seats: 1 })).toBe("Waiting for its first payment");
  });

  it("words the invite card by deal and totals", () => {
    expect(inviteLine(null)).toBe("Share Vorn");
    expect(inviteLine({ deal, totals: null, people: [] })).toBe("Give 20% off for 3 months");
    expect(inviteLine({ deal: { ...deal, offer: { percent: 10, months: 1 } }, totals: null, people: [] })).toBe("Give 10% off for 1 month");
    expect(inviteLine({ deal: { ...deal, offer: null }, totals: null, people: [] })).toBe("Share Vorn");
    expect(inviteLine({ deal, totals: { earned: 0, currency: "EUR" }, people: [{ state: { kind: "trial" } }] })).toBe("Earn 30% of their plan for 12 months");
    expect(inviteLine({ deal, totals: { earned: 1250, currency: "EUR" }, people: [{ state: { kind: "paying" } }, { state: { kind: "stopped" } }] }))
      .toBe("€12.50 earned, 1 paying");
  });

  it("counts shared links and reads the locale's region", () => {
    expect([sharesLine(0), sharesLine(3)]).toEqual(["None open", "3 open"]);
    expect([localeRegion("en-IE"), localeRegion("de-DE"), localeRegion("fr"), localeRegion(""), localeRegion("!!")]).toEqual(["IE", "DE", undefined, undefined, undefined]);
  });
});
