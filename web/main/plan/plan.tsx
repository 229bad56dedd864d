// The plan screen: the chooser with each plan's price and offer, this month's
// use, the invite code, and buying or cancelling; a seat in an organisation or
// a complimentary account shows what it has instead.
import { useEffect, useMemo, useState } from "react";
import { Check } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, Placeholder, PlanPicture, PullScroller, UnreachablePanel } from "../../kit";
import { askToConfirm } from "../confirm";
import { seatNote, seatShort } from "../organisation/logic";
import type { Route } from "../router";
import { useNav } from "../router";
import { kPrivacyAddress, kTermsAddress } from "../sign-in/copy";
import { firstPick, offeredPlans, planAction, planDescription, planLine, planPriceLine, termsLine, usageMeters, type Plan } from "./chooser";
import { InviteCodeDialog } from "./invite_code_dialog";
import { errorText } from "./purchase";
import { kCancelFailed, usePaymentReads, usePlanPayment } from "./use_plan_payment";

type PlanRoute = Extract<Route, { name: "plan" }>;

export function PlanScreen({ route }: { route: Route }) {
  const { firstRun } = route as PlanRoute;
  const plans = service.vorn.billing.listPlans.useQuery(undefined);
  const usage = service.vorn.usage.overview.useQuery(undefined);
  const organisation = service.vorn.organisation.mine.useQuery(undefined);
  // The chooser's own reads start now, in the same request as these.
  usePaymentReads();
  const reads = [plans, usage, organisation];
  const refetch = reads.map((q) => () => q.refetch());
  let body;
  if (reads.some((q) => q.isError && q.data === undefined)) {
    body = <UnreachablePanel onRetry={() => Promise.all(reads.filter((q) => q.isError).map((q) => q.refetch()))} />;
  } else if (plans.data === undefined || usage.data === undefined || organisation.data === undefined) {
    body = <div role="status" aria-label="Loading your plan" className="flex flex-col gap-[12px]"><Placeholder className="h-[120px]" /><Placeholder className="h-[200px]" /></div>;
  } else if (organisation.data?.active) {
    const org = organisation.data;
    body = (
      <section className="flex flex-col items-center gap-[10px] text-center">
        <PlanPicture plan={org.seatPlanId} width={120} />
        <h1 className="m-0 text-title">Your plan</h1>
        <p className="m-0 text-label">A {seatShort(org.seatPlanId)} seat in {org.name}</p>
        <p className="m-0 caption tone-text-quiet">{org.name} pays for it.</p>
        <SeatButton name={org.name} />
      </section>
    );
  } else if (usage.data.comped) {
    body = (
      <section className="flex flex-col items-center gap-[10px] text-center">
        <PlanPicture plan={usage.data.plan?.id ?? null} width={120} />
        <h1 className="m-0 text-title">Your plan</h1>
        <p className="m-0 text-label">{usage.data.plan?.name ?? "Vorn"}</p>
        <p className="m-0 caption tone-text-quiet">Complimentary, nothing to pay</p>
      </section>
    );
  } else {
    body = <Chooser plans={plans.data.plans} current={usage.data.plan ?? null} thisMonth={usage.data.thisMonth ?? null}
      organisation={organisation.data?.name ?? null} firstRun={firstRun === true} />;
  }
  return (
    <PullScroller refetch={refetch}>
      <main data-screen="plan" aria-label="Plan" className="mx-auto w-full max-w-[560px] px-[24px] py-[32px] flex flex-col gap-[20px]">
        {body}
      </main>
    </PullScroller>
  );
}

function SeatButton({ name }: { name: string }) {
  const { go } = useNav();
  return <Button tone="secondary" label={`Open ${name}`} onClick={() => go({ name: "organisation" })} />;
}

function Chooser({ plans, current, thisMonth, organisation, firstRun }: {
  plans: Plan[];
  current: Plan | null;
  thisMonth: { callMinutes: number; computerMinutes: number } | null;
  organisation: string | null;
  firstRun: boolean;
}) {
  const { go } = useNav();
  const utils = service.useUtils();
  const payment = usePlanPayment();
  const { offer } = usePaymentReads();
  const offered = useMemo(() => offeredPlans(plans, current), [plans, current]);
  const currentFull = current ? plans.find((p) => p.id === current.id) ?? current : null;
  const [pickedId, setPickedId] = useState<string | null>(null);
  const picked = offered.find((p) => p.id === pickedId) ?? firstPick(offered, currentFull);
  const [result, setResult] = useState<{ kind: "pending" | "failed"; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [codeOpen, setCodeOpen] = useState(false);
  useEffect(() => { setResult(null); }, [pickedId]);
  if (!picked) return <p className="m-0 text-label">Vorn has no plans to offer just now.</p>;

  const anyOffer = offered.some((p) => payment.intro(p) !== null);
  const pickedOffer = payment.intro(picked);
  const price = payment.price(picked);
  const action = planAction(picked, { current: currentFull, store: payment.read.store, paymentPrice: price, offer: pickedOffer, organisation });
  const meters = usageMeters(currentFull, thisMonth);

  const act = async () => {
    if (busy) return;
    if (action.does === "organisation") {
      go(organisation ? { name: "organisation" } : { name: "organisation", view: "start" });
      return;
    }
    if (action.does === "cancel" && payment.manage) {
      const yes = await askToConfirm({ title: "Cancel your plan?", body: "Vorn keeps working until the end of the month you've paid for.",
        yes: "Cancel my plan", destructive: true, pose: "sleep" });
      if (!yes) return;
      setBusy(true);
      try {
        await payment.manage();
        setResult(null);
      } catch (e) {
        setResult({ kind: "failed", text: errorText(e, kCancelFailed) });
      } finally {
        setBusy(false);
      }
      return;
    }
    if (action.does !== "buy") return;
    // The button is busy (so unfocused) while the purchase runs; it gets the focus back after.
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setBusy(true);
    setResult(null);
    const outcome = await payment.buy(picked.id);
    setBusy(false);
    setTimeout(() => { if (opener?.isConnected) opener.focus(); }, 0);
    if (outcome.kind === "failed") setResult({ kind: "failed", text: outcome.message });
    else if (outcome.kind === "bought") {
      await utils.vorn.usage.overview.invalidate();
      if (firstRun) go({ name: "chat" });
    }
  };

  const referral = offer.data ?? null;
  const note = picked.id === "giga" && !organisation
    ? seatNote(currentFull?.id, payment.billedBy, currentFull?.id === "starter" ? "starter" : "pro")
    : result?.text ?? payment.blocked;
  return (
    <>
      <section className="flex flex-col items-center gap-[8px] text-center" aria-live="polite">
        <PlanPicture plan={picked.id} width={110} />
        <h1 className="m-0 text-title">{picked.name}</h1>
        <p className="m-0 text-label tone-text-quiet">{planDescription(picked)}</p>
        {anyOffer && pickedOffer ? <span data-testid="offer-tag" className="chip selected caption">{pickedOffer.tag}</span> : null}
      </section>
      <div role="radiogroup" aria-label="Plans" className="flex flex-col gap-[8px]">
        {offered.map((plan) => {
          const intro = payment.intro(plan);
          const line = planPriceLine(plan, payment.price(plan), intro);
          const chosen = plan.id === picked.id;
          return (
            <button key={plan.id} type="button" role="radio" aria-checked={chosen} onClick={() => setPickedId(plan.id)}
              className={`panel control flex items-center gap-[12px] p-[12px] text-left ${chosen ? "outline outline-2 outline-primary" : ""}`}>
              <PlanPicture plan={plan.id} width={40} />
              <span className="flex-1 flex flex-col">
                <span className="text-label">{plan.name}</span>
                <span className="caption tone-text-quiet">{planLine(plan, currentFull, organisation)}</span>
              </span>
              <span className="flex flex-col items-end">
                <span className="text-label">
                  {line.was ? <s aria-label={`was ${line.was}`} className="tone-text-quiet mr-[6px]">{line.was}</s> : null}
                  {line.price}
                </span>
                {line.after ? <span className="caption tone-text-quiet">{line.after}</span> : null}
              </span>
            </button>
          );
        })}
      </div>
      {offer.isSuccess && payment.codeOpen && picked.id !== "giga" ? (
        referral ? (
          <button type="button" className="chip control self-center caption" aria-label={`${referral.inviter}'s code, ${referral.percent}% off, change`}
            onClick={() => setCodeOpen(true)}>
            <Check size={14} aria-hidden="true" /> {referral.inviter}'s code, {referral.percent}% off
          </button>
        ) : <Button tone="secondary" size="sm" className="self-center" label="Have an invite code?" onClick={() => setCodeOpen(true)} />
      ) : null}
      {meters.length > 0 ? (
        <section aria-label="This month" className="flex flex-col gap-[8px]">
          <h2 className="m-0 text-label">This month</h2>
          {meters.map((m) => (
            <div key={m.label} className="flex flex-col gap-[4px]">
              <div className="flex justify-between caption"><span>{m.label}</span><span>{m.text}</span></div>
              <div role="meter" aria-label={m.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(m.fill * 100)}
                className="h-[6px] rounded-full tone-inset overflow-hidden">
                <div className="h-full bg-primary" style={{ width: `${m.fill * 100}%` }} />
              </div>
            </div>
          ))}
        </section>
      ) : null}
      <section className="flex flex-col gap-[8px]">
        {payment.read.loading && action.does !== "organisation" ? <Placeholder className="h-[52px]" />
          : payment.read.failed && action.does !== "organisation" ? (
            <div role="alert" className="flex items-center gap-[12px] justify-center">
              <span className="caption tone-text-quiet">Couldn't load how you pay.</span>
              <Button size="sm" tone="secondary" label="Try again" onClick={payment.read.retry} />
            </div>
          ) : (
            <Button size="lg" tone={action.primary ? "primary" : "secondary"} label={action.label} busy={busy}
              disabled={!action.enabled} onClick={() => void act()} />
          )}
        {firstRun ? <Button size="lg" tone="secondary" label="Not now" onClick={() => go({ name: "chat" })} /> : null}
        {note ? <p role="status" className={`m-0 caption text-center ${result?.kind === "failed" ? "tone-text-failed" : "tone-text-quiet"}`}>{note}</p> : null}
        <p className="m-0 caption tone-text-quiet text-center">{termsLine(picked, currentFull, pickedOffer)}</p>
        <p className="m-0 caption text-center flex gap-[16px] justify-center">
          <a href={kTermsAddress} target="_blank" rel="noopener noreferrer">Terms</a>
          <a href={kPrivacyAddress} target="_blank" rel="noopener noreferrer">Privacy</a>
        </p>
      </section>
      {codeOpen ? <InviteCodeDialog claimed={referral} onClose={() => setCodeOpen(false)} /> : null}
      {payment.checkout}
    </>
  );
}


