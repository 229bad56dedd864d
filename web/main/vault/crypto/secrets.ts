// Secret buffers: every key, secret and plain value the vault's code makes
// lives in a Uint8Array allocated or adopted here and overwritten with zeros
// by `wipe` as soon as the step that needed it ends. Tests install a watcher
// that sees every such buffer, and may fix the randomness.

type Watcher = (buffer: Uint8Array) => void;

let watcher: Watcher | null = null;
let fixedRandom: ((out: Uint8Array) => void) | null = null;

/** A zeroed buffer for secret bytes. */
export function secretBytes(size: number): Uint8Array<ArrayBuffer> {
  const buffer = new Uint8Array(size);
  watcher?.(buffer);
  return buffer;
}

/** Takes a buffer a library or WebCrypto made as a secret of ours. */
export function adopt<T extends Uint8Array>(buffer: T): T {
  watcher?.(buffer);
  return buffer;
}

/** Overwrites each buffer with zeros; absent ones are skipped. */
export function wipe(...buffers: (Uint8Array | null | undefined)[]): void {
  for (const buffer of buffers) buffer?.fill(0);
}

/** Fresh random bytes; a secret buffer when `secret` is set. */
export function randomBytes(size: number, secret = false): Uint8Array<ArrayBuffer> {
  const out = secret ? secretBytes(size) : new Uint8Array(size);
  if (fixedRandom) fixedRandom(out);
  else crypto.getRandomValues(out);
  return out;
}

/** Test hooks: see every secret buffer, and replace the random source. */
export const vaultTestHooks = {
  watchSecrets(next: Watcher | null): void { watcher = next; },
  useRandom(next: ((out: Uint8Array) => void) | null): void { fixedRandom = next; },
};
