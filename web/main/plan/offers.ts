// A plan's introductory offer: the store's free web trial and an invite's
// discount, and the texts the chooser shows for it.
import { formatMoney } from "./money";

/** The word by which the service names the card payments of the main window as a store's payer. */
export const kCardPayer = "card";

export interface PricedPlan {
  id: string;
  name: string;
  monthlyPriceCents?: number | null;
  currency?: string | null;
}

export interface WebTrial {
  planId: string;
  days: number;
}

export interface ReferralOffer {
  code: string;
  inviter: string;
  percent: number;
  months: number;
  stores: { payer: string; planId: string }[];
}

export interface Offer {
  tag: string;
  /** The price shown in place of the usual one. */
  price: string;
  period: string;
  button: string;
  terms: string;
  /** The discounted monthly price in minor units, when there is a discount and a price. */
  discounted: number | null;
}

/** "{unit}" for one, else "{n} {unit}s". */
export function periodText(n: number, unit: "week" | "day" | "month"): string {
  return n === 1 ? unit : `${n} ${unit}s`;
}

/** "a {unit}" for one, else "every {n} {unit}s". */
export function repeatText(n: number, unit: "week" | "day" | "month"): string {
  return n === 1 ? `a ${unit}` : `every ${n} ${unit}s`;
}

const wholeCount = (n: unknown, max: number): n is number => typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= max;

/** The trial's period: weeks when the days are a multiple of 7, else days; null without a trial for this plan. */
export function trialPeriod(plan: PricedPlan, trial: WebTrial | null | undefined): string | null {
  if (!trial || trial.planId !== plan.id || !wholeCount(trial.days, 3660)) return null;
  return trial.days % 7 === 0 ? periodText(trial.days / 7, "week") : periodText(trial.days, "day");
}

/** The discount for this plan when the invite offers one payable by card here. */
export function discountFor(plan: PricedPlan, offer: ReferralOffer | null | undefined, payer = kCardPayer):
  { percent: number; months: number } | null {
  if (!offer || !Array.isArray(offer.stores)) return null;
  if (!offer.stores.some((s) => s && s.payer === payer && s.planId === plan.id)) return null;
  if (!wholeCount(offer.percent, 100) || !wholeCount(offer.months, 120)) return null;
  return { percent: offer.percent, months: offer.months };
}

/** A price less a percentage, in whole minor units. */
export function discountedPrice(minor: number, percent: number): number {
  return Math.round((minor * (100 - percent)) / 100);
}

/** The plan's introductory offer, or null when it has none. */
export function planOffer(plan: PricedPlan, trial: WebTrial | null | undefined, referral: ReferralOffer | null | undefined,
  payer = kCardPayer): Offer | null {
  const cents = plan.monthlyPriceCents;
  if (typeof cents !== "number" || !Number.isFinite(cents) || cents <= 0) return null;
  const price = formatMoney(cents, (plan.currency ?? "EUR").toUpperCase());
  const free = trialPeriod(plan, trial);
  const discount = discountFor(plan, referral, payer);
  const name = plan.name;
  if (free !== null && discount === null) {
    return {
      tag: `Your first ${free} free`, price: "Free", period: `first ${free}`, button: `Get ${name}, first ${free} free`,
      terms: `Free for your first ${free}, then ${price} a month until you cancel.`, discounted: null,
    };
  }
  if (discount === null) return null;
  const p = discount.percent;
  const months = periodText(discount.months, "month");
  const discounted = discountedPrice(cents, p);
  const cut = formatMoney(discounted, (plan.currency ?? "EUR").toUpperCase());
  if (free === null) {
    return {
      tag: `${p}% off for ${months}`, price: cut, period: `first ${months}`, button: `Get ${name}, ${p}% off for ${months}`,
      terms: `${cut} a month for your first ${months}, then ${price} a month until you cancel.`, discounted,
    };
  }
  return {
    tag: `${free} free, then ${p}% off for ${months}`, price: "Free", period: `then ${cut} for ${months}`,
    button: `Get ${name}, first ${free} free`,
    terms: `Free for ${free}, then ${cut} a month for ${months}, then ${price} a month until you cancel.`, discounted,
  };
}
