// The vault's sealing peer: seals and opens "vs2." and "vs1." texts with
// noble (ML-KEM-768, X25519) and Node's WebCrypto (SHA-256, HKDF, AES-GCM),
// taking the labels from infra/vault-crypto/labels.json.
//
// Reads {"requests": [...]} on standard input and writes {"answers": [...]},
// one answer per request, in order. Bytes travel as base64url.
//   {"op": "seal", "version": 1 or 2, "public": X25519 public key,
//    "publicPq": encapsulation key (version 2), "binding": text,
//    "plaintext": bytes}                       → {"text": sealed text}
//   {"op": "open", "secret": X25519 secret, "seed": ML-KEM seed or null,
//    "binding": text, "text": sealed text}     → {"plaintext": bytes or null}
//   {"op": "keys", "secret": ..., "seed": ...} → {"public", "publicPq"}
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const labels = JSON.parse(readFileSync(path.join(here, '..', '..', 'infra', 'vault-crypto', 'labels.json'), 'utf8'));
const subtle = webcrypto.subtle;
const utf8 = new TextEncoder();

const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64u = (text) => {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  return new Uint8Array(Buffer.from(text, 'base64url'));
};
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const sha256 = async (bytes) => new Uint8Array(await subtle.digest('SHA-256', bytes));
const hkdf = async (salt, ikm, label) => {
  const key = await subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
  return new Uint8Array(await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(label) }, key, 256));
};
const gcmKey = (raw, usage) => subtle.importKey('raw', raw, 'AES-GCM', false, [usage]);
const allZero = (bytes) => bytes.every((b) => b === 0);

async function seal({ version, public: publicKey, publicPq, binding, plaintext }) {
  const r = unb64u(publicKey);
  const ephemeral = webcrypto.getRandomValues(new Uint8Array(32));
  const e = x25519.getPublicKey(ephemeral);
  const zx = x25519.getSharedSecret(ephemeral, r);
  if (allZero(zx)) throw new Error('recipient refused');
  let head;
  let key;
  if (version === 2) {
    const ek = unb64u(publicPq);
    const { cipherText, sharedSecret } = ml_kem768.encapsulate(ek);
    key = await hkdf(concat(e, r, await sha256(ek), await sha256(cipherText)), concat(sharedSecret, zx), labels.hkdf_v2);
    head = concat(e, cipherText);
  } else {
    key = await hkdf(concat(e, r), zx, labels.hkdf_v1);
    head = e;
  }
  const n = webcrypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(
    await subtle.encrypt({ name: 'AES-GCM', iv: n, additionalData: utf8.encode(binding), tagLength: 128 },
      await gcmKey(key, 'encrypt'), unb64u(plaintext)));
  return { text: (version === 2 ? 'vs2.' : 'vs1.') + b64u(concat(head, n, sealed)) };
}

async function open({ secret, seed, binding, text }) {
  const own = unb64u(secret);
  const r = x25519.getPublicKey(own);
  const v2 = text.startsWith('vs2.');
  if (!v2 && !text.startsWith('vs1.')) return { plaintext: null };
  let bytes;
  try {
    bytes = unb64u(text.slice(4));
  } catch {
    return { plaintext: null };
  }
  if (bytes.length < (v2 ? 1148 : 60)) return { plaintext: null };
  const e = bytes.subarray(0, 32);
  const zx = x25519.getSharedSecret(own, e);
  if (allZero(zx)) return { plaintext: null };
  let key;
  let rest;
  if (v2) {
    if (!seed) return { plaintext: null };
    const { publicKey: ek, secretKey: dk } = ml_kem768.keygen(unb64u(seed));
    const c = bytes.subarray(32, 1120);
    const k = ml_kem768.decapsulate(c, dk);
    key = await hkdf(concat(e, r, await sha256(ek), await sha256(c)), concat(k, zx), labels.hkdf_v2);
    rest = bytes.subarray(1120);
  } else {
    key = await hkdf(concat(e, r), zx, labels.hkdf_v1);
    rest = bytes.subarray(32);
  }
  try {
    const plain = await subtle.decrypt(
      { name: 'AES-GCM', iv: rest.subarray(0, 12), additionalData: utf8.encode(binding), tagLength: 128 },
      await gcmKey(key, 'decrypt'), rest.subarray(12));
    return { plaintext: b64u(new Uint8Array(plain)) };
  } catch {
    return { plaintext: null };
  }
}

function keys({ secret, seed }) {
  const out = { public: b64u(x25519.getPublicKey(unb64u(secret))) };
  if (seed) out.publicPq = b64u(ml_kem768.keygen(unb64u(seed)).publicKey);
  return out;
}

const request = JSON.parse(readFileSync(0, 'utf8'));
const answers = [];
for (const r of request.requests) {
  if (r.op === 'seal') answers.push(await seal(r));
  else if (r.op === 'open') answers.push(await open(r));
  else if (r.op === 'keys') answers.push(keys(r));
  else throw new Error(`unknown op ${r.op}`);
}
process.stdout.write(JSON.stringify({ answers }));
