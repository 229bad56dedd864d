// Joining an organisation by its invitation.
import { useState } from "react";
import { service } from "../../bridge/service";
import { Button, Placeholder, PullScroller, UnreachablePanel } from "../../kit";
import { OrgMark } from "../organisation/organisation";
import { seatName } from "../organisation/logic";
import { errorText } from "../plan/purchase";
import { useNav, type Route } from "../router";

export function JoinScreen({ route }: { route: Route }) {
  const { token } = route as Extract<Route, { name: "join" }>;
  const { go } = useNav();
  const utils = service.useUtils();
  const invitation = service.vorn.organisation.invitation.useQuery({ token });
  const accept = service.vorn.organisation.accept.useMutation();
  const [joined, setJoined] = useState<{ personalPlan: string | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const inv = invitation.data;
  let body;
  if (invitation.isError && inv === undefined) body = <UnreachablePanel onRetry={() => invitation.refetch()} />;
  else if (inv === undefined) body = <Placeholder className="h-[160px]" />;
  else if (inv === null) body = <p className="m-0 text-label">This invite isn't there any more. Ask for a new one.</p>;
  else if (joined) {
    const org = inv.organisation;
    body = (
      <>
        <OrgMark name={org} size={72} />
        <h1 className="m-0 text-title">You're in {org}</h1>
        <p className="m-0 text-label tone-text-quiet">{joined.personalPlan === "ended"
          ? `Your own plan has ended, with what's left of it credited back. ${org} pays for your seat now.`
          : joined.personalPlan === "store" ? `${org} pays for your seat now. Cancel your own plan in the App Store or Google Play, where you bought it.`
            : `${org} pays for your seat now.`}</p>
        <Button label={`Open ${org}`} onClick={() => go({ name: "organisation" })} />
      </>
    );
  } else {
    const org = inv.organisation;
    const join = async () => {
      setError(null);
      try {
        setJoined(await accept.mutateAsync({ token }));
        await utils.vorn.organisation.invalidate();
      } catch (e) {
        setError(errorText(e));
      }
    };
    body = (
      <>
        <OrgMark name={org} size={72} />
        <h1 className="m-0 text-title">Join {org}</h1>
        {inv.refused ? <p className="m-0 text-label tone-text-quiet">{inv.refused}</p> : (
          <>
            <p className="m-0 text-label tone-text-quiet">{inv.inviter || "Someone"} has given you a {seatName(inv.seatPlanId)} seat. {org} pays for it, and your own Vorn stays as it is.</p>
            <Button size="lg" label={`Join ${org}`} busy={accept.isPending} onClick={() => void join()} />
          </>
        )}
        {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
      </>
    );
  }
  return (
    <PullScroller refetch={[() => invitation.refetch()]}>
      <main data-screen="join" aria-label="Join" className="mx-auto w-full max-w-[640px] px-[24px] py-[48px] flex flex-col items-center gap-[14px] text-center">
        {body}
      </main>
    </PullScroller>
  );
}
