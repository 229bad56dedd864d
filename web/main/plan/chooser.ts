// The plan chooser's decisions: which plans are offered and in what order,
// which is picked first, and what each plan's texts and action button are.
import { planPrice } from "./money";
import type { Offer, WebTrial } from "./offers";

export interface Plan {
  id: string;
  name: string;
  slot?: number | null;
  monthlyPriceCents?: number | null;
  currency?: string | null;
  limits?: { callMinutes?: number | null; computerMinutes?: number | null } | null;
  contactSales?: boolean;
  computerHours?: number | null;
}

export interface Store {
  billedBy: string;
  payingElsewhere: string | null;
  payingByCard: boolean;
  codeOpen: boolean;
  webTrial: WebTrial | null;
}

const price = (p: Plan | null | undefined) => (typeof p?.monthlyPriceCents === "number" && Number.isFinite(p.monthlyPriceCents) ? p.monthlyPriceCents : 0);

/** Free: priced 0 and not a contact-sales plan. */
export function isFree(plan: Plan): boolean {
  return price(plan) === 0 && !plan.contactSales;
}

/** The plans with a slot in slot order; when the current plan is paid, the free plan first. */
export function offeredPlans(plans: readonly Plan[], current: Plan | null): Plan[] {
  const offered = plans.filter((p) => typeof p.slot === "number" && Number.isFinite(p.slot))
    .sort((a, b) => (a.slot as number) - (b.slot as number));
  if (current && !isFree(current)) {
    const free = offered.find(isFree) ?? plans.find(isFree);
    if (free) return [free, ...offered.filter((p) => p !== free)];
  }
  return offered;
}

/** The first offered plan priced above the current one, else the current one, else the first. */
export function firstPick(offered: readonly Plan[], current: Plan | null): Plan | null {
  const above = offered.find((p) => price(p) > price(current));
  return above ?? offered.find((p) => p.id === current?.id) ?? offered[0] ?? null;
}

function joinAnd(parts: string[]): string {
  if (parts.length <= 1) return parts.join("");
  return `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

/** The head's description of the picked plan. */
export function planDescription(plan: Plan): string {
  if (plan.id === "giga") return "Vorn for an organisation. Each person has a Mini or Mega seat, and the organisation pays for them.";
  if (isFree(plan)) return "Vorn is off until you pick a plan.";
  const parts: string[] = [];
  const calls = plan.limits?.callMinutes;
  if (typeof calls === "number" && Number.isFinite(calls)) parts.push(`${calls} call minutes`);
  const hours = plan.computerHours;
  if (typeof hours === "number" && Number.isFinite(hours)) parts.push(`${Math.round(hours)} hours on Vorn's computer`);
  return parts.length === 0 ? "" : `${joinAnd(parts)} a month.`;
}

/** A plan's line in the radio group. */
export function planLine(plan: Plan, current: Plan | null, organisation: string | null): string {
  if (current && plan.id === current.id) return "Your plan";
  if (plan.id === "giga") return organisation ?? "For an organisation";
  if (isFree(plan)) return "Vorn is off";
  return plan.id === "pro" ? "Heavy use" : "Light use";
}

/** A plan's price and what follows it ("a month", the offer's period, "+ a seat each"), or no suffix for a free plan. */
export function planPriceLine(plan: Plan, paymentPrice: string | null, offer: Offer | null): { price: string; was: string | null; after: string | null } {
  if (plan.id === "giga") return { price: planPrice(plan) ?? "…", was: null, after: "+ a seat each" };
  if (isFree(plan)) return { price: "Free", was: null, after: null };
  const usual = paymentPrice ?? "…";
  if (offer) return { price: offer.price, was: usual, after: offer.period };
  return { price: usual, was: null, after: "a month" };
}

export type Does = "none" | "buy" | "cancel" | "organisation";

export interface Action {
  label: string;
  does: Does;
  enabled: boolean;
  primary: boolean;
}

export interface ActionContext {
  current: Plan | null;
  /** Null while the store is not known. */
  store: Store | null;
  paymentPrice: string | null;
  offer: Offer | null;
  organisation: string | null;
}

/** The action button under the plans. */
export function planAction(plan: Plan, ctx: ActionContext): Action {
  const none = (label: string): Action => ({ label, does: "none", enabled: false, primary: false });
  if (ctx.current && plan.id === ctx.current.id) return none("Your plan");
  if (plan.id === "giga") {
    return { label: ctx.organisation ? `Open ${ctx.organisation}` : "Start an organisation", does: "organisation", enabled: true, primary: false };
  }
  const store = ctx.store;
  if (store?.payingElsewhere) return none(isFree(plan) ? plan.name : `Get ${plan.name}`);
  if (isFree(plan)) {
    if (ctx.current && !isFree(ctx.current)) {
      if (store?.payingByCard) {
        const label = store.billedBy === "apple" ? "Cancel in the App Store" : store.billedBy === "google" ? "Cancel in Google Play" : "Cancel your plan";
        return { label, does: "cancel", enabled: true, primary: false };
      }
      return none("Your plan ends this month");
    }
    return none(plan.name);
  }
  const label = ctx.offer?.button ?? (ctx.paymentPrice ? `Get ${plan.name}, ${ctx.paymentPrice} a month` : `Get ${plan.name}`);
  const enabled = store !== null && !store.payingElsewhere && price(plan) > 0 && ctx.paymentPrice !== null;
  return { label, does: "buy", enabled, primary: true };
}

/** The terms line under the button. */
export function termsLine(plan: Plan, current: Plan | null, offer: Offer | null): string {
  if (plan.id === "giga") return "Paid by card every month until you wind it down.";
  if (current && plan.id === current.id) return "This is the plan you have.";
  if (isFree(plan)) return "Vorn stops at the end of the month you've paid for.";
  if (offer) return `${offer.terms} Cancel anytime here, on your plan.`;
  return "Renews every month until you cancel. Cancel anytime here, on your plan.";
}

export interface Meter {
  label: string;
  text: string;
  /** From 0 to 1. */
  fill: number;
}

const fillOf = (used: number, limit: number) => (limit > 0 ? Math.max(0, Math.min(1, used / limit)) : used > 0 ? 1 : 0);
const count = (n: unknown) => (typeof n === "number" && Number.isFinite(n) && n >= 0 ? n : 0);

/** "This month"'s meters for the current plan's limits. */
export function usageMeters(plan: Plan | null, thisMonth: { callMinutes?: number | null; computerMinutes?: number | null } | null): Meter[] {
  const limits = plan?.limits;
  if (!limits) return [];
  const meters: Meter[] = [];
  if (typeof limits.callMinutes === "number" && Number.isFinite(limits.callMinutes)) {
    const used = count(thisMonth?.callMinutes);
    meters.push({ label: "Calls", text: `${Math.round(used)} of ${limits.callMinutes} minutes`, fill: fillOf(used, limits.callMinutes) });
  }
  if (typeof limits.computerMinutes === "number" && Number.isFinite(limits.computerMinutes)) {
    const used = count(thisMonth?.computerMinutes);
    meters.push({
      label: "Vorn's computer", text: `${(used / 60).toFixed(1)} of ${(limits.computerMinutes / 60).toFixed(1)} hours`,
      fill: fillOf(used, limits.computerMinutes),
    });
  }
  return meters;
}
