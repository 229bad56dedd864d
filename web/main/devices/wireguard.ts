// Reads a router's WireGuard profile as the router page needs it: exactly
// one [Interface] and one [Peer] section (names in any case, on lines of
// their own) and the four keys, each on a line of its own as
// "name = value". The file is outside input: bounded, and never throws.

export const kMostProfileChars = 64 * 1024;

export interface RouterProfile {
  endpoint: string;
  /** The first address, without its "/prefix". */
  address: string;
}

const kKeys = ["privatekey", "publickey", "endpoint", "address"] as const;

export function readProfile(text: string): RouterProfile | null {
  if (typeof text !== "string" || text.length > kMostProfileChars) return null;
  let interfaces = 0;
  let peers = 0;
  const found = new Map<string, string>();
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith(";")) continue;
    const section = /^\[([A-Za-z]+)\]$/.exec(line);
    if (section) {
      const name = section[1]!.toLowerCase();
      if (name === "interface") interfaces += 1;
      else if (name === "peer") peers += 1;
      continue;
    }
    const pair = /^([A-Za-z]+)\s*=\s*(.*)$/.exec(line);
    if (!pair) continue;
    const key = pair[1]!.toLowerCase();
    if ((kKeys as readonly string[]).includes(key) && !found.has(key) && pair[2]!.trim() !== "") found.set(key, pair[2]!.trim());
  }
  if (interfaces !== 1 || peers !== 1 || kKeys.some((k) => !found.has(k))) return null;
  const first = found.get("address")!.split(",")[0]!.trim();
  const address = first.split("/")[0]!.trim();
  if (address === "") return null;
  return { endpoint: found.get("endpoint")!, address };
}
