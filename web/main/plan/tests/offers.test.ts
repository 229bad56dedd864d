import { describe, expect, it } from "vitest";
import { discountedPrice, planOffer, periodText, repeatText, type ReferralOffer } from "../offers";

const mini = { id: "starter", name: "Vorn Mini", monthlyPriceCents: 2000, currency: "eur" };
const referral = (over: Partial<ReferralOffer> = {}): ReferralOffer =>
  ({ code: "ABCD23", inviter: "Sam", percent: 20, months: 3, stores: [{ payer: "card", planId: "starter" }], ...over });

describe("offers", () => {
  it.each([
    ["14-day trial", { planId: "starter", days: 14 }, null, {
      tag: "Your first 2 weeks free", price: "Free", period: "first 2 weeks", button: "Get Vorn Mini, first 2 weeks free",
      terms: "Free for your first 2 weeks, then €20.00 a month until you cancel.", discounted: null,
    }],
    ["7-day trial", { planId: "starter", days: 7 }, null, {
      tag: "Your first week free", price: "Free", period: "first week", button: "Get Vorn Mini, first week free",
      terms: "Free for your first week, then €20.00 a month until you cancel.", discounted: null,
    }],
    ["10-day trial", { planId: "starter", days: 10 }, null, {
      tag: "Your first 10 days free", price: "Free", period: "first 10 days", button: "Get Vorn Mini, first 10 days free",
      terms: "Free for your first 10 days, then €20.00 a month until you cancel.", discounted: null,
    }],
    ["discount", null, referral(), {
      tag: "20% off for 3 months", price: "€16.00", period: "first 3 months", button: "Get Vorn Mini, 20% off for 3 months",
      terms: "€16.00 a month for your first 3 months, then €20.00 a month until you cancel.", discounted: 1600,
    }],
    ["discount for a month", null, referral({ months: 1 }), {
      tag: "20% off for month", price: "€16.00", period: "first month", button: "Get Vorn Mini, 20% off for month",
      terms: "€16.00 a month for your first month, then €20.00 a month until you cancel.", discounted: 1600,
    }],
    ["trial then discount", { planId: "starter", days: 14 }, referral(), {
      tag: "2 weeks free, then 20% off for 3 months", price: "Free", period: "then €16.00 for 3 months",
      button: "Get Vorn Mini, first 2 weeks free",
      terms: "Free for 2 weeks, then €16.00 a month for 3 months, then €20.00 a month until you cancel.", discounted: 1600,
    }],
  ])("%s", (_, trial, offer, expected) => {
    expect(planOffer(mini, trial, offer)).toEqual(expected);
  });

  it("gives a discount only when the invite's store pays by card here, for this plan", () => {
    expect(planOffer(mini, null, referral({ stores: [{ payer: "apple", planId: "starter" }] }))).toBeNull();
    expect(planOffer(mini, null, referral({ stores: [{ payer: "card", planId: "pro" }] }))).toBeNull();
    expect(planOffer(mini, null, referral({ stores: [{ payer: "apple", planId: "starter" }] }), "apple")?.tag).toBe("20% off for 3 months");
    expect(planOffer(mini, { planId: "pro", days: 14 }, null)).toBeNull();
  });

  it("rounds the discounted price to whole minor units", () => {
    expect(discountedPrice(1999, 20)).toBe(1599);
    expect(discountedPrice(999, 15)).toBe(849);
    expect(discountedPrice(1999, 100)).toBe(0);
    expect(planOffer({ ...mini, monthlyPriceCents: 1999, currency: "JPY" }, null, referral({ percent: 15 }))?.price).toBe("¥1,699");
  });

  it("refuses offers that don't add up", () => {
    for (const bad of [{ percent: 0 }, { percent: 101 }, { percent: 12.5 }, { percent: Number.NaN }, { months: 0 }, { months: -1 },
      { months: 121 }, { stores: null as unknown as [] }, { stores: [null as unknown as { payer: string; planId: string }] }]) {
      expect(planOffer(mini, null, referral(bad)), JSON.stringify(bad)).toBeNull();
    }
    for (const days of [0, -7, 1.5, Number.NaN, 3661]) expect(planOffer(mini, { planId: "starter", days }, null), String(days)).toBeNull();
    expect(planOffer({ ...mini, monthlyPriceCents: 0 }, { planId: "starter", days: 14 }, referral())).toBeNull();
    expect(planOffer({ ...mini, monthlyPriceCents: undefined }, { planId: "starter", days: 14 }, null)).toBeNull();
  });

  it("writes periods and repeats", () => {
    expect([periodText(1, "week"), periodText(2, "week"), periodText(1, "day"), periodText(3, "month")]).toEqual(["week", "2 weeks", "day", "3 months"]);
    expect([repeatText(1, "month"), repeatText(3, "month")]).toEqual(["a month", "every 3 months"]);
  });
});
