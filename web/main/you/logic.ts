// The You screen's card lines.
import { formatMoney } from "../plan/money";
import { monthsText } from "../plan/invite_code";
import { roleWords } from "../organisation/logic";

/** The organisation card's line. */
export function organisationLine(org: { active: boolean; role: string; owner: string | null; seats: number }): string {
  if (!org.active) return "Waiting for its first payment";
  return `${roleWords(org.role, org.owner)}. ${org.seats} ${org.seats === 1 ? "seat" : "seats"}`;
}

export interface InviteDeal {
  deal: { offer: { percent: number; months: number } | null; commissionPercent: number; commissionMonths: number };
  totals: { earned: number; currency: string } | null;
  people: { state: { kind: string } }[];
}

/** The "Invite people" card's line. */
export function inviteLine(r: InviteDeal | null | undefined): string {
  if (!r) return "Share Vorn";
  if (!r.totals) {
    const offer = r.deal.offer;
    return offer ? `Give ${offer.percent}% off for ${monthsText(offer.months)}` : "Share Vorn";
  }
  const paying = r.people.filter((p) => p.state.kind === "paying").length;
  if (r.totals.earned <= 0 && paying === 0) return `Earn ${r.deal.commissionPercent}% of their plan for ${monthsText(r.deal.commissionMonths)}`;
  return `${formatMoney(r.totals.earned, r.totals.currency)} earned, ${paying} paying`;
}

/** The shared links card's line. */
export const sharesLine = (open: number) => (open > 0 ? `${open} open` : "None open");

/** The region of a locale ("en-IE" → "IE"), or none. */
export function localeRegion(locale: string | undefined | null): string | undefined {
  try {
    const region = new Intl.Locale(String(locale ?? "")).region;
    return region && /^[A-Z]{2}$/.test(region) ? region : undefined;
  } catch {
    return undefined;
  }
}
