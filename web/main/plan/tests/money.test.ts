import { describe, expect, it } from "vitest";
import { currency, findCurrencies, formatMinor, formatMoney, kCurrencies, planPrice } from "../money";

const kZeroDigits = ["CLP", "HUF", "ISK", "JPY", "KRW", "RWF", "UGX", "VND", "XAF", "XOF"];
const kCodes = "EUR USD GBP BRL INR CAD AUD MXN ZAR JPY CNY KRW CHF SEK NOK DKK PLN TRY AED SGD NGN NZD HKD TWD PHP IDR THB MYR VND PKR BDT LKR NPR SAR QAR ILS KES GHS EGP MAD TZS UGX ETB RWF ZMW XOF XAF CZK HUF RON BGN UAH ISK ARS CLP COP PEN";

describe("money", () => {
  it("holds every billed currency in order with its digits", () => {
    expect([...kCurrencies.keys()].join(" ")).toBe(kCodes);
    expect([...kCurrencies.values()].filter((c) => c.digits === 0).map((c) => c.code).sort()).toEqual(kZeroDigits);
    for (const c of kCurrencies.values()) {
      expect(c.name, c.code).not.toBe("");
      expect(c.locale, c.code).toMatch(/^[a-z]{2}-[A-Z]{2}$/);
    }
    expect(["EUR", "USD", "GBP", "CAD", "AUD", "NZD", "HKD", "SEK", "NOK", "DKK", "ISK"].map((c) => kCurrencies.get(c)!.symbol))
      .toEqual(["€", "$", "£", "CA$", "A$", "NZ$", "HK$", "kr", "kr", "kr", "kr"]);
  });

  it.each([
    [1999, "EUR", "€19.99"], [1999, "JPY", "¥1,999"], [999, "usd", "$9.99"], [1200, "GBP", "£12.00"], [500, "JPY", "¥500"],
    [1999, "KRW", "₩1,999"], [1999, "XXX", "€19.99"], [1999, "", "€19.99"], [1999, " gbp ", "£19.99"], [0, "EUR", "€0.00"],
    [1999.6, "EUR", "€20.00"], [Number.NaN, "EUR", "…"], [Number.POSITIVE_INFINITY, "USD", "…"],
  ])("%s minor units of %j read %j", (minor, code, expected) => {
    expect(formatMoney(minor, code)).toBe(expected);
  });

  it("writes zero-digit currencies without decimals and the others with two", () => {
    for (const c of kCurrencies.values()) {
      const text = formatMinor(123456, c);
      // 123456 minor units end in the group "456" without decimals and in the decimals "56" with them, in any script.
      const runs = text.match(/\p{Nd}+/gu) ?? [];
      expect(runs[runs.length - 1]?.length, `${c.code} ${text}`).toBe(c.digits === 0 ? 3 : 2);
      expect(text.match(/\p{Nd}/gu)?.length, `${c.code} ${text}`).toBe(6);
    }
  });

  it("falls back to the symbol and the number when the platform can't write the currency", () => {
    expect(formatMinor(1999, { code: "NOT-A-CODE", symbol: "¤", name: "x", digits: 2, locale: "en-IE", words: [] })).toBe("¤19.99");
    expect(formatMinor(1999, { code: "EUR", symbol: "€", name: "x", digits: 2, locale: "not a locale!!", words: [] })).toBe("€19.99");
  });

  it("prices a plan in its upper-cased currency", () => {
    expect(planPrice({ monthlyPriceCents: 1999, currency: "jpy" })).toBe("¥1,999");
    expect(planPrice({ monthlyPriceCents: 1999, currency: "usd" })).toBe("$19.99");
    expect(planPrice({ monthlyPriceCents: 1999 })).toBe("€19.99");
    expect(planPrice({})).toBeNull();
    expect(planPrice({ monthlyPriceCents: Number.NaN })).toBeNull();
  });

  it("finds currencies by code, name and country, and treats odd codes as euros", () => {
    expect(findCurrencies("ja").map((c) => c.code)).toEqual(["JPY"]);
    expect(findCurrencies("krona").map((c) => c.code)).toEqual(["SEK", "ISK"]);
    expect(findCurrencies("").length).toBe(kCurrencies.size);
    expect(findCurrencies("zzz")).toEqual([]);
    for (const odd of [null, undefined, "", "E", "EURO", "<script>", "__proto__", "constructor"]) expect(currency(odd).code).toBe("EUR");
  });
});
