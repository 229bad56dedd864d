// Verification codes (time-based one-time passwords): reading a seed from the
// setup key or the otpauth:// address a site shows, its stored text form, and
// working out the code of a moment over WebCrypto's HMAC.

export type SeedAlgorithm = "SHA1" | "SHA256" | "SHA512";

export interface Seed {
  /** The shared key, 10 to 128 bytes. */
  secret: Uint8Array;
  digits: number;
  period: number;
  algorithm: SeedAlgorithm;
}

export const kNotASetupKey = "That isn't a setup key. Paste the key the site shows when you set up an authenticator app, or scan its QR code.";
export const kCountsUp = "That code counts up each time it's used, not with the time. Vorn only keeps codes that change with the time.";
export const kDigits = "A code has 6 to 8 digits.";
export const kPeriod = "A code lasts 1 to 300 seconds.";
export const kKeyLength = "That setup key is too short or too long to be one. Check it was pasted whole.";
export const cantMake = (algorithm: string) => `Vorn can't make codes with ${algorithm}.`;

const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const kAlgorithms: readonly SeedAlgorithm[] = ["SHA1", "SHA256", "SHA512"];
const kHash: Record<SeedAlgorithm, string> = { SHA1: "SHA-1", SHA256: "SHA-256", SHA512: "SHA-512" };

/** RFC 4648 base 32 as setup keys are typed: case, blanks, "-" and padding ignored; null when unreadable. */
export function readBase32(text: string): Uint8Array | null {
  const clean = text.toUpperCase().replace(/[\s-]/g, "").replace(/=+$/, "");
  const out = new Uint8Array(Math.floor((clean.length * 5) / 8));
  let bits = 0;
  let value = 0;
  let at = 0;
  for (const c of clean) {
    const digit = kAlphabet.indexOf(c);
    if (digit < 0) return null;
    value = ((value << 5) | digit) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (value >> bits) & 0xff;
    }
  }
  return out;
}

/** Upper-case base 32 without padding. */
export function writeBase32(bytes: Uint8Array): string {
  let out = "";
  let bits = 0;
  let value = 0;
  for (const byte of bytes) {
    value = ((value << 8) | byte) & 0xffff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(value >> bits) & 31];
    }
  }
  if (bits > 0) out += kAlphabet[(value << (5 - bits)) & 31];
  return out;
}

function decodePart(text: string): string | null {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return null;
  }
}

/** The query's pairs, names lower-cased; null when a pair doesn't decode. */
function queryPairs(query: string): Map<string, string> | null {
  const pairs = new Map<string, string>();
  for (const part of query.split("&")) {
    if (part === "") continue;
    const cut = part.indexOf("=");
    const name = decodePart(cut < 0 ? part : part.slice(0, cut));
    const value = decodePart(cut < 0 ? "" : part.slice(cut + 1));
    if (name === null || value === null) return null;
    const key = name.toLowerCase();
    if (!pairs.has(key)) pairs.set(key, value);
  }
  return pairs;
}

const wholeIn = (text: string, low: number, high: number): number | null => {
  if (!/^\d{1,4}$/.test(text)) return null;
  const n = Number(text);
  return n >= low && n <= high ? n : null;
};

/** A seed from pasted text, or the problem to show. */
export function readSeed(text: string): { seed: Seed } | { problem: string } {
  const trimmed = text.trim();
  if (trimmed === "") return { problem: kNotASetupKey };
  let secretText = trimmed;
  let algorithm: SeedAlgorithm = "SHA1";
  let digits = 6;
  let period = 30;
  if (trimmed.slice(0, 8).toLowerCase() === "otpauth:") {
    if (trimmed.slice(8, 10) !== "//") return { problem: kNotASetupKey };
    const rest = trimmed.slice(10);
    const typeEnd = rest.search(/[/?#]/);
    const type = (typeEnd < 0 ? rest : rest.slice(0, typeEnd)).toLowerCase();
    if (type !== "totp") return { problem: kCountsUp };
    const ask = rest.indexOf("?");
    const hash = rest.indexOf("#");
    const query = ask < 0 || (hash >= 0 && hash < ask) ? "" : rest.slice(ask + 1, hash > ask ? hash : undefined);
    const pairs = queryPairs(query);
    if (pairs === null) return { problem: kNotASetupKey };
    secretText = pairs.get("secret") ?? "";
    const named = (pairs.get("algorithm") ?? "SHA1").toUpperCase().replace("-", "");
    if (!kAlgorithms.includes(named as SeedAlgorithm)) return { problem: cantMake(named) };
    algorithm = named as SeedAlgorithm;
    const d = wholeIn(pairs.get("digits") ?? "6", 6, 8);
    if (d === null) return { problem: kDigits };
    digits = d;
    const p = wholeIn(pairs.get("period") ?? "30", 1, 300);
    if (p === null) return { problem: kPeriod };
    period = p;
  }
  const secret = readBase32(secretText);
  if (secret === null) return { problem: kNotASetupKey };
  if (secret.length < 10 || secret.length > 128) {
    secret.fill(0);
    return { problem: kKeyLength };
  }
  return { seed: { secret, digits, period, algorithm } };
}

/** The seed as an item keeps it in its `totp` field. */
export function seedText(seed: Seed): string {
  return `otpauth://totp/?secret=${writeBase32(seed.secret)}&algorithm=${seed.algorithm}&digits=${seed.digits}&period=${seed.period}`;
}

/** Reads pasted text and gives its stored form, or the problem; the key read is zeroed. */
export function seedTextOf(text: string): { text: string } | { problem: string } {
  const read = readSeed(text);
  if ("problem" in read) return read;
  const out = seedText(read.seed);
  read.seed.secret.fill(0);
  return { text: out };
}

/** The code at `now` (milliseconds since the epoch) and the whole seconds it has left. */
export async function codeAt(seed: Seed, now: number): Promise<{ code: string; left: number }> {
  const seconds = Math.floor(now / 1000);
  const counter = Math.floor(seconds / seed.period);
  const message = new Uint8Array(8);
  new DataView(message.buffer).setBigUint64(0, BigInt(counter));
  const key = await crypto.subtle.importKey("raw", seed.secret as BufferSource, { name: "HMAC", hash: kHash[seed.algorithm] },
    false, ["sign"]);
  const mac = new Uint8Array(await crypto.subtle.sign("HMAC", key, message));
  const offset = mac[mac.length - 1]! & 0x0f;
  const value = ((mac[offset]! & 0x7f) << 24) | (mac[offset + 1]! << 16) | (mac[offset + 2]! << 8) | mac[offset + 3]!;
  mac.fill(0);
  const code = String(value % 10 ** seed.digits).padStart(seed.digits, "0");
  return { code, left: seed.period - (seconds % seed.period) };
}

/** A code as shown: two halves with a space, the first taking the extra digit. */
export function splitCode(code: string): string {
  const half = Math.ceil(code.length / 2);
  return `${code.slice(0, half)} ${code.slice(half)}`;
}
