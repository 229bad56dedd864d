// The invite people screen's link and texts.
import type { ReferralAnswer, ReferralState } from "../../bridge/service/plan_procedures";
import { formatMoney } from "../plan/money";
import { monthsText } from "../plan/invite_code";

/** The maker's public site, for pages not served over the web. */
export const kMakerSite = "https://vorn.invalid";

/** The page's own origin when served over http or https, else the maker's site, then "/i/" and the code. */
export function inviteLink(href: string, code: string): string {
  let base = kMakerSite;
  try {
    const here = new URL(href);
    if (here.protocol === "http:" || here.protocol === "https:") base = here.origin;
  } catch {
    // Not an address: the maker's site.
  }
  return `${base.replace(/\/+$/, "")}/i/${encodeURIComponent(code)}`;
}

export const withoutScheme = (link: string) => link.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");

/** The line under the heading. */
export function dealLine(r: Pick<ReferralAnswer, "deal" | "totals">): string {
  const offer = r.deal.offer;
  const parts: string[] = [];
  if (offer) parts.push(`They get ${offer.percent}% off for ${monthsText(offer.months)} after their free trial.`);
  if (r.totals) {
    const n = r.deal.commissionMonths;
    parts.push(`You get ${r.deal.commissionPercent}% of their plan's price for their first ${n === 1 ? "month" : monthsText(n)}.`);
  }
  return parts.length > 0 ? parts.join(" ") : "Share your link and they can try Vorn.";
}

export function shareText(r: Pick<ReferralAnswer, "deal">, link: string): string {
  const offer = r.deal.offer;
  return offer ? `Try Vorn with my link and get ${offer.percent}% off for ${monthsText(offer.months)} after your free trial: ${link}`
    : `Try Vorn with my link: ${link}`;
}

const dayMonth = (at: Date | string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? "" : `${d.getUTCDate()} ${d.toLocaleString("en-GB", { month: "short", timeZone: "UTC" })}`;
};

/** A person's state line. */
export function stateLine(state: ReferralState): string {
  switch (state.kind) {
    case "paying": return `${state.plan} since ${dayMonth(state.since)}`;
    case "trial": return state.until ? `Free trial until ${dayMonth(state.until)}` : "On their free trial";
    case "stopped": return "Stopped paying";
    default: return "Joined, no plan yet";
  }
}

/** What shows at a person's right. */
export function personRight(p: ReferralAnswer["people"][number]): { amount: string; under: string | null } {
  const amount = formatMoney(p.earned.amount, p.earned.currency);
  if (p.state.kind === "paying") return { amount, under: `${monthsText(p.monthsLeft)} left` };
  return { amount: p.earned.amount > 0 ? amount : "Not yet", under: null };
}
