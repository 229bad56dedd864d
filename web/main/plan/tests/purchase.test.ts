import { describe, expect, it } from "vitest";
import { kNoCard, purchase, type ChangeAnswer, type PaymentReport } from "../purchase";

function steps(answer: ChangeAnswer | Error, report: PaymentReport = "bought", opts: { confirmFails?: boolean; storeFails?: boolean } = {}) {
  const calls: string[] = [];
  return {
    calls,
    steps: {
      change: async () => { calls.push("change"); if (answer instanceof Error) throw answer; return answer; },
      pay: async (key: string, secret: string) => { calls.push(`pay ${key} ${secret}`); return report; },
      confirmPaid: async (id: string | null) => { calls.push(`confirm ${id}`); if (opts.confirmFails) throw new Error("no"); },
      readStore: async () => { calls.push("store"); if (opts.storeFails) throw new Error("no"); },
    },
  };
}

const needs = { kind: "needs_payment", publishableKey: "pk_1", clientSecret: "seti_1", subscriptionId: "sub_1" };

describe("purchase", () => {
  it("pays, then confirms and reads the store again", async () => {
    const s = steps(needs);
    expect(await purchase(s.steps)).toEqual({ kind: "bought" });
    expect(s.calls).toEqual(["change", "pay pk_1 seti_1", "confirm sub_1", "store"]);
  });

  it("takes a change that needs no payment as bought", async () => {
    const s = steps({ kind: "changed" });
    expect(await purchase(s.steps)).toEqual({ kind: "bought" });
    expect(s.calls).toEqual(["change"]);
  });

  it("fails without a publishable key and opens no dialog", async () => {
    for (const key of [null, "", undefined]) {
      const s = steps({ ...needs, publishableKey: key });
      expect(await purchase(s.steps)).toEqual({ kind: "failed", message: kNoCard });
      expect(s.calls).toEqual(["change"]);
    }
  });

  it("changes nothing when the dialog is closed without paying", async () => {
    const s = steps(needs, "cancelled");
    expect(await purchase(s.steps)).toEqual({ kind: "cancelled" });
    expect(s.calls).toEqual(["change", "pay pk_1 seti_1"]);
  });

  it("ignores a failed confirmation or store read once paid", async () => {
    expect(await purchase(steps(needs, "bought", { confirmFails: true }).steps)).toEqual({ kind: "bought" });
    expect(await purchase(steps(needs, "bought", { storeFails: true }).steps)).toEqual({ kind: "bought" });
  });

  it("fails with the error's message, else the general words", async () => {
    expect(await purchase(steps(new Error("Card plans are paused")).steps)).toEqual({ kind: "failed", message: "Card plans are paused" });
    expect(await purchase(steps(new Error("  ")).steps)).toEqual({ kind: "failed", message: "That didn't go through. Try again." });
  });
});
