// The You screen: the signed-in account with the accounts menu, its plan,
// organisation, invite link and shared links, this computer (in the desktop
// shell), and signing out.
import { useRef, useState, type ReactNode } from "react";
import { ChevronRight, Link2, Users } from "lucide-react";
import * as bridge from "../../bridge";
import { service } from "../../bridge/service";
import { Avatar, Button, identifierColour, Placeholder, PlanPicture, PullScroller, UnreachablePanel } from "../../kit";
import { askToConfirm } from "../confirm";
import { initialOf } from "../organisation/logic";
import { useNav, type Route } from "../router";
import { AccountsMenu, accountTitle, useSession } from "../session";
import { ThisComputer } from "../devices/devices";
import { inviteLine, localeRegion, organisationLine, sharesLine } from "./logic";

const kProfileEveryMs = 15_000;

export function YouScreen(_: { route: Route }) {
  const profile = service.vorn.profile.useQuery(undefined, { refetchInterval: kProfileEveryMs });
  const region = localeRegion(typeof navigator === "undefined" ? undefined : navigator.language);
  const referral = service.vorn.referral.mine.useQuery(region ? { region } : undefined);
  const shares = service.vorn.files.shares.useQuery(undefined);
  const failed = profile.data?.failed ?? [];
  const unreachable = (profile.isError && !profile.data) || (failed.includes("me") && failed.includes("plan"));
  return (
    <PullScroller refetch={[() => profile.refetch(), () => referral.refetch(), () => shares.refetch()]}>
      <main data-screen="you" aria-label="You" className="mx-auto w-full max-w-[720px] px-[24px] py-[32px] flex flex-col gap-[28px]">
        {unreachable ? <UnreachablePanel onRetry={() => profile.refetch()} /> : (
          <>
            <Head me={profile.data?.me ?? null} loading={profile.isPending} failed={failed.includes("me")} retry={() => void profile.refetch()} />
            <section aria-labelledby="your-account" className="flex flex-col gap-[12px]">
              <h2 id="your-account" className="m-0 text-label font-medium">Your account</h2>
              <Cards profile={profile.data ?? null} referral={referral.data ?? null} shares={shares.data?.open.length ?? null} />
            </section>
          </>
        )}
        {bridge.inShell ? <ThisComputer /> : null}
        <SignOut />
      </main>
    </PullScroller>
  );
}

function Head({ me, loading, failed, retry }: { me: { userId: string; name: string; email: string; image: string | null } | null;
  loading: boolean; failed: boolean; retry: () => void }) {
  const [menu, setMenu] = useState<{ top: number; right: number } | null>(null);
  const switcher = useRef<HTMLSpanElement>(null);
  const open = () => {
    const box = switcher.current?.getBoundingClientRect();
    setMenu({ top: (box?.bottom ?? 0) + 6, right: Math.max(8, window.innerWidth - (box?.right ?? 0)) });
  };
  let who: ReactNode;
  if (loading) who = <div role="status" aria-label="Loading your account" className="flex items-center gap-[16px]"><Placeholder className="w-[72px] h-[72px] rounded-full" /><Placeholder className="h-[18px] w-[160px]" /></div>;
  else if (failed || !me) {
    who = (
      <div role="alert" className="flex items-center gap-[12px]">
        <span className="caption tone-text-quiet">Couldn't load your account.</span>
        <Button size="sm" tone="secondary" label="Try again" onClick={retry} />
      </div>
    );
  } else {
    who = (
      <div className="flex items-center gap-[16px] min-w-0">
        <Avatar size={72} image={me.image} initial={initialOf(me.name || me.email)} colour={identifierColour(me.userId)} />
        <div className="flex flex-col min-w-0">
          <h1 className="m-0 text-title truncate">{me.name.trim() || "You"}</h1>
          {me.email ? <span className="caption tone-text-quiet truncate">{me.email}</span> : null}
        </div>
      </div>
    );
  }
  return (
    <header className="flex items-center justify-between gap-[16px]">
      {who}
      <span ref={switcher} className="shrink-0">
        <Button tone="secondary" size="sm" label="Switch account" onClick={open} aria-haspopup="menu" aria-expanded={menu !== null} />
      </span>
      {menu ? <AccountsMenu top={menu.top} right={menu.right} onClose={() => { setMenu(null); switcher.current?.querySelector("button")?.focus(); }} /> : null}
    </header>
  );
}

function Card({ title, line, mark, onOpen }: { title: string; line: string; mark: ReactNode; onOpen: () => void }) {
  return (
    <button type="button" onClick={onOpen} className="panel control flex items-center gap-[12px] p-[14px] text-left w-full">
      <span className="shrink-0">{mark}</span>
      <span className="flex-1 min-w-0 flex flex-col">
        <span className="text-label truncate">{title}</span>
        <span className="caption tone-text-quiet truncate">{line}</span>
      </span>
      <ChevronRight size={16} aria-hidden="true" />
    </button>
  );
}

function Cards({ profile, referral, shares }: {
  profile: { org: { name: string; active: boolean; role: string; seats: number; owner: string | null } | null; plan: { name: string } | null } | null;
  referral: Parameters<typeof inviteLine>[0];
  shares: number | null;
}) {
  const { go } = useNav();
  const org = profile?.org ?? null;
  return (
    <div className={`grid gap-[12px] ${org ? "grid-cols-2" : "grid-cols-3"}`}>
      <Card title="Plan" line={profile?.plan?.name ?? "Choose a plan"} mark={<PlanPicture plan={null} width={32} />} onOpen={() => go({ name: "plan" })} />
      {org ? (
        <Card title={org.name} line={organisationLine(org)} onOpen={() => go({ name: "organisation" })}
          mark={<span aria-hidden="true" className="flex items-center justify-center w-[32px] h-[32px] rounded-[10px] text-white text-[13px]"
            style={{ background: identifierColour(org.name) }}>{initialOf(org.name)}</span>} />
      ) : null}
      <Card title="Invite people" line={inviteLine(referral)} mark={<Users size={28} aria-hidden="true" />} onOpen={() => go({ name: "invite-people" })} />
      <Card title="Shared links" line={shares === null ? "…" : sharesLine(shares)} mark={<Link2 size={28} aria-hidden="true" />}
        onOpen={() => go({ name: "shared-links" })} />
    </div>
  );
}

function SignOut() {
  const { signOut, accounts } = useSession();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const other = accounts?.find((a) => !a.active) ?? null;
  const run = async () => {
    if (busy) return;
    const yes = await askToConfirm(other
      ? { title: "Sign out of this account?", body: `You'll be in ${accountTitle(other).title}.`, yes: "Sign out", pose: "wave" }
      : { title: "Sign out of Vorn?", yes: "Sign out", pose: "wave" });
    if (!yes) return;
    setBusy(true);
    setFailed(false);
    try {
      await signOut();
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col items-start gap-[6px]">
      <Button tone="danger" label="Sign out" busy={busy} onClick={() => void run()} />
      {failed ? <p role="alert" className="m-0 caption tone-text-failed">Couldn't sign out. Try again.</p> : null}
    </div>
  );
}
