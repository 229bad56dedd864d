import { describe, expect, it } from "vitest";
import { dealLine, inviteLink, personRight, shareText, stateLine, withoutScheme } from "../logic";

const deal = { offer: { percent: 20, months: 3 }, commissionPercent: 30, commissionMonths: 1 };

describe("invite people", () => {
  it.each([
    ["https://app.example.com/window.html", "ABCD23", "https://app.example.com/i/ABCD23"],
    ["http://127.0.0.1:4000/", "ABCD23", "http://127.0.0.1:4000/i/ABCD23"],
    ["vorn-asset://index.html", "ABCD23", "https://vorn.invalid/i/ABCD23"],
    ["not an address", "A/B?C", "https://vorn.invalid/i/A%2FB%3FC"],
  ])("%s links %s as %s", (href, code, link) => {
    expect(inviteLink(href, code)).toBe(link);
  });

  it("words the deal, the share and each person", () => {
    expect(withoutScheme("https://vorn.invalid/i/ABCD23")).toBe("vorn.invalid/i/ABCD23");
    expect(dealLine({ deal, totals: null })).toBe("They get 20% off for 3 months after their free trial.");
    expect(dealLine({ deal, totals: { earned: 0, settled: 0, held: 0, currency: "EUR" } }))
      .toBe("They get 20% off for 3 months after their free trial. You get 30% of their plan's price for their first month.");
    expect(dealLine({ deal: { ...deal, offer: null, commissionMonths: 12 }, totals: { earned: 0, settled: 0, held: 0, currency: "EUR" } }))
      .toBe("You get 30% of their plan's price for their first 12 months.");
    expect(dealLine({ deal: { ...deal, offer: null }, totals: null })).toBe("Share your link and they can try Vorn.");
    expect(shareText({ deal }, "L")).toBe("Try Vorn with my link and get 20% off for 3 months after your free trial: L");
    expect(shareText({ deal: { ...deal, offer: null } }, "L")).toBe("Try Vorn with my link: L");
    expect([stateLine({ kind: "paying", plan: "Vorn Mini", since: "2026-03-04T10:00:00Z" }), stateLine({ kind: "trial", until: "2026-12-30T00:00:00Z" }),
      stateLine({ kind: "trial" }), stateLine({ kind: "stopped" }), stateLine({ kind: "none" })])
      .toEqual(["Vorn Mini since 4 Mar", "Free trial until 30 Dec", "On their free trial", "Stopped paying", "Joined, no plan yet"]);
    const earned = { amount: 600, currency: "EUR" };
    expect(personRight({ name: "A", state: { kind: "paying", plan: "Mini", since: "2026-01-01" }, earned, monthsLeft: 1 })).toEqual({ amount: "€6.00", under: "1 month left" });
    expect(personRight({ name: "A", state: { kind: "stopped" }, earned, monthsLeft: 0 })).toEqual({ amount: "€6.00", under: null });
    expect(personRight({ name: "A", state: { kind: "none" }, earned: { amount: 0, currency: "EUR" }, monthsLeft: 0 })).toEqual({ amount: "Not yet", under: null });
  });
});
