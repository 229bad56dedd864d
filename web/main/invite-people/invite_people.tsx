// The invite people screen: the person's link and code, what they earned and
// whom they invited.
import { useEffect, useRef, useState } from "react";
import { Copy } from "lucide-react";
import { service } from "../../bridge/service";
import { Avatar, Button, IconButton, identifierColour, Placeholder, PullScroller, UnreachablePanel } from "../../kit";
import { initialOf } from "../organisation/logic";
import { formatMoney } from "../plan/money";
import { monthsText } from "../plan/invite_code";
import type { Route } from "../router";
import { localeRegion } from "../you/logic";
import { dealLine, inviteLink, personRight, shareText, stateLine, withoutScheme } from "./logic";

const kCopiedMs = 1_500;

/** Copies text; true when it went onto the clipboard. Pages outside a secure context have no clipboard object. */
async function copyText(text: string): Promise<boolean> {
  if (navigator.clipboard) return navigator.clipboard.writeText(text).then(() => true, () => false);
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

function useFlag(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return [on, () => {
    setOn(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOn(false), ms);
  }];
}

export function InvitePeopleScreen(_: { route: Route }) {
  const region = localeRegion(navigator.language);
  const mine = service.vorn.referral.mine.useQuery(region ? { region } : undefined);
  const [copied, flagCopied] = useFlag(kCopiedMs);
  const [shared, setShared] = useState(false);
  const r = mine.data;
  let body;
  if (mine.isError && !r) body = <UnreachablePanel onRetry={() => mine.refetch()} />;
  else if (!r) body = <div role="status" aria-label="Loading your invites"><Placeholder className="h-[160px]" /></div>;
  else {
    const link = inviteLink(location.href, r.code);
    const copy = async () => {
      if (await copyText(link)) flagCopied();
    };
    const share = async () => {
      const text = shareText(r, link);
      if (typeof navigator.share === "function") {
        await navigator.share({ text }).catch(() => {});
        return;
      }
      if (await copyText(link)) setShared(true);
    };
    const offer = r.deal.offer;
    body = (
      <>
        <header className="flex flex-col gap-[6px]">
          <h1 className="m-0 text-title">Invite people</h1>
          <p className="m-0 text-label tone-text-quiet">{dealLine(r)}</p>
        </header>
        {r.totals ? (
          <section aria-label="Earned so far" className="panel p-[16px] flex flex-col gap-[6px]">
            <span className="caption tone-text-quiet">Earned so far</span>
            <span className="text-title">{formatMoney(r.totals.earned, r.totals.currency)}</span>
            <span className="caption flex justify-between"><span>Settled</span><span>{formatMoney(r.totals.settled, r.totals.currency)}</span></span>
            <span className="caption flex justify-between"><span>Held 30 days, in case of a refund</span><span>{formatMoney(r.totals.held, r.totals.currency)}</span></span>
          </section>
        ) : null}
        <section aria-labelledby="your-link" className="flex flex-col gap-[8px]">
          <h2 id="your-link" className="m-0 text-label font-medium">Your link</h2>
          <div className="panel flex items-center gap-[8px] px-[14px] py-[10px]">
            <span data-testid="link" className="flex-1 text-label truncate">{withoutScheme(link)}</span>
            <IconButton label={copied ? "Copied" : "Copy your link"} tone="control" onClick={() => void copy()}><Copy size={16} aria-hidden="true" /></IconButton>
          </div>
          <Button label={shared ? "Link copied" : "Share your link"} onClick={() => void share()} />
          <p className="m-0 caption tone-text-quiet">Or they can type {r.code} when they choose a plan.{offer ? ` The ${offer.percent}% off is theirs either way.` : ""}</p>
        </section>
        <section aria-labelledby="people-invited" className="flex flex-col gap-[8px]">
          <h2 id="people-invited" className="m-0 text-label font-medium">People you invited</h2>
          {r.people.length === 0 ? <p className="m-0 caption tone-text-quiet">No one yet. Whoever joins with your link or code shows here.</p> : (
            <ul className="m-0 p-0 list-none flex flex-col gap-[8px]">
              {r.people.map((p, at) => {
                const right = personRight(p);
                return (
                  <li key={`${p.name}-${at}`} className="flex items-center gap-[12px]">
                    <Avatar size={36} image={null} initial={initialOf(p.name)} colour={identifierColour(p.name)} />
                    <span className="flex-1 flex flex-col min-w-0">
                      <span className="text-label truncate">{p.name}</span>
                      <span className="caption tone-text-quiet">{stateLine(p.state)}</span>
                    </span>
                    <span className="flex flex-col items-end">
                      <span className="text-label">{right.amount}</span>
                      {right.under ? <span className="caption tone-text-quiet">{right.under}</span> : null}
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
        {r.totals ? <p className="m-0 caption tone-text-quiet">You earn on each of their payments for {monthsText(r.deal.commissionMonths)} from their first one. A payment that's refunded comes off what you've earned.</p> : null}
      </>
    );
  }
  return (
    <PullScroller refetch={[() => mine.refetch()]}>
      <main data-screen="invite-people" aria-label="Invite people" className="mx-auto w-full max-w-[640px] px-[24px] py-[32px] flex flex-col gap-[24px]">
        {body}
      </main>
    </PullScroller>
  );
}
