// A Vorn's apps (route `vorn-apps`): the person's accounts that Vorn may use,
// each opening its page for that Vorn, and the apps that are always there.
import { service } from "../../bridge/service";
import { AppPageFrame, Button, LoadFailedRow, PlaceholderLines, Section } from "../../kit";
import { useNav, type Route } from "../router";
import { AppIcon } from "./icon";
import { permissionKey, readAppsList, type AppAccount, type Org } from "./model";

type VornAppsRoute = Extract<Route, { name: "vorn-apps" }>;

function accountLine(org: Org, account: AppAccount): string {
  if (account.signInAgain) return "Sign in again, on You";
  if (account.used === false) return "Not used here";
  const on = org.connections.filter((c) => c.permissions.some((p) => account.on.includes(permissionKey(c.id, p.id))));
  return on.length === 0 ? "Nothing on" : on.map((c) => c.title).join(", ");
}

export function VornAppsScreen({ route }: { route: Route }) {
  const r = route as VornAppsRoute;
  const { go } = useNav();
  const list = service.vorn.apps.list.useQuery({ vorn: r.vorn }, { select: readAppsList });
  const vorns = service.vorn.vorns.useQuery();
  const name = vorns.data?.vorns.find((v) => v.id === r.vorn)?.name ?? "it";
  const orgs = list.data?.orgs ?? [];
  const withAccounts = orgs.filter((o) => o.signIn !== "everyone" && o.accounts.length > 0);
  const always = orgs.filter((o) => o.signIn === "everyone");
  return (
    <div data-screen="vorn-apps" className="h-full">
      <AppPageFrame title="Apps" line={`Your accounts ${name} can use. Open one to choose.`}
        back={() => go({ name: "settings", vorn: r.vorn })} refetch={[() => list.refetch()]}>
        {list.isPending ? <div className="later"><PlaceholderLines /></div>
          : list.isError && !list.data ? <LoadFailedRow what="apps" onRetry={() => { void list.refetch(); }} />
            : (
              <>
                {withAccounts.length === 0 ? (
                  <div className="flex flex-col items-start gap-[10px]">
                    <p className="m-0 text-label tone-text-quiet">You haven't connected any accounts yet. Sign in to one in Apps, and it's here to give {name}.</p>
                    <Button tone="secondary" label="Browse apps" onClick={() => go({ name: "apps" })} />
                  </div>
                ) : withAccounts.map((org) => (
                  <Section key={org.id} title={org.title}>
                    <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
                      {org.accounts.map((account) => (
                        <li key={account.id}>
                          <button type="button" className="control row flex w-full items-center gap-[10px] text-left"
                            onClick={() => go({ name: "vorn-account", vorn: r.vorn, org: org.id, account: account.id })}>
                            <AppIcon mark={org.mark} title={org.title} size={28} />
                            <span className="flex min-w-0 flex-col">
                              <span className="truncate text-label">{account.email}</span>
                              <span className="caption tone-text-quiet">{accountLine(org, account)}</span>
                            </span>
                          </button>
                        </li>
                      ))}
                    </ul>
                  </Section>
                ))}
                {always.length > 0 ? (
                  <Section title="Always there">
                    <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
                      {always.flatMap((org) => org.connections.map((c) => (
                        <li key={`${org.id}/${c.id}`}>
                          <button type="button" className="control row flex w-full items-center gap-[10px] text-left"
                            onClick={() => go({ name: "app", id: `${org.id}/${c.id}`, vorn: r.vorn })}>
                            <AppIcon mark={c.mark ?? org.mark} title={c.title} size={28} />
                            <span className="flex flex-col">
                              <span className="text-label">{c.title}</span>
                              <span className="caption tone-text-quiet">Nothing to sign in to</span>
                            </span>
                          </button>
                        </li>
                      )))}
                    </ul>
                  </Section>
                ) : null}
              </>
            )}
      </AppPageFrame>
    </div>
  );
}
