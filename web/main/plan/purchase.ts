// Buying a plan: ask the service to change it, take a card through the
// payment dialog when it must, and tell the service once the dialog reports
// it paid.

export const kNoCard = "Vorn can't take a card here yet. Try again later.";
export const kDidntGoThrough = "That didn't go through. Try again.";

export interface ChangeAnswer {
  kind: string;
  publishableKey?: string | null;
  clientSecret?: string | null;
  subscriptionId?: string | null;
}

export type PaymentReport = "bought" | "cancelled";

export interface PurchaseSteps {
  change(): Promise<ChangeAnswer>;
  /** Opens the payment dialog; settles with its first report. */
  pay(key: string, secret: string): Promise<PaymentReport>;
  confirmPaid(subscriptionId: string | null): Promise<unknown>;
  readStore(): Promise<unknown> | void;
}

export type PurchaseResult = { kind: "bought" } | { kind: "cancelled" } | { kind: "failed"; message: string };

export function errorText(e: unknown, fallback = kDidntGoThrough): string {
  const message = e instanceof Error ? e.message : typeof e === "object" && e && "message" in e ? String((e as { message: unknown }).message) : "";
  return message.trim() === "" ? fallback : message;
}

/** One purchase from start to its single result. */
export async function purchase(steps: PurchaseSteps): Promise<PurchaseResult> {
  try {
    const answer = await steps.change();
    if (answer.kind !== "needs_payment") return { kind: "bought" };
    if (!answer.publishableKey || !answer.clientSecret) return { kind: "failed", message: kNoCard };
    const report = await steps.pay(answer.publishableKey, answer.clientSecret);
    if (report !== "bought") return { kind: "cancelled" };
    try {
      await steps.confirmPaid(answer.subscriptionId ?? null);
    } catch {
      // The payment went through; the service learns of it on its own too.
    }
    try {
      await steps.readStore();
    } catch {
      // A store that can't be read now is read again on the next pull.
    }
    return { kind: "bought" };
  } catch (e) {
    return { kind: "failed", message: errorText(e) };
  }
}
