// The page's sealed texts against the backend's and the noble peer's: the
// fixture's texts are what the backend's sealer makes from the same random
// stream (its GoogleTest checks that), and tests/peers/vault_sealer.mjs opens
// and seals with its own code.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { base64url, bindings, fromBase64url, openSealed, publicKeys, sealTo, utf8 } from "..";
import { useFixedRandom, useSystemRandom } from "./fixed_random";

const root = new URL("../../../../../", import.meta.url);
const file = JSON.parse(readFileSync(new URL("infra/vault-crypto/tests/page_sealed.json", root), "utf8")) as {
  secret: string; seed: string; public: string; publicPqSha256: string; use: [string, string, string, string];
  plain: string; random: number; sealed: { vs1: string; vs2: string };
};
const labels = JSON.parse(readFileSync(new URL("infra/vault-crypto/labels.json", root), "utf8")) as Record<string, string>;
const pair = { secret: fromBase64url(file.secret)!, seed: fromBase64url(file.seed)! };
const use = bindings.use(...file.use);
const text = (b: Uint8Array | null) => (b ? new TextDecoder().decode(b) : null);

afterEach(useSystemRandom);

function peer(requests: object[]): { plaintext?: string | null; text?: string }[] {
  const out = execFileSync("node", [fileURLToPath(new URL("tests/peers/vault_sealer.mjs", root))], { input: JSON.stringify({ requests }), timeout: 20_000 });
  return (JSON.parse(out.toString()) as { answers: { plaintext?: string | null; text?: string }[] }).answers;
}

describe("sealed texts across the page, the backend and the noble peer", () => {
  it("come out byte for byte as the backend's from the same random stream, with the same keys", async () => {
    const keys = publicKeys(pair);
    expect(base64url(keys.public)).toBe(file.public);
    expect(createHash("sha256").update(keys.publicPq!).digest("hex")).toBe(file.publicPqSha256);
    useFixedRandom(file.random);
    expect(await sealTo(keys.public, utf8(file.plain), use)).toBe(file.sealed.vs1);
    useFixedRandom(file.random);
    expect(await sealTo(keys.public, utf8(file.plain), use, keys.publicPq!)).toBe(file.sealed.vs2);
    useSystemRandom();
    expect(text(await openSealed(file.sealed.vs1, pair, use))).toBe(file.plain);
    expect(text(await openSealed(file.sealed.vs2, pair, use))).toBe(file.plain);
  });

  it("open in the noble peer, and the peer's open here", async () => {
    const keys = publicKeys(pair);
    const binding = [labels.binding_use, ...file.use].join("\n");
    const plain = base64url(utf8(file.plain));
    const mine = { vs1: await sealTo(keys.public, utf8(file.plain), use), vs2: await sealTo(keys.public, utf8(file.plain), use, keys.publicPq!) };
    const answers = peer([
      { op: "open", secret: file.secret, seed: file.seed, binding, text: mine.vs1 },
      { op: "open", secret: file.secret, seed: file.seed, binding, text: mine.vs2 },
      { op: "open", secret: file.secret, seed: file.seed, binding: binding + "x", text: mine.vs2 },
      { op: "seal", version: 1, public: file.public, binding, plaintext: plain },
      { op: "seal", version: 2, public: file.public, publicPq: base64url(keys.publicPq!), binding, plaintext: plain },
    ]);
    expect(answers.slice(0, 3).map((a) => a.plaintext)).toEqual([plain, plain, null]);
    expect(text(await openSealed(answers[3]!.text!, pair, use))).toBe(file.plain);
    expect(text(await openSealed(answers[4]!.text!, pair, use))).toBe(file.plain);
    expect(await openSealed(answers[4]!.text!, { secret: pair.secret }, use)).toBeNull();
  });
});
