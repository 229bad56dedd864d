// Test randomness: a fixed stream of bytes, so sealed texts are literals.
import { vaultTestHooks } from "../secrets";

/** Byte i of the stream is (start + 7·i) mod 256. */
export function useFixedRandom(start = 1): void {
  let n = start;
  vaultTestHooks.useRandom((out) => {
    for (let i = 0; i < out.length; i++) {
      out[i] = n & 0xff;
      n += 7;
    }
  });
}

export function useSystemRandom(): void {
  vaultTestHooks.useRandom(null);
}

/** Watches every secret buffer made while `run` runs; answers those not all zero afterwards. */
export async function dirtySecrets(run: () => Promise<unknown>): Promise<{ result: unknown; dirty: number; seen: number }> {
  const seen: Uint8Array[] = [];
  vaultTestHooks.watchSecrets((b) => seen.push(b));
  let result: unknown;
  try {
    result = await run();
  } catch (error) {
    result = error;
  } finally {
    vaultTestHooks.watchSecrets(null);
  }
  return { result, seen: seen.length, dirty: seen.filter((b) => b.some((x) => x !== 0)).length };
}
