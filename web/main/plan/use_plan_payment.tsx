// The plan payment: the store's reading, each plan's price and introductory
// offer, and buying and cancelling with the payment dialog.
import { useCallback, useRef, useState, type ReactElement } from "react";
import { service } from "../../bridge/service";
import type { StoreAnswer } from "../../bridge/service/plan_procedures";
import type { Plan } from "./chooser";
import { planPrice } from "./money";
import { planOffer, type Offer } from "./offers";
import { usePaymentDialog } from "./payment/payment_dialog";
import { errorText, purchase, type PurchaseResult } from "./purchase";

export const kPending = "Waiting for the payment to go through. Your plan changes when it does.";
export const kCancelFailed = "Couldn't cancel your plan. Try again.";

export interface PlanPayment {
  billedBy: string | null;
  price: (plan: Plan) => string | null;
  intro: (plan: Plan) => Offer | null;
  canBuy: boolean;
  blocked: string | null;
  codeOpen: boolean;
  buy: (planId: string) => Promise<PurchaseResult>;
  manage: (() => Promise<void>) | null;
  cancelHow: string;
  pendingNote: string;
  read: { store: StoreAnswer | null; loading: boolean; failed: boolean; retry: () => void };
  checkout: ReactElement | null;
}

/**
 * The reads a plan's price and offer come from: the store (how they pay) and an invite's offer. The plan
 * screen starts them with its own reads, so they go out in the same request, not a round trip after it.
 */
export function usePaymentReads() {
  return {
    store: service.vorn.billing.store.useQuery(undefined),
    offer: service.vorn.referral.offer.useQuery(undefined, { staleTime: 60_000 }),
  };
}

export function usePlanPayment(): PlanPayment {
  const utils = service.useUtils();
  const { store, offer } = usePaymentReads();
  const changePlan = service.vorn.billing.changePlan.useMutation();
  const confirmPaid = service.vorn.billing.confirmPaid.useMutation();
  const cancel = service.vorn.billing.cancelSubscription.useMutation();
  const { dialog, pay } = usePaymentDialog();
  const buying = useRef(false);
  const [, setTick] = useState(0);
  const data = store.data ?? null;

  const buy = useCallback(async (planId: string): Promise<PurchaseResult> => {
    if (buying.current) return { kind: "cancelled" };
    buying.current = true;
    setTick((n) => n + 1);
    try {
      return await purchase({
        change: () => changePlan.mutateAsync({ planId }),
        pay: (key, secret) => pay(key, secret),
        confirmPaid: (subscriptionId) => confirmPaid.mutateAsync({ subscriptionId }),
        readStore: () => utils.vorn.billing.store.invalidate(),
      });
    } finally {
      buying.current = false;
      setTick((n) => n + 1);
    }
  }, [changePlan, confirmPaid, pay, utils]);

  const manage = data?.payingByCard ? async () => {
    try {
      await cancel.mutateAsync(undefined);
    } catch (e) {
      throw new Error(errorText(e, kCancelFailed));
    }
    await utils.vorn.usage.overview.invalidate();
  } : null;

  return {
    billedBy: data?.billedBy ?? null,
    price: (plan) => planPrice(plan),
    intro: (plan) => planOffer(plan, data?.webTrial ?? null, offer.data ?? null),
    canBuy: data !== null && !data.payingElsewhere,
    blocked: data?.payingElsewhere ?? null,
    codeOpen: data?.codeOpen ?? false,
    buy,
    manage,
    cancelHow: "here, on your plan",
    pendingNote: kPending,
    read: { store: data, loading: store.isPending, failed: store.isError && !data, retry: () => void store.refetch() },
    checkout: dialog,
  };
}
