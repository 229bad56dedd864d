// The lines of the Vorn page's cards and the order of who can use it.
import type { OrganisationMember, VornProfile } from "../../bridge/service/procedures";
import type { Cue } from "./knowledge";
import { counted } from "./names";

export const knowledgeLine = (notes: number) => (notes === 0 ? "Nothing yet." : counted(notes, "note", "notes"));

export function cuesLine(cues: readonly Cue[]): { text: string; failing: boolean } {
  if (cues.length === 0) return { text: "Nothing yet.", failing: false };
  const stopped = cues.filter((c) => c.failing > 0).length;
  return { text: `${counted(cues.length, "cue", "cues")}${stopped ? `, ${stopped} stopped` : ""}`, failing: stopped > 0 };
}

/** The apps card's line; `ask` highlights it in the ask colour. */
export function appsLine(apps: VornProfile["apps"]): { text: string; ask: boolean } {
  const orgs = apps.orgs ?? [];
  const again = orgs.find((o) => o.accounts.some((a) => a.signInAgain));
  if (again) return { text: `Sign in to ${again.title} again`, ask: true };
  const steps = orgs.find((o) => o.accounts.some((a) => a.stepsLeft));
  if (steps) return { text: `Finish setting up ${steps.title}`, ask: true };
  const accounts = orgs.reduce((n, o) => n + o.accounts.length, 0);
  return { text: accounts ? counted(accounts, "account", "accounts") : "Let Vorn use your other accounts", ask: false };
}

export function devicesLine(computers: readonly { name: string }[]): string {
  if (computers.length === 0) return "Pair a computer";
  if (computers.length <= 2) return computers.map((c) => c.name).join(", ");
  return `${computers.length} devices`;
}

const kRoleRank: Record<OrganisationMember["role"], number> = { owner: 0, admin: 1, member: 2 };

/** Who can use an organisation's Vorn: the person first, then owners, admins and members, each by name (or e-mail). */
export function orderMembers(members: readonly OrganisationMember[], me: string): OrganisationMember[] {
  const key = (m: OrganisationMember) => (m.name.trim() || m.email).toLocaleLowerCase();
  return [...members].sort((a, b) => Number(b.userId === me) - Number(a.userId === me)
    || (kRoleRank[a.role] ?? 3) - (kRoleRank[b.role] ?? 3) || key(a).localeCompare(key(b)));
}

export const kRoleLines: Record<OrganisationMember["role"], string> = {
  owner: "Owner. Can rename it and change how it acts",
  admin: "Admin. Can rename it and change how it acts",
  member: "Can talk to it",
};
