// Candidates from read rows: site names, normalised sites, what gives
// nothing, duplicates of the vault and of the file, and the import's names.
import { describe, expect, it } from "vitest";
import {
  importNames, kNoSignIns, nameFromTitle, nameWithDetail, normalisedSite, siteName, toCandidates, toCandidatesInTurns, type Candidate,
} from "../candidates";
import type { ExportRow, SignInRow } from "../rows";

const signIn = (title: string, username = "", url = "", password = "pw", seed = ""): SignInRow =>
  ({ kind: "sign-in", title, url, username, password, seed });
const read = (rows: ExportRow[], skipped = 0) => ({ app: null, rows, skipped });
const made = (rows: ExportRow[], items: Parameters<typeof toCandidates>[1] = []) => {
  const result = toCandidates(read(rows), items);
  if ("problem" in result) throw new Error(result.problem);
  return result;
};

describe("site names and sites", () => {
  it("names a site from its address", () => {
    const cases: [string, string][] = [
      ["https://www.shop.co.uk/x", "Shop"], ["mail.example.com:8443", "Example"], ["HTTP://WWW.Bank.COM", "Bank"],
      ["https://user@host.org", "User"], ["intranet", "Intranet"], ["a.b.gov.uk", "B"], ["shop.com?q=1", "Shop"], ["https://", ""],
    ];
    for (const [address, name] of cases) expect(siteName(address), address).toBe(name);
  });

  it("normalises only web sites", () => {
    const cases: [string, string | null][] = [
      ["https://Shop.com/login?x", "https://shop.com"], ["shop.com", "https://shop.com"], ["shop.com:443", "https://shop.com"],
      ["https://shop.com:8443/", "https://shop.com:8443"], ["a.b-c.io:99999", "https://a.b-c.io:99999"],
      ["http://", null], ["http://shop.com", null], ["ftp://shop.com", null], ["a@b.com", null], ["https://me@shop.com", null],
      ["localhost", null], ["shop.com:123456", null], ["shop.com:", null], ["shop.com:1:2", null], ["shop_x.com", null],
      ["shop..com", null], ["", null], ["  https://ex.com  ", "https://ex.com"],
    ];
    for (const [address, site] of cases) expect(normalisedSite(address), address).toBe(site);
  });

  it("makes names from titles and adds details within 60 characters", () => {
    expect(nameFromTitle("  My \t bank\n account ")).toBe("My bank account");
    expect(nameFromTitle("x".repeat(70))).toBe("x".repeat(60));
    expect(nameWithDetail("Shop", "ann")).toBe("Shop (ann)");
    expect(nameWithDetail("n".repeat(60), "ann")).toBe(`${"n".repeat(54)} (ann)`);
    expect(nameWithDetail("Shop", "d".repeat(56))).toBe(`S (${"d".repeat(56)})`);
    expect(nameWithDetail("Shop", "d".repeat(57))).toBe("Shop");
  });
});

describe("turning rows into candidates", () => {
  it("makes a sign-in with its values, face, place and code", () => {
    const [shop] = made([signIn(" Shop ", " ann ", " https://www.shop.com/login ", " pw ", "gezd gnbv gy3t qojq gezd")]).candidates;
    expect(shop).toEqual({ line: 1, duplicate: null, kind: "sign-in", name: "Shop", detail: "ann", site: "https://www.shop.com/login",
      hasCode: true, face: { username: "ann" }, place: "https://www.shop.com",
      values: { username: "ann", password: " pw ", site: "https://www.shop.com/login",
        totp: "otpauth://totp/?secret=GEZDGNBVGY3TQOJQGEZA&algorithm=SHA1&digits=6&period=30" } } satisfies Candidate);
  });

  it("makes cards and passkeys", () => {
    const { candidates } = made([
      { kind: "card", title: "", number: "4111-1111-1111-4242", expiry: " 05/27 ", cvc: "123", name: " " },
      { kind: "card", title: "", number: "6011000000000004", expiry: "", cvc: "", name: "" },
      { kind: "passkey", title: "", rpId: " Shop.COM ", username: " ann ", credentialId: "cid", userHandle: "", key: "k" },
    ]);
    expect(candidates.map((c) => [c.name, c.detail, c.site, c.values, c.face, c.place])).toEqual([
      ["Visa", "ending 4242", "", { number: "4111111111114242", expiry: "05/27", cvc: "123" },
        { brand: "Visa", last4: "4242", expiry: "05/27" }, undefined],
      ["Card", "ending 0004", "", { number: "6011000000000004" }, { last4: "0004" }, undefined],
      ["Shop", "ann", "shop.com", { rp_id: "shop.com", credential_id: "cid", private_key: "k" }, { site: "shop.com", username: "ann" },
        "https://shop.com"],
    ]);
  });

  it("counts rows that give nothing as skipped, with the reader's own", () => {
    const result = toCandidates(read([
      signIn("No password", "me", "", ""),
      signIn("", "me", "", "pw"),
      signIn("Unreadable code only", "me", "", "", "not a key!"),
      signIn("Code only", "me", "", "", "JBSWY3DPEHPK3PXP"),
      signIn("Bad code kept out", "me", "", "pw", "not a key!"),
      { kind: "card", title: "No number", number: "n/a", expiry: "", cvc: "", name: "" },
      { kind: "passkey", title: "No key", rpId: "a.com", username: "", credentialId: "c", userHandle: "", key: "" },
    ], 4), []);
    expect(result).toMatchObject({ skipped: 9 });
    if ("candidates" in result) {
      expect(result.candidates.map((c) => [c.line, c.name, c.hasCode, Object.keys(c.values)])).toEqual([
        [4, "Code only", true, ["username", "totp"]], [5, "Bad code kept out", false, ["username", "password"]]]);
    }
    expect(toCandidates(read([signIn("", "", "", "")]), [])).toEqual({ problem: kNoSignIns });
  });

  it("marks duplicates of the vault and of the file, ignoring case but not accents", () => {
    const { candidates } = made([
      signIn("Shop", "Ann"), signIn("shop", "ann"), signIn("Café", "ann"), signIn("Mail", "ann"), signIn("Bank", "bob"),
      { kind: "card", title: "", number: "4111111111114242", expiry: "", cvc: "", name: "" },
      { kind: "passkey", title: "", rpId: "shop.com", username: "ANN", credentialId: "c", userHandle: "", key: "k" },
      { kind: "passkey", title: "x", rpId: "shop.com", username: "ann", credentialId: "c2", userHandle: "", key: "k" },
    ], [
      { kind: "sign-in", name: "CAFE", face: { username: "ann" } },
      { kind: "sign-in", name: "Mail (ANN)", face: { username: "ann" } },
      { name: "bank", face: { username: "BOB" } },
      { kind: "card", name: "Old", face: { last4: "4242" } },
      { kind: "sign-in", name: "shop.com", face: { site: "shop.com", username: "ann" } },
    ]);
    expect(candidates.map((c) => c.duplicate)).toEqual([null, "file", null, "vault", "vault", "vault", null, "file"]);
  });

  it("reads in turns to the same result", async () => {
    const rows = Array.from({ length: 120 }, (_, i) => signIn(`S${i % 50}`, `u${i % 7}`));
    expect(await toCandidatesInTurns(read(rows), [], 7)).toEqual(toCandidates(read(rows), []));
  });
});

describe("names for the chosen", () => {
  it("adds usernames to names met twice or in the vault, then numbers", () => {
    const { candidates } = made([signIn("Shop", "ann"), signIn("Shop", "bob"), signIn("Mail", "ann"), signIn("Bank", "")]);
    expect(importNames(candidates, [])).toEqual(["Shop (ann)", "Shop (bob)", "Mail", "Bank"]);
    expect(importNames(candidates, [{ name: "MAIL" }, { name: "mail (ann)" }, { name: "Bank" }, { name: "Bank 2" }]))
      .toEqual(["Shop (ann)", "Shop (bob)", "Mail (ann) 2", "Bank 3"]);
  });

  it("takes each chosen name for those after it, and keeps numbered names within 60", () => {
    const long = "L".repeat(60);
    const { candidates } = made([signIn(long, "d".repeat(57)), signIn(long, "d".repeat(57)), signIn(long, "d".repeat(57))]);
    expect(importNames(candidates, [])).toEqual([long, `${"L".repeat(58)} 2`, `${"L".repeat(58)} 3`]);
  });
});
