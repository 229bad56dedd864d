// The organisation screens' decisions: who may do what to whom, and the
// seat, people, token and time texts.

export type Role = "owner" | "admin" | "member";
export type SeatPlan = "starter" | "pro";

export interface Member {
  userId: string;
  name: string;
  email: string;
  role: Role;
  seatPlanId: SeatPlan;
}

export interface Permissions {
  changeSeat: boolean;
  makeAdmin: boolean;
  makeMember: boolean;
  handOver: boolean;
  remove: boolean;
  leave: boolean;
}

/** What a person of one role may do to a member (themselves when `self`). */
export function permissions(me: Role, member: Role, self: boolean): Permissions {
  const owner = me === "owner";
  return {
    changeSeat: owner || me === "admin",
    makeAdmin: owner && member === "member",
    makeMember: owner && member === "admin",
    handOver: owner && !self,
    remove: !self && member !== "owner" && (owner || member === "member"),
    leave: self && me !== "owner",
  };
}

export const seatShort = (seat: string) => (seat === "starter" ? "Mini" : "Mega");
export const seatName = (seat: string) => `Vorn ${seatShort(seat)}`;

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

/** "{n} Mini seat(s)" / "{n} Mega seat(s)". */
export const seatCount = (n: number, seat: string) => plural(n, `${seatShort(seat)} seat`);

/** "Just you" or "{n} people". */
export const peopleText = (n: number) => (n === 1 ? "Just you" : `${n} people`);

/** "{n} Mini, {m} Mega", only the kinds present. */
export function seatBreakdown(members: readonly { seatPlanId: string }[]): string {
  const mini = members.filter((m) => m.seatPlanId === "starter").length;
  const mega = members.length - mini;
  return [mini > 0 ? `${mini} Mini` : "", mega > 0 ? `${mega} Mega` : ""].filter((s) => s !== "").join(", ");
}

/** A member's line: the seat, then ". Owner" or ". Admin". */
export function memberLine(m: { role: string; seatPlanId: string }): string {
  const role = m.role === "owner" ? ". Owner" : m.role === "admin" ? ". Admin" : "";
  return `${seatShort(m.seatPlanId)} seat${role}`;
}

/** The role words: "You own it", "You're an admin", "{owner} owns it" or "You have a seat". */
export function roleWords(role: string, owner: string | null | undefined): string {
  if (role === "owner") return "You own it";
  if (role === "admin") return "You're an admin";
  if (owner) return `${owner} owns it`;
  return "You have a seat";
}

/** The role line with the seat count. */
export const roleLine = (role: string, owner: string | null | undefined, seats: number) => `${roleWords(role, owner)}. ${plural(seats, "seat")}`;

/** Up to five members' initials, and "+{n}" for the rest. */
export function faces(members: readonly { name: string; email: string }[], shown = 5): { initials: string[]; more: string | null } {
  const initials = members.slice(0, shown).map((m) => initialOf(m.name || m.email));
  const rest = members.length - initials.length;
  return { initials, more: rest > 0 ? `+${rest}` : null };
}

/** The first letter of a name, upper-cased, or "?". */
export function initialOf(name: string | null | undefined): string {
  const first = Array.from((name ?? "").trim())[0];
  return first ? first.toUpperCase() : "?";
}

/** Whole days left until `expiresAt`, rounded up and at least 1. */
export function daysLeft(expiresAt: Date, now: Date): number {
  const ms = expiresAt.getTime() - now.getTime();
  if (!Number.isFinite(ms)) return 1;
  return Math.max(1, Math.ceil(ms / 86_400_000));
}

/** An invite's line. */
export function inviteLine(invite: { seatPlanId: string; role: string; expiresAt: Date }, now: Date): string {
  const admin = invite.role === "admin" ? ", admin" : "";
  return `Invited, ${seatShort(invite.seatPlanId)} seat${admin}. ${plural(daysLeft(invite.expiresAt, now), "day")} left`;
}

/** Tokens: as they are under 1,000, "{n}K" under a million, "{n}M" (one decimal below ten million, ".0" dropped). */
export function tokensText(n: number): string {
  if (!Number.isFinite(n) || n < 0) return "0";
  if (n < 1000) return String(Math.round(n));
  if (n < 1_000_000) {
    const k = Math.round(n / 1000);
    return k >= 1000 ? "1M" : `${k}K`;
  }
  const m = n / 1_000_000;
  if (m >= 10) return `${Math.round(m)}M`;
  const one = (Math.round(m * 10) / 10).toFixed(1).replace(/\.0$/, "");
  return `${one}M`;
}

/** Minutes as "{h} hour(s) {m} minute(s)", leaving out a part that is 0. */
export function minutesText(minutes: number): string {
  const total = Number.isFinite(minutes) && minutes > 0 ? Math.round(minutes) : 0;
  const h = Math.floor(total / 60);
  const m = total % 60;
  const parts = [h > 0 ? plural(h, "hour") : "", m > 0 || h === 0 ? plural(m, "minute") : ""].filter((s) => s !== "");
  return parts.join(" ");
}

/** The seat note shown before starting an organisation. */
export function seatNote(currentPlanId: string | null | undefined, billedBy: string | null | undefined, chosen: string): string {
  if (currentPlanId === "starter" || currentPlanId === "pro") {
    const own = seatShort(currentPlanId);
    if (billedBy === "apple" || billedBy === "google") {
      return `Your ${own} becomes your seat, paid by the organisation. Cancel ${own} in ${billedBy === "apple" ? "the App Store" : "Google Play"}.`;
    }
    return `Your ${own} ends when you start, with what's left of it credited back. The organisation pays for your seat from now.`;
  }
  return `The organisation pays for your ${seatShort(chosen)} seat from now.`;
}

export const kEmail = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** An e-mail the invite dialog may send to. */
export const sendableEmail = (text: string) => text.length <= 320 && kEmail.test(text.trim());

/** "Renews {day} {Month}". */
export function renewsText(at: Date): string {
  return `Renews ${at.getUTCDate()} ${at.toLocaleString("en-GB", { month: "long", timeZone: "UTC" })}`;
}
