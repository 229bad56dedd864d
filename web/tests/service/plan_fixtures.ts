// The stand-in service's answers for billing, invites, the profile, the
// organisation and the bots and weather apps: plans in euros by default, with
// the same plans in dollars and yen for the page tests to swap in.
import type { FixtureCall } from "./fixtures";

const plans = (currency: string, scale: number) => ({
  plans: [
    { id: "free", name: "Free", slot: 0, monthlyPriceCents: 0, currency, limits: null, contactSales: false, computerHours: 0 },
    { id: "starter", name: "Vorn Mini", slot: 1, monthlyPriceCents: 2000 * scale, currency, limits: { callMinutes: 60, computerMinutes: 600 },
      contactSales: false, computerHours: 10 },
    { id: "pro", name: "Vorn Mega", slot: 2, monthlyPriceCents: 6000 * scale, currency, limits: { callMinutes: 300, computerMinutes: 3000 },
      contactSales: false, computerHours: 50 },
    { id: "giga", name: "Vorn Giga", slot: 3, monthlyPriceCents: 1000 * scale, currency, limits: null, contactSales: false, computerHours: 0 },
  ],
});

export const kPlansEur = plans("EUR", 1);
export const kPlansUsd = plans("usd", 1);
export const kPlansJpy = plans("JPY", 1.5);

export const planFixtures: Record<string, unknown> = {
  "vorn.billing.store": { billedBy: "vorn", payingElsewhere: null, payingByCard: false, codeOpen: true, webTrial: null },
  "vorn.billing.changePlan": { kind: "needs_payment", publishableKey: "pk_test_1", clientSecret: "pi_secret_1", subscriptionId: "sub_1" },
  "vorn.billing.confirmPaid": null,
  "vorn.billing.cancelSubscription": null,
  "vorn.referral.offer": null,
  "vorn.referral.mine": {
    code: "ABCD23", deal: { offer: { percent: 20, months: 3 }, commissionPercent: 30, commissionMonths: 12 }, totals: null, people: [],
  },
  "vorn.referral.invite": ({ input }: FixtureCall) => (input?.code === "ABCD23" ? { inviter: "Sam", offer: { percent: 20, months: 3 } } : null),
  "vorn.referral.claim": { ok: true, reason: null, words: null },
  // The one profile answer both screens read: the account's head and what
  // the main Vorn can use and keeps.
  "vorn.profile": {
    me: { userId: "user-1", name: "Robin", email: "robin@example.com", image: null }, org: null, plan: { name: "Free" },
    apps: { orgs: [] }, computers: [], notes: [], watches: [], failed: [],
  },
  "vorn.organisation.members": { members: [] },
  "vorn.organisation.invites": { invites: [] },
  "vorn.organisation.usage": { tokens: 0, callMinutes: 0, computerMinutes: 0 },
  "vorn.organisation.start": { publishableKey: "pk_test_1", clientSecret: "pi_org_1" },
  "vorn.organisation.confirmPaid": null,
  "vorn.organisation.invite": { emailed: true, link: "https://vorn.invalid/join/t1" },
  "vorn.organisation.revokeInvite": null,
  "vorn.organisation.changeSeat": null,
  "vorn.organisation.setRole": null,
  "vorn.organisation.handOver": null,
  "vorn.organisation.remove": null,
  "vorn.organisation.leave": null,
  "vorn.organisation.windDown": null,
  "vorn.organisation.invitation": null,
  "vorn.organisation.accept": { personalPlan: null },
  "vorn.apps.bots": { bots: [] },
  "vorn.apps.keep": null,
  "vorn.apps.botRemove": null,
  "vorn.apps.botConnect": { username: "VornBot" },
  "vorn.apps.weather": { places: [], max: 5 },
  "vorn.apps.weatherFind": ({ input }: FixtureCall) => ({
    found: String(input?.query ?? "").toLowerCase().startsWith("os")
      ? [{ name: "Oslo", area: "Oslo, Norway", lat: 59.91, lng: 10.75, zone: "Europe/Oslo" }] : [],
  }),
  "vorn.apps.weatherAdd": null,
  "vorn.apps.weatherRename": null,
  "vorn.apps.weatherRemove": null,
};
