import { describe, expect, it } from "vitest";
import { currency, formatMoney, kCurrencies } from "../money";

describe("money", () => {
  it.each([[4000, "EUR", "€40.00"], [999, "usd", "$9.99"], [1200, "GBP", "£12.00"], [500, "JPY", "￥500"], [4000, "XXX", "€40.00"]])(
    "%i %s is %s", (minor, code, expected) => {
      expect(formatMoney(minor, code)).toBe(expected);
    });

  it("zero-digit currencies", () => {
    expect([...kCurrencies.values()].filter((c) => c.digits === 0).map((c) => c.code).sort())
      .toEqual(["CLP", "HUF", "ISK", "JPY", "KRW", "RWF", "UGX", "VND", "XAF", "XOF"]);
    expect(currency(null).code).toBe("EUR");
  });
});
