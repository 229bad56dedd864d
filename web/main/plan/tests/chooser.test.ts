import { describe, expect, it } from "vitest";
import { firstPick, offeredPlans, type ActionContext, planAction, planDescription, planLine, planPriceLine, termsLine, usageMeters, type Plan, type Store } from "../chooser";
import { planOffer } from "../offers";

const free: Plan = { id: "free", name: "Free", slot: 0, monthlyPriceCents: 0, currency: "EUR" };
const mini: Plan = { id: "starter", name: "Vorn Mini", slot: 1, monthlyPriceCents: 2000, currency: "EUR", limits: { callMinutes: 60, computerMinutes: 600 }, computerHours: 10.4 };
const mega: Plan = { id: "pro", name: "Vorn Mega", slot: 2, monthlyPriceCents: 6000, currency: "EUR", limits: { callMinutes: 300, computerMinutes: null }, computerHours: 40 };
const giga: Plan = { id: "giga", name: "Vorn Giga", slot: 3, monthlyPriceCents: 1000, currency: "EUR" };
const hidden: Plan = { id: "old", name: "Old", monthlyPriceCents: 500 };
const sales: Plan = { id: "big", name: "Big", slot: 4, monthlyPriceCents: 0, contactSales: true };
const store = (over: Partial<Store> = {}): Store => ({ billedBy: "vorn", payingElsewhere: null, payingByCard: false, codeOpen: true, webTrial: null, ...over });
const ids = (plans: Plan[]) => plans.map((p) => p.id);

describe("plan chooser", () => {
  it("offers slotted plans in slot order, the free plan first when the current one is paid", () => {
    const all = [giga, mega, hidden, free, mini];
    expect(ids(offeredPlans(all, free))).toEqual(["free", "starter", "pro", "giga"]);
    expect(ids(offeredPlans(all, null))).toEqual(["free", "starter", "pro", "giga"]);
    expect(ids(offeredPlans([{ ...free, slot: 9 }, mini, mega], mega))).toEqual(["free", "starter", "pro"]);
    expect(ids(offeredPlans([{ ...free, slot: null }, mini, mega], mega))).toEqual(["free", "starter", "pro"]);
    expect(ids(offeredPlans([{ ...free, slot: null }, mini, mega], null))).toEqual(["starter", "pro"]);
    expect(ids(offeredPlans([mini, sales], mini))).toEqual(["starter", "big"]);
  });

  it("picks the first plan priced above the current one, else the current, else the first", () => {
    const offered = [free, mini, mega, giga];
    expect(firstPick(offered, free)?.id).toBe("starter");
    expect(firstPick(offered, null)?.id).toBe("starter");
    expect(firstPick(offered, mini)?.id).toBe("pro");
    expect(firstPick([free, mini, mega], mega)?.id).toBe("pro");
    expect(firstPick([free, mini], { ...mega, slot: null })?.id).toBe("free");
    expect(firstPick([], null)).toBeNull();
  });

  it.each([
    ["the current plan", mini, { current: mini }, { label: "Your plan", does: "none", enabled: false, primary: false }],
    ["a paid plan", mega, { current: free }, { label: "Get Vorn Mega, €60.00 a month", does: "buy", enabled: true, primary: true }],
    ["a paid plan without a price text", mega, { current: free, paymentPrice: null }, { label: "Get Vorn Mega", does: "buy", enabled: false, primary: true }],
    ["a paid plan before the store is known", mega, { current: free, store: null }, { label: "Get Vorn Mega, €60.00 a month", does: "buy", enabled: false, primary: true }],
    ["a paid plan with an offer", mini, { current: free, offer: planOffer(mini, { planId: "starter", days: 14 }, null) },
      { label: "Get Vorn Mini, first 2 weeks free", does: "buy", enabled: true, primary: true }],
    ["paying elsewhere, a paid plan", mega, { current: mini, store: store({ payingElsewhere: "You pay in the App Store." }) },
      { label: "Get Vorn Mega", does: "none", enabled: false, primary: false }],
    ["paying elsewhere, the free plan", free, { current: mini, store: store({ payingElsewhere: "You pay in the App Store." }) },
      { label: "Free", does: "none", enabled: false, primary: false }],
    ["the free plan, App Store paid here by card", free, { current: mini, store: store({ billedBy: "apple", payingByCard: true }) },
      { label: "Cancel in the App Store", does: "cancel", enabled: true, primary: false }],
    ["the free plan, App Store not by card", free, { current: mini, store: store({ billedBy: "apple", payingByCard: false }) },
      { label: "Your plan ends this month", does: "none", enabled: false, primary: false }],
    ["the free plan, Google Play", free, { current: mini, store: store({ billedBy: "google", payingByCard: true }) },
      { label: "Cancel in Google Play", does: "cancel", enabled: true, primary: false }],
    ["the free plan, paid here", free, { current: mini, store: store({ payingByCard: true }) },
      { label: "Cancel your plan", does: "cancel", enabled: true, primary: false }],
    ["the organisation plan without one", giga, { current: mini }, { label: "Start an organisation", does: "organisation", enabled: true, primary: false }],
    ["the organisation plan with one", giga, { current: mini, organisation: "Northwind" }, { label: "Open Northwind", does: "organisation", enabled: true, primary: false }],
  ])("%s", (_, plan, over, expected) => {
    expect(planAction(plan as Plan, { store: store(), paymentPrice: "€60.00", offer: null, organisation: null, ...over } as ActionContext)).toEqual(expected);
  });

  it("describes, lines and prices each plan", () => {
    expect(planDescription(mini)).toBe("60 call minutes and 10 hours on Vorn's computer a month.");
    expect(planDescription({ ...mini, computerHours: null })).toBe("60 call minutes a month.");
    expect(planDescription(free)).toBe("Vorn is off until you pick a plan.");
    expect(planDescription(giga)).toBe("Vorn for an organisation. Each person has a Mini or Mega seat, and the organisation pays for them.");
    expect([free, mini, mega, giga].map((p) => planLine(p, mini, null))).toEqual(["Vorn is off", "Your plan", "Heavy use", "For an organisation"]);
    expect(planLine(giga, mini, "Northwind")).toBe("Northwind");
    expect(planPriceLine(giga, null, null)).toEqual({ price: "€10.00", was: null, after: "+ a seat each" });
    expect(planPriceLine(free, null, null)).toEqual({ price: "Free", was: null, after: null });
    expect(planPriceLine(mini, null, null)).toEqual({ price: "…", was: null, after: "a month" });
    expect(planPriceLine(mini, "€20.00", planOffer(mini, { planId: "starter", days: 14 }, null)))
      .toEqual({ price: "Free", was: "€20.00", after: "first 2 weeks" });
  });

  it("words the terms", () => {
    const offer = planOffer(mini, { planId: "starter", days: 10 }, null);
    expect(termsLine(giga, mini, null)).toBe("Paid by card every month until you wind it down.");
    expect(termsLine(mini, mini, offer)).toBe("This is the plan you have.");
    expect(termsLine(free, mini, null)).toBe("Vorn stops at the end of the month you've paid for.");
    expect(termsLine(mini, free, offer)).toBe("Free for your first 10 days, then €20.00 a month until you cancel. Cancel anytime here, on your plan.");
    expect(termsLine(mega, free, null)).toBe("Renews every month until you cancel. Cancel anytime here, on your plan.");
  });

  it("meters this month against the plan's limits, never past full", () => {
    expect(usageMeters(mini, { callMinutes: 30, computerMinutes: 90 })).toEqual([
      { label: "Calls", text: "30 of 60 minutes", fill: 0.5 },
      { label: "Vorn's computer", text: "1.5 of 10.0 hours", fill: 0.15 },
    ]);
    expect(usageMeters(mega, { callMinutes: 400, computerMinutes: 5 })).toEqual([{ label: "Calls", text: "400 of 300 minutes", fill: 1 }]);
    expect(usageMeters({ ...mini, limits: { callMinutes: 0 } }, { callMinutes: -5 })).toEqual([{ label: "Calls", text: "0 of 0 minutes", fill: 0 }]);
    expect(usageMeters(free, null)).toEqual([]);
  });
});
