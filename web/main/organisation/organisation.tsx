// The organisation screens: the organisation itself, starting one and paying
// for it, and its people with their invites and the member sheet.
import { useState, type ReactNode } from "react";
import { service } from "../../bridge/service";
import type { MemberRecord, OrganisationRecord } from "../../bridge/service/plan_procedures";
import { Button, identifierColour, Placeholder, PullScroller, SegmentedChoice, Switch, TextInput, UnreachablePanel } from "../../kit";
import { askToConfirm } from "../confirm";
import { planPrice, formatMoney } from "../plan/money";
import { Modal } from "../plan/modal";
import { usePaymentDialog } from "../plan/payment/payment_dialog";
import { errorText, kNoCard } from "../plan/purchase";
import { useNav, type Route } from "../router";
import {
  faces, initialOf, inviteLine, memberLine, minutesText, peopleText, permissions, renewsText, roleLine, seatBreakdown, seatCount, seatName,
  seatNote, sendableEmail, tokensText, type SeatPlan,
} from "./logic";

type OrgRoute = Extract<Route, { name: "organisation" }>;

export function OrgMark({ name, size }: { name: string; size: number }) {
  return (
    <span aria-hidden="true" className="inline-flex items-center justify-center text-white font-semibold shrink-0"
      style={{ width: size, height: size, borderRadius: size * 0.3, fontSize: size * 0.42, background: identifierColour(name || "?") }}>
      {initialOf(name)}
    </span>
  );
}

function useOrganisationReads() {
  const utils = service.useUtils();
  return async () => {
    await Promise.all([utils.vorn.organisation.invalidate(), utils.vorn.billing.listPlans.invalidate()]);
  };
}

function Column({ title, children, refetch }: { title: string; children: ReactNode; refetch: (() => Promise<unknown>)[] }) {
  return (
    <PullScroller refetch={refetch}>
      <main data-screen="organisation" aria-label={title} className="mx-auto w-full max-w-[640px] px-[24px] py-[32px] flex flex-col gap-[22px]">
        {children}
      </main>
    </PullScroller>
  );
}

export function OrganisationScreen({ route }: { route: Route }) {
  const r = route as OrgRoute;
  if (r.view === "start") return <Start />;
  if (r.view === "people") return <People inviteOpen={r.invite !== undefined} />;
  return <Overview />;
}

function priceOf(plans: { id: string; monthlyPriceCents?: number; currency?: string }[] | undefined, id: string) {
  return plans?.find((p) => p.id === id);
}

function Overview() {
  const { go } = useNav();
  const reread = useOrganisationReads();
  const mine = service.vorn.organisation.mine.useQuery(undefined);
  const members = service.vorn.organisation.members.useQuery(undefined, { enabled: !!mine.data });
  const plans = service.vorn.billing.listPlans.useQuery(undefined);
  const org = mine.data;
  const staff = org && (org.role === "owner" || org.role === "admin");
  const usage = service.vorn.organisation.usage.useQuery(undefined, { enabled: !!(staff && org?.vorn) });
  let body: ReactNode;
  if ((mine.isError && mine.data === undefined) || (members.isError && !members.data)) {
    body = <UnreachablePanel onRetry={() => Promise.all([mine.refetch(), members.refetch()])} />;
  } else if (mine.data === undefined) body = <Placeholder className="h-[160px]" />;
  else if (!org) body = <p className="m-0 text-label">This account isn't in an organisation.</p>;
  else {
    const people = members.data?.members ?? [];
    const f = faces(people);
    const giga = priceOf(plans.data?.plans, "giga");
    const seatKinds = (["starter", "pro"] as const).map((k) => ({ k, n: people.filter((m) => m.seatPlanId === k).length })).filter((x) => x.n > 0);
    const currency = giga?.currency ?? "EUR";
    const total = (giga?.monthlyPriceCents ?? 0) + seatKinds.reduce((sum, { k, n }) => sum + n * (priceOf(plans.data?.plans, k)?.monthlyPriceCents ?? 0), 0);
    body = (
      <>
        <header className="flex items-center gap-[16px]">
          <OrgMark name={org.name} size={80} />
          <div className="flex flex-col gap-[4px] min-w-0">
            <h1 className="m-0 text-title truncate">{org.name}</h1>
            <p className="m-0 caption tone-text-quiet">{roleLine(org.role, org.owner, people.length || 1)}</p>
            <span className="chip selected caption self-start">Vorn Giga</span>
          </div>
        </header>
        {!org.active ? (
          <section className="panel p-[16px] flex flex-col gap-[8px]">
            <h2 className="m-0 text-label font-medium">{org.status === "incomplete" || org.status === null ? "Waiting for its first payment" : "Its payment didn't go through"}</h2>
            <p className="m-0 caption tone-text-quiet">{org.role === "owner" ? "Seats in it start once it's paid for. Until then everyone in it keeps their own plan." : "Seats in it start once it's paid for. Until then you keep your own plan."}</p>
            {org.role === "owner" && people.length <= 1 ? <Button className="self-start" label="Pay for it" onClick={() => go({ name: "organisation", view: "start" })} /> : null}
          </section>
        ) : null}
        {org.active && org.vorn ? (
          <button type="button" className="panel control p-[16px] text-left flex flex-col gap-[4px]" onClick={() => go({ name: "vorn", vorn: org.vorn!.id })}>
            <span className="text-label">{org.vorn.name || `${org.name} Vorn`}</span>
            <span className="caption tone-text-quiet">Shared by everyone in {org.name}. What one of you tells it, it knows for all of you.</span>
          </button>
        ) : null}
        <section aria-label="This month" className="flex flex-col gap-[6px]">
          <div className="flex justify-between"><h2 className="m-0 text-label font-medium">This month</h2>
            {org.active && org.renewsAt ? <span className="caption tone-text-quiet">{renewsText(new Date(org.renewsAt))}</span> : null}</div>
          {plans.data === undefined ? <Placeholder className="h-[60px]" /> : (
            <>
              <Line left="Vorn Giga" right={planPrice(giga ?? {}) ?? "…"} />
              {seatKinds.map(({ k, n }) => <Line key={k} left={seatCount(n, k)} right={formatMoney(n * (priceOf(plans.data?.plans, k)?.monthlyPriceCents ?? 0), currency)} />)}
              <Line left="A month" right={formatMoney(total, currency)} strong />
            </>
          )}
        </section>
        {staff && org.vorn ? (
          <section aria-label="Its Vorn this month" className="flex flex-col gap-[6px]">
            <h2 className="m-0 text-label font-medium">Its Vorn this month</h2>
            {usage.isError && !usage.data ? <UnreachablePanel compact onRetry={() => usage.refetch()} /> : usage.data ? (
              <>
                <Line left="Tokens" right={tokensText(usage.data.tokens)} />
                <Line left="Calls with Vorn" right={minutesText(usage.data.callMinutes)} />
                <Line left="Cloud computer" right={minutesText(usage.data.computerMinutes)} />
              </>
            ) : <Placeholder className="h-[60px]" />}
          </section>
        ) : null}
        <button type="button" className="panel control p-[14px] flex items-center gap-[12px] text-left" onClick={() => go({ name: "organisation", view: "people" })}>
          <span className="flex -space-x-[8px]" data-testid="faces">
            {f.initials.map((i, at) => <span key={at} className="w-[30px] h-[30px] rounded-full flex items-center justify-center text-white text-[12px] border-2 border-[rgb(var(--card))]" style={{ background: identifierColour(`${at}${i}`) }}>{i}</span>)}
            {f.more ? <span className="w-[30px] h-[30px] rounded-full flex items-center justify-center text-[12px] tone-inset">{f.more}</span> : null}
          </span>
          <span className="flex flex-col"><span className="text-label">People</span>
            <span className="caption tone-text-quiet">{peopleText(people.length)}{people.length > 0 ? ` · ${seatBreakdown(people)}` : ""}</span></span>
        </button>
        {staff && org.active && people.length <= 1 ? (
          <section className="panel p-[16px] flex flex-col gap-[8px]">
            <h2 className="m-0 text-label font-medium">Bring your team in</h2>
            <p className="m-0 caption tone-text-quiet">Each person you invite gets their own Mini or Mega seat, paid by {org.name}.</p>
            <Button className="self-start" label="Invite someone" onClick={() => go({ name: "organisation", view: "people", invite: "1" })} />
          </section>
        ) : null}
      </>
    );
  }
  return <Column title={org?.name ?? "Organisation"} refetch={[reread]}>{body}</Column>;
}

function Line({ left, right, strong = false }: { left: string; right: string; strong?: boolean }) {
  return <div className={`flex justify-between ${strong ? "text-label font-medium" : "caption"}`}><span>{left}</span><span>{right}</span></div>;
}

function Start() {
  const { go } = useNav();
  const reread = useOrganisationReads();
  const plans = service.vorn.billing.listPlans.useQuery(undefined);
  const usage = service.vorn.usage.overview.useQuery(undefined);
  const store = service.vorn.billing.store.useQuery(undefined);
  const start = service.vorn.organisation.start.useMutation();
  const confirm = service.vorn.organisation.confirmPaid.useMutation();
  const { dialog, pay } = usePaymentDialog();
  const [name, setName] = useState("");
  const [seat, setSeat] = useState<SeatPlan | null>(null);
  const [note, setNote] = useState<{ failed: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  if ((plans.isError && !plans.data) || (usage.isError && !usage.data)) {
    return <Column title="Start an organisation" refetch={[reread]}><UnreachablePanel onRetry={() => Promise.all([plans.refetch(), usage.refetch()])} /></Column>;
  }
  if (!plans.data || !usage.data) return <Column title="Start an organisation" refetch={[reread]}><Placeholder className="h-[240px]" /></Column>;
  const current = usage.data.plan?.id ?? null;
  const chosen: SeatPlan = seat ?? (current === "starter" ? "starter" : "pro");
  const giga = priceOf(plans.data.plans, "giga");
  const seatPlan = priceOf(plans.data.plans, chosen);
  const currency = giga?.currency ?? "EUR";
  const total = (giga?.monthlyPriceCents ?? 0) + (seatPlan?.monthlyPriceCents ?? 0);
  const trimmed = name.trim();
  const go_ = async () => {
    if (trimmed === "" || busy) return;
    setBusy(true);
    setNote(null);
    try {
      const answer = await start.mutateAsync({ name: trimmed, seatPlanId: chosen });
      if (!answer.publishableKey || !answer.clientSecret) {
        setNote({ failed: true, text: kNoCard });
        return;
      }
      const report = await pay(answer.publishableKey, answer.clientSecret, `Pay for ${trimmed}`);
      if (report === "bought") {
        await confirm.mutateAsync(undefined).catch(() => {});
        await reread();
        go({ name: "organisation" });
      } else {
        await reread();
        setNote({ failed: false, text: `${trimmed} waits for its first payment. Pay again when you're ready.` });
      }
    } catch (e) {
      setNote({ failed: true, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Column title="Start an organisation" refetch={[reread]}>
      <header className="flex flex-col gap-[6px]">
        <h1 className="m-0 text-title">Start an organisation</h1>
        <p className="m-0 text-label tone-text-quiet">This account takes its first seat, as owner. Your own Vorn keeps all it knows.</p>
      </header>
      <label className="flex flex-col gap-[6px]">
        <span className="text-label font-medium">Name</span>
        <TextInput placeholder="Northwind" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
        <span className="caption tone-text-quiet">People see its Vorn as {trimmed || "Northwind"} Vorn.</span>
      </label>
      <div className="flex flex-col gap-[6px]">
        <span className="text-label font-medium">Your seat</span>
        <SegmentedChoice label="Your seat" value={chosen} onChange={(v) => setSeat(v)}
          options={[{ value: "starter", label: "Vorn Mini" }, { value: "pro", label: "Vorn Mega" }]} />
        <span className="caption tone-text-quiet">{seatNote(current, store.data?.billedBy, chosen)}</span>
      </div>
      <section className="flex flex-col gap-[6px]">
        <Line left="Vorn Giga" right={planPrice(giga ?? {}) ?? "…"} />
        <Line left={`Your seat, ${seatName(chosen)}`} right={planPrice(seatPlan ?? {}) ?? "…"} />
        <Line left="A month" right={formatMoney(total, currency)} strong />
      </section>
      <section className="panel p-[16px] flex flex-col gap-[4px]">
        <span className="text-label">Add people when you're ready</span>
        <span className="caption tone-text-quiet">Give each a Mini or a Mega seat, charged for what's left of the month.</span>
      </section>
      <Button size="lg" label={`Pay ${formatMoney(total, currency)} a month`} disabled={trimmed === ""} busy={busy} onClick={() => void go_()} />
      {note ? <p role="status" className={`m-0 caption ${note.failed ? "tone-text-failed" : "tone-text-quiet"}`}>{note.text}</p> : null}
      <p className="m-0 caption tone-text-quiet">Paid by card every month until you wind it down.</p>
      {dialog}
    </Column>
  );
}

function People({ inviteOpen }: { inviteOpen: boolean }) {
  const { go } = useNav();
  const reread = useOrganisationReads();
  const mine = service.vorn.organisation.mine.useQuery(undefined);
  const members = service.vorn.organisation.members.useQuery(undefined);
  const invites = service.vorn.organisation.invites.useQuery(undefined);
  const me = service.app.account.me.useQuery(undefined);
  const revoke = service.vorn.organisation.revokeInvite.useMutation();
  const leave = service.vorn.organisation.leave.useMutation();
  const windDown = service.vorn.organisation.windDown.useMutation();
  const [inviting, setInviting] = useState(inviteOpen);
  const [sheet, setSheet] = useState<MemberRecord | null>(null);
  const [taking, setTaking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reads = [mine, members, me];
  if (reads.some((q) => q.isError && q.data === undefined)) {
    return <Column title="People" refetch={[reread]}><UnreachablePanel onRetry={() => Promise.all(reads.map((q) => q.refetch()))} /></Column>;
  }
  if (!mine.data || !members.data || !me.data) return <Column title="People" refetch={[reread]}><Placeholder className="h-[200px]" /></Column>;
  const org: OrganisationRecord = mine.data;
  const staff = org.role === "owner" || org.role === "admin";
  const now = new Date();
  const end = async () => {
    const owner = org.role === "owner";
    const yes = await askToConfirm(owner
      ? { title: `Wind down ${org.name}?`, body: `Everyone's seat ends, its subscription ends now with what's left credited back, and ${org.name} Vorn goes with what it knew. Nobody's own Vorn is touched.`, yes: "Wind it down", destructive: true }
      : { title: `Leave ${org.name}?`, body: "Your seat ends, and you're back on your own plan. Your own Vorn stays as it is.", yes: "Leave", destructive: true });
    if (!yes) return;
    setError(null);
    try {
      if (owner) await windDown.mutateAsync(undefined);
      else await leave.mutateAsync(undefined);
      await reread();
      go({ name: "you" });
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Column title="People" refetch={[reread]}>
      <div className="flex items-center justify-between">
        <h1 className="m-0 text-title">People</h1>
        {staff ? <Button size="sm" label="Invite" onClick={() => setInviting(true)} /> : null}
      </div>
      <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
        {members.data.members.map((m) => (
          <li key={m.userId}>
            <button type="button" className="control row w-full text-left px-[10px] py-[8px] rounded-[14px] border-0 bg-transparent tone-text-plain" onClick={() => setSheet(m)}>
              <span className="w-[32px] h-[32px] rounded-full flex items-center justify-center text-white" style={{ background: identifierColour(m.userId) }} aria-hidden="true">{initialOf(m.name || m.email)}</span>
              <span className="flex flex-col"><span className="text-label">{m.name || m.email}{m.userId === me.data!.userId ? " (you)" : ""}</span>
                <span className="caption tone-text-quiet">{memberLine(m)}</span></span>
            </button>
          </li>
        ))}
      </ul>
      {(invites.data?.invites.length ?? 0) > 0 ? (
        <section aria-label="Invited" className="flex flex-col gap-[6px]">
          <h2 className="m-0 text-label font-medium">Invited</h2>
          {invites.data!.invites.map((i) => (
            <div key={i.id} className="flex items-center gap-[12px]" aria-label={i.email} role="group">
              <span className="flex-1 flex flex-col"><span className="text-label">{i.email}</span>
                <span className="caption tone-text-quiet">{inviteLine({ ...i, expiresAt: new Date(i.expiresAt) }, now)}</span></span>
              <Button size="sm" tone="secondary" label="Take back" busy={taking === i.id} onClick={() => {
                setTaking(i.id);
                revoke.mutateAsync({ inviteId: i.id }).catch((e: unknown) => setError(errorText(e)))
                  .finally(() => { setTaking(null); void invites.refetch(); });
              }} />
            </div>
          ))}
        </section>
      ) : null}
      <Button tone="danger" className="self-start" label={org.role === "owner" ? `Wind down ${org.name}` : `Leave ${org.name}`} onClick={() => void end()} />
      {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
      {inviting ? <InviteDialog org={org} onClose={() => setInviting(false)} /> : null}
      {sheet ? <MemberSheet org={org} member={sheet} self={sheet.userId === me.data.userId} onClose={() => setSheet(null)} onLeave={() => { setSheet(null); void end(); }} /> : null}
    </Column>
  );
}

function InviteDialog({ org, onClose }: { org: OrganisationRecord; onClose: () => void }) {
  const utils = service.useUtils();
  const plans = service.vorn.billing.listPlans.useQuery(undefined);
  const invite = service.vorn.organisation.invite.useMutation();
  const [email, setEmail] = useState("");
  const [seat, setSeat] = useState<SeatPlan>("starter");
  const [admin, setAdmin] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState<{ emailed: boolean; link: string; email: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const price = (id: string) => (plans.data ? planPrice(priceOf(plans.data.plans, id) ?? {}) ?? "…" : "…");
  const send = async () => {
    if (!sendableEmail(email)) return;
    setError(null);
    try {
      const answer = await invite.mutateAsync({ email: email.trim(), seatPlanId: seat, role: admin ? "admin" : "member" });
      await utils.vorn.organisation.invites.invalidate();
      setSent({ ...answer, email: email.trim() });
    } catch (e) {
      setError(errorText(e));
    }
  };
  if (sent) {
    return (
      <Modal title={sent.emailed ? "Invite sent" : "Invite made"} titleId="invite-title" onClose={onClose}>
        <p className="m-0 text-label">{sent.emailed ? `We've emailed ${sent.email}. It works for 14 days, for that address only.`
          : `The email didn't go out. Send ${sent.email} the link yourself. It works for 14 days, for that address only.`}</p>
        <div className="flex gap-[10px]">
          <Button tone="secondary" label={copied ? "Copied" : "Copy the link"} onClick={() => { void navigator.clipboard?.writeText(sent.link).then(() => setCopied(true), () => {}); }} />
          <Button data-autofocus="" label="Done" onClick={onClose} />
        </div>
      </Modal>
    );
  }
  return (
    <Modal title={`Invite to ${org.name}`} titleId="invite-title" onClose={onClose}>
      <p className="m-0 caption tone-text-quiet">They get their own seat, paid by {org.name}.</p>
      <label className="flex flex-col gap-[6px]"><span className="caption">Their email</span>
        <TextInput data-autofocus="" type="email" placeholder="alex@example.com" value={email} onChange={(e) => setEmail(e.target.value)} /></label>
      <div role="radiogroup" aria-label="Their seat" className="flex flex-col gap-[6px]">
        {(["starter", "pro"] as const).map((k) => (
          <button key={k} type="button" role="radio" aria-checked={seat === k} onClick={() => setSeat(k)}
            className={`panel control flex justify-between p-[10px] text-left ${seat === k ? "outline outline-2 outline-primary" : ""}`}>
            <span className="flex flex-col"><span className="text-label">{seatName(k)}</span><span className="caption tone-text-quiet">{k === "starter" ? "Light use" : "Heavy use"}</span></span>
            <span className="flex flex-col items-end"><span className="text-label">{price(k)}</span><span className="caption tone-text-quiet">a month</span></span>
          </button>
        ))}
      </div>
      {org.role === "owner" ? (
        <div className="flex items-center gap-[12px]">
          <span className="flex-1 flex flex-col"><span className="text-label">Make them an admin</span>
            <span className="caption tone-text-quiet">Admins invite and remove people, and change their seats.</span></span>
          <Switch on={admin} onChange={setAdmin} label="Make them an admin" />
        </div>
      ) : null}
      {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
      <div className="flex gap-[10px]">
        <Button tone="secondary" label="Not now" onClick={onClose} />
        <Button label="Send the invite" disabled={!sendableEmail(email)} busy={invite.isPending} onClick={() => void send()} />
      </div>
      <p className="m-0 caption tone-text-quiet">{price(seat)} a month, from when they join. Charged for what's left of this month first.</p>
    </Modal>
  );
}

function MemberSheet({ org, member, self, onClose, onLeave }: { org: OrganisationRecord; member: MemberRecord; self: boolean; onClose: () => void; onLeave: () => void }) {
  const reread = useOrganisationReads();
  const changeSeat = service.vorn.organisation.changeSeat.useMutation();
  const setRole = service.vorn.organisation.setRole.useMutation();
  const handOver = service.vorn.organisation.handOver.useMutation();
  const remove = service.vorn.organisation.remove.useMutation();
  const [seat, setSeat] = useState<SeatPlan>(member.seatPlanId);
  const [error, setError] = useState<string | null>(null);
  const may = permissions(org.role, member.role, self);
  const title = member.name || member.email;
  const run = async (work: () => Promise<unknown>, close = true) => {
    setError(null);
    try {
      await work();
      await reread();
      if (close) onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Modal title={title} titleId="member-title" onClose={onClose}>
      <p className="m-0 caption tone-text-quiet">{member.email}</p>
      {may.changeSeat ? (
        <div className="flex flex-col gap-[6px]">
          <span className="text-label font-medium">Seat</span>
          <SegmentedChoice label="Seat" value={seat} options={[{ value: "starter", label: "Vorn Mini" }, { value: "pro", label: "Vorn Mega" }]}
            onChange={(v) => { setSeat(v); void run(() => changeSeat.mutateAsync({ userId: member.userId, seatPlanId: v }), false); }} />
          <span className="caption tone-text-quiet">A change is charged or credited for what's left of the month.</span>
        </div>
      ) : <p className="m-0 text-label">A {member.seatPlanId === "starter" ? "Mini" : "Mega"} seat{member.role === "owner" ? ", the owner" : member.role === "admin" ? ", an admin" : ""}.</p>}
      <div className="flex flex-col gap-[8px] items-start">
        {may.makeAdmin ? <Button tone="secondary" label="Make an admin" onClick={() => void run(() => setRole.mutateAsync({ userId: member.userId, role: "admin" }))} /> : null}
        {may.makeMember ? <Button tone="secondary" label="Make a member" onClick={() => void run(() => setRole.mutateAsync({ userId: member.userId, role: "member" }))} /> : null}
        {may.handOver ? <Button tone="secondary" label={`Hand ${org.name} to ${title}`} onClick={async () => {
          if (await askToConfirm({ title: `Hand ${org.name} to ${title}?`, body: "They own it from now, and pay for it. You stay in it as an admin.", yes: "Hand it over", destructive: false })) {
            void run(() => handOver.mutateAsync({ to: member.userId }));
          }
        }} /> : null}
        {may.remove ? <Button tone="danger" label={`Remove ${title}`} onClick={async () => {
          if (await askToConfirm({ title: `Remove ${title}?`, body: "Their seat ends and comes off the next bill. Their own Vorn stays as it is.", yes: "Remove", destructive: true })) {
            void run(() => remove.mutateAsync({ userId: member.userId }));
          }
        }} /> : null}
        {may.leave ? <Button tone="danger" label={`Leave ${org.name}`} onClick={onLeave} /> : null}
      </div>
      {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
    </Modal>
  );
}
