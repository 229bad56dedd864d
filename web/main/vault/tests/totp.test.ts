// Verification codes: RFC 6238's test vectors, reading setup keys and
// otpauth:// addresses with their problems, and the stored text form.
import { describe, expect, it } from "vitest";
import {
  cantMake, codeAt, kCountsUp, kDigits, kKeyLength, kNotASetupKey, kPeriod, readBase32, readSeed, seedText, seedTextOf, splitCode,
  writeBase32, type Seed, type SeedAlgorithm,
} from "../totp";

const ascii = (text: string) => new TextEncoder().encode(text);
const seedOf = (algorithm: SeedAlgorithm, digits = 8): Seed => ({
  algorithm, digits, period: 30,
  secret: ascii({ SHA1: "12345678901234567890", SHA256: "12345678901234567890123456789012",
    SHA512: "1234567890123456789012345678901234567890123456789012345678901234" }[algorithm]),
});

// RFC 6238, appendix B.
const kVectors: [number, string, string, string][] = [
  [59, "94287082", "46119246", "90693936"],
  [1111111109, "07081804", "68084774", "25091201"],
  [1111111111, "14050471", "67062674", "99943326"],
  [1234567890, "89005924", "91819424", "93441116"],
  [2000000000, "69279037", "90698825", "38618901"],
  [20000000000, "65353130", "77737706", "47863826"],
];

describe("working out a code", () => {
  it("reproduces RFC 6238's vectors: SHA-1 cut to 6 digits, and all three at 8", async () => {
    for (const [time, sha1, sha256, sha512] of kVectors) {
      expect((await codeAt(seedOf("SHA1", 6), time * 1000)).code).toBe(sha1.slice(2));
      expect((await codeAt(seedOf("SHA1"), time * 1000)).code).toBe(sha1);
      expect((await codeAt(seedOf("SHA256"), time * 1000)).code).toBe(sha256);
      expect((await codeAt(seedOf("SHA512"), time * 1000)).code).toBe(sha512);
    }
  });

  it("counts the seconds left in the period", async () => {
    const seed = seedOf("SHA1", 6);
    expect((await codeAt(seed, 59_000)).left).toBe(1);
    expect((await codeAt(seed, 59_999)).left).toBe(1);
    expect((await codeAt(seed, 60_000)).left).toBe(30);
    expect((await codeAt({ ...seed, period: 300 }, 1_000)).left).toBe(299);
  });

  it("splits a code in two halves, the first taking the odd digit", () => {
    expect(splitCode("123456")).toBe("123 456");
    expect(splitCode("1234567")).toBe("1234 567");
    expect(splitCode("12345678")).toBe("1234 5678");
  });
});

describe("reading a setup key", () => {
  it("reads a bare lower-case key with spaces as 6 digits every 30 seconds with SHA-1", async () => {
    const read = readSeed("  gezd gnbv gy3t qojq gezd gnbv gy3t qojq ");
    expect(read).toEqual({ seed: { secret: ascii("12345678901234567890"), digits: 6, period: 30, algorithm: "SHA1" } });
    if (!("seed" in read)) return;
    expect((await codeAt(read.seed, 59_000)).code).toBe("287082");
  });

  it("refuses keys shorter than 10 or longer than 128 bytes, at the edges", () => {
    const key = (bytes: number) => writeBase32(new Uint8Array(bytes).fill(7));
    expect(readSeed(key(9))).toEqual({ problem: kKeyLength });
    expect("seed" in readSeed(key(10))).toBe(true);
    expect("seed" in readSeed(key(128))).toBe(true);
    expect(readSeed(key(129))).toEqual({ problem: kKeyLength });
    // 9 bytes typed as 15 characters (the leftover bits dropped).
    expect(readSeed("GEZDGNBVGY3TQOJ")).toEqual({ problem: kKeyLength });
  });

  it("gives each problem its text", () => {
    const key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const cases: [string, string][] = [
      ["", kNotASetupKey],
      ["   ", kNotASetupKey],
      ["GEZD1NBV", kNotASetupKey],
      ["not a key at all!", kNotASetupKey],
      [`otpauth://hotp/Shop?secret=${key}&counter=0`, kCountsUp],
      [`OTPAUTH://HOTP/Shop?secret=${key}`, kCountsUp],
      [`otpauth://totp/Shop?secret=${key}&digits=9`, kDigits],
      [`otpauth://totp/Shop?secret=${key}&digits=5`, kDigits],
      [`otpauth://totp/Shop?secret=${key}&digits=6.5`, kDigits],
      [`otpauth://totp/Shop?secret=${key}&period=0`, kPeriod],
      [`otpauth://totp/Shop?secret=${key}&period=301`, kPeriod],
      [`otpauth://totp/Shop?secret=${key}&algorithm=md5`, cantMake("MD5")],
      [`otpauth://totp/Shop?secret=${key}&algorithm=sha-3-256`, cantMake("SHA3-256")],
      [`otpauth://totp/Shop?secret=${key}&x=%E0%A4%A`, kNotASetupKey],
      [`otpauth://totp/Shop?secret=${key}0`, kNotASetupKey],
      ["otpauth://totp/Shop", kKeyLength],
      ["otpauth:totp?secret=" + key, kNotASetupKey],
    ];
    for (const [text, problem] of cases) expect(readSeed(text), text).toEqual({ problem });
  });

  it("takes digits and periods at their edges", () => {
    const key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    for (const [query, digits, period] of [["digits=6", 6, 30], ["digits=8", 8, 30], ["period=1", 6, 1], ["period=300", 6, 300]] as const) {
      expect(readSeed(`otpauth://totp/x?secret=${key}&${query}`)).toMatchObject({ seed: { digits, period } });
    }
  });

  it("reads an address's parameters: case of names, percent and plus decoding, fragment left out", () => {
    const read = readSeed("otpauth://totp/Shop:me%40x.com?SECRET=gezd+gnbv%20gy3tqojq&Algorithm=sha-512&digits=08&period=60#part");
    expect(read).toEqual({ seed: { secret: ascii("1234567890"), digits: 8, period: 60, algorithm: "SHA512" } });
  });

  it("keeps a seed as its text form, algorithm and all", () => {
    const key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    expect(seedTextOf(`otpauth://totp/Shop?secret=${key.toLowerCase()}&algorithm=sha-256&digits=7`))
      .toEqual({ text: `otpauth://totp/?secret=${key}&algorithm=SHA256&digits=7&period=30` });
    expect(seedTextOf("jbsw y3dp ehpk 3pxp")).toEqual({ text: "otpauth://totp/?secret=JBSWY3DPEHPK3PXP&algorithm=SHA1&digits=6&period=30" });
    const read = readSeed(seedText(seedOf("SHA512")));
    expect(read).toEqual({ seed: seedOf("SHA512") });
  });

  it("writes and reads base 32 as RFC 4648 does, without padding", () => {
    const cases: [string, string][] = [["", ""], ["f", "MY"], ["fo", "MZXQ"], ["foo", "MZXW6"], ["foob", "MZXW6YQ"],
      ["fooba", "MZXW6YTB"], ["foobar", "MZXW6YTBOI"]];
    for (const [plain, coded] of cases) {
      expect(writeBase32(ascii(plain))).toBe(coded);
      expect(readBase32(`${coded.toLowerCase()}======`)).toEqual(ascii(plain));
    }
  });
});
