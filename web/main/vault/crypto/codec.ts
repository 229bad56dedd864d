// Byte codecs of the vault: base64url without padding (strict), UTF-8, and
// the recovery key's Crockford base 32.
import { secretBytes, wipe } from "./secrets";

const kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const kUrlValues = new Map<string, number>([...kUrlAlphabet].map((c, i) => [c, i]));

export function base64url(bytes: Uint8Array): string {
  let out = "";
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out += kUrlAlphabet[n >> 18]! + kUrlAlphabet[(n >> 12) & 63]! + kUrlAlphabet[(n >> 6) & 63]! + kUrlAlphabet[n & 63]!;
  }
  const left = bytes.length - i;
  if (left === 1) {
    const n = bytes[i]! << 16;
    out += kUrlAlphabet[n >> 18]! + kUrlAlphabet[(n >> 12) & 63]!;
  } else if (left === 2) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8);
    out += kUrlAlphabet[n >> 18]! + kUrlAlphabet[(n >> 12) & 63]! + kUrlAlphabet[(n >> 6) & 63]!;
  }
  return out;
}

/**
 * The bytes of a base64url text without padding, or null: another
 * character, a length of 1 modulo 4, or leftover bits that aren't zero.
 * With `secret` the bytes are a secret buffer.
 */
export function fromBase64url(text: string, secret = false): Uint8Array<ArrayBuffer> | null {
  if (text.length % 4 === 1) return null;
  const size = Math.floor((text.length * 6) / 8);
  const out = secret ? secretBytes(size) : new Uint8Array(size);
  let bits = 0;
  let held = 0;
  let at = 0;
  for (const c of text) {
    const v = kUrlValues.get(c);
    if (v === undefined) {
      wipe(out);
      return null;
    }
    held = ((held << 6) | v) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (held >> bits) & 0xff;
    }
  }
  if ((held & ((1 << bits) - 1)) !== 0) {
    wipe(out);
    return null;
  }
  held = 0;
  return out;
}

const kEncoder = new TextEncoder();

export function utf8(text: string): Uint8Array<ArrayBuffer> {
  return kEncoder.encode(text) as Uint8Array<ArrayBuffer>;
}

export function concat(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** `concat` into a secret buffer. */
export function concatSecret(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = secretBytes(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/** 32 bytes as 52 Crockford characters in groups of 4 joined by "-". */
export function recoveryKeyText(bytes: Uint8Array): string {
  let chars = "";
  let held = 0;
  let bits = 0;
  for (const b of bytes) {
    held = ((held << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      chars += kCrockford[(held >> bits) & 31]!;
    }
  }
  if (bits > 0) chars += kCrockford[(held << (5 - bits)) & 31]!;
  held = 0;
  return chars.match(/.{1,4}/g)!.join("-");
}

/**
 * The 32 bytes of a typed recovery key (a secret buffer), or null. Case,
 * white space and "-" don't matter; "I" and "L" read as "1", "O" as "0".
 */
export function readRecoveryKey(typed: string): Uint8Array<ArrayBuffer> | null {
  const text = typed.toUpperCase().replace(/[\s-]/g, "").replace(/[IL]/g, "1").replace(/O/g, "0");
  if (text.length !== 52) return null;
  const out = secretBytes(32);
  let held = 0;
  let bits = 0;
  let at = 0;
  for (const c of text) {
    const v = kCrockford.indexOf(c);
    if (v < 0) {
      wipe(out);
      return null;
    }
    held = ((held << 5) | v) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (held >> bits) & 0xff;
    }
  }
  const leftover = held & ((1 << bits) - 1);
  held = 0;
  if (bits !== 4 || leftover !== 0) {
    wipe(out);
    return null;
  }
  return out;
}
