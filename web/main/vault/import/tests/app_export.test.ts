// Reading an application's export: the problems, every credential type, the
// codes, the card expiry's turn-around, skipped items and the exporter's name.
import { describe, expect, it } from "vitest";
import { expiryOf, kAppMostChars, kAppNewer, kAppTooBig, kAppUnreadable, readAppExport } from "../app_export";

const exportOf = (items: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ version: { major: 1, minor: 0 }, exporterDisplayName: "Passwords", accounts: [{ items }], ...extra });
const field = (value: string) => ({ fieldType: "string", value });

describe("reading an application's export", () => {
  it("names each problem", () => {
    const cases: [string, string][] = [
      ["not json", kAppUnreadable],
      ["[]", kAppUnreadable],
      ["null", kAppUnreadable],
      ["{\"version\":{\"major\":1}}", kAppUnreadable],
      ["{\"accounts\":{}}", kAppUnreadable],
      ["{\"version\":{\"major\":2},\"accounts\":[]}", kAppNewer],
      ["{\"version\":{\"major\":0},\"accounts\":[]}", kAppNewer],
      ["[".repeat(100_000), kAppUnreadable],
    ];
    for (const [text, problem] of cases) expect(readAppExport(text), text.slice(0, 40)).toEqual({ problem });
    // A version that isn't a number, or none, is read.
    expect(readAppExport("{\"version\":{\"major\":\"2\"},\"accounts\":[]}")).toEqual({ read: { app: null, rows: [], skipped: 0 } });
  });

  it("refuses text past 20 MiB, at the edge", () => {
    const base = "{\"accounts\":[]}";
    expect(kAppMostChars).toBe(20_971_520);
    expect("read" in readAppExport(base + " ".repeat(kAppMostChars - base.length))).toBe(true);
    expect(readAppExport(base + " ".repeat(kAppMostChars - base.length + 1))).toEqual({ problem: kAppTooBig });
  });

  it("reads sign-ins, cards and passkeys, the code going to the first sign-in only", () => {
    const read = readAppExport(exportOf([
      { title: "Shop", scope: { urls: [7, "https://shop.com", "https://other.com"] }, credentials: [
        { type: "basic-auth", username: field("me"), password: field("pw") },
        { type: "totp", secret: "JBSW Y3DP\tEHPK 3PXP", algorithm: "sha256", digits: 8, period: 60, username: "me" },
        { type: "basic-auth", username: field("two"), password: field("pw2") },
      ] },
      { title: "Visa", credentials: [{ type: "credit-card", number: field("4111 1111 1111 4242"), fullName: field("Ann Lee"),
        expiryDate: field("2027-05"), verificationNumber: field("123") }] },
      { title: "Key", credentials: [{ type: "passkey", rpId: "Shop.com", username: "ann", credentialId: "cid", userHandle: "uh", key: "k" }] },
    ]));
    expect(read).toEqual({ read: { app: "Passwords", skipped: 0, rows: [
      { kind: "sign-in", title: "Shop", url: "https://shop.com", username: "me", password: "pw",
        seed: "otpauth://totp/?secret=JBSWY3DPEHPK3PXP&algorithm=SHA256&digits=8&period=60" },
      { kind: "sign-in", title: "Shop", url: "https://shop.com", username: "two", password: "pw2", seed: "" },
      { kind: "card", title: "Visa", number: "4111 1111 1111 4242", expiry: "05/27", cvc: "123", name: "Ann Lee" },
      { kind: "passkey", title: "Key", rpId: "Shop.com", username: "ann", credentialId: "cid", userHandle: "uh", key: "k" },
    ] } });
  });

  it("makes a row of a code no sign-in took, percent-encoding its secret, and skips items with nothing usable", () => {
    const read = readAppExport(exportOf([
      { scope: { urls: ["https://mail.com"] }, credentials: [{ type: "totp", secret: "JBSW Y3DP", issuer: "Mail", username: "ann" }] },
      { title: "Odd", credentials: [{ type: "totp", secret: "a+b/c=", issuer: "x" }] },
      { title: "Note", credentials: [{ type: "note", content: field("text") }] },
      { title: "Empty code", credentials: [{ type: "totp", secret: "  " }] },
      { title: "Nothing" },
      "not an item",
    ], { exporterDisplayName: `  ${"A".repeat(45)} ` }));
    expect(read).toEqual({ read: { app: "A".repeat(40), skipped: 3, rows: [
      { kind: "sign-in", title: "Mail", url: "https://mail.com", username: "ann", password: "",
        seed: "otpauth://totp/?secret=JBSWY3DP&algorithm=SHA1&digits=6&period=30" },
      { kind: "sign-in", title: "Odd", url: "", username: "", password: "",
        seed: "otpauth://totp/?secret=a%2Bb%2Fc%3D&algorithm=SHA1&digits=6&period=30" },
    ] } });
  });

  it("reads fields of the wrong type as empty", () => {
    const read = readAppExport(exportOf([{ title: 5, scope: "x", credentials: [{ type: "basic-auth", username: "bare", password: { value: 9 } }] }],
      { exporterDisplayName: "  " }));
    expect(read).toEqual({ read: { app: null, skipped: 0, rows: [
      { kind: "sign-in", title: "", url: "", username: "", password: "", seed: "" }] } });
  });

  it("turns a year and month expiry around, and trims any other", () => {
    const cases: [string, string][] = [["2027-05", "05/27"], [" 2031-12 ", "12/31"], ["05/27", "05/27"], ["2027-5", "2027-5"], ["  ", ""]];
    for (const [text, shown] of cases) expect(expiryOf(text)).toBe(shown);
  });
});
