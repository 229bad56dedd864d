import { describe, expect, it } from "vitest";
import { returnAddress, returnedResult } from "../provider";

describe("back from the provider's redirect", () => {
  it.each([
    ["?payment_intent=pi_1&redirect_status=succeeded", "paid"],
    ["?setup_intent=seti_1&redirect_status=processing", "paid"],
    ["?redirect_status=failed", "refused"],
    ["?redirect_status=requires_payment_method", "refused"],
    ["?redirect_status=SUCCEEDED", null],
    ["?redirect_status=", null],
    ["", null],
    ["?other=succeeded", null],
    [`?redirect_status=${"x".repeat(100_000)}`, null],
  ])("%s → %s", (search, expected) => {
    expect(returnedResult(search)).toBe(expected);
  });

  it.each([
    ["http://127.0.0.1:5/pay.html", "http://127.0.0.1:5/pay.html"],
    ["http://127.0.0.1:5/pay.html?payment_intent=pi_1&redirect_status=failed", "http://127.0.0.1:5/pay.html"],
    ["http://127.0.0.1:5/pay.html#x?y", "http://127.0.0.1:5/pay.html"],
  ])("the return address of %s", (href, expected) => {
    expect(returnAddress(href)).toBe(expected);
  });
});
