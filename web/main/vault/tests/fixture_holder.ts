// A holder for tests: device secrets kept in a map, way identifiers in
// another, and every call recorded.
import { base64url, fromBase64url, type VaultPage, type WayRecord } from "../crypto";
import type { NewSecret, VaultHolder, VaultKeeper } from "../holder";

export interface FixtureHolder extends VaultHolder {
  secrets: Map<string, Uint8Array>;
  ways: Map<string, string>;
  calls: string[];
  next: NewSecret[];
}

export function fixtureHolder(options: { keeper?: VaultKeeper } = {}): FixtureHolder {
  const secrets = new Map<string, Uint8Array>();
  const ways = new Map<string, string>();
  const calls: string[] = [];
  const next: NewSecret[] = [];
  return {
    secrets, ways, calls, next,
    here: "Mac", approve: "with Touch ID", opensWith: "Touch ID", make: "Use Touch ID", kind: "device",
    label: () => "Vorn on Mac",
    can: async () => null,
    myWay: (vault) => ways.get(vault) ?? null,
    keepWay: (vault, id) => { calls.push(`keepWay ${id}`); ways.set(vault, id); },
    forgetWay: (vault, id) => { calls.push(`forgetWay ${id ?? ""}`); ways.delete(vault); if (id) secrets.delete(id); },
    async secretOf(way: WayRecord) {
      calls.push(`secretOf ${way.id}`);
      const s = way.kind === "device" ? secrets.get(way.id) : undefined;
      return s ? fromBase64url(base64url(s), true) : null;
    },
    async newSecret({ id }: { page: VaultPage; id: string; again?: unknown }) {
      calls.push(`newSecret ${id}`);
      const scripted = next.shift();
      if (scripted) return scripted;
      const secret = crypto.getRandomValues(new Uint8Array(32));
      secrets.set(id, secret);
      return { secret: fromBase64url(base64url(secret), true)! };
    },
    exportFile: { pick: async () => null, remove: async () => null },
    exchange: { take: async () => null },
    keeper: options.keeper,
  };
}
