// Which of the person's devices another Vorn may use.
import { useState } from "react";
import { service } from "../../bridge/service";
import { AppPageFrame, ErrorLine, Placeholder, Section, Switch } from "../../kit";
import { useNav, type Route } from "../router";
import { routeVorn } from "./names";

export function VornDevicesScreen({ route }: { route: Route }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const vornId = route.name === "vorn-devices" ? route.vorn : "";
  const vorns = service.vorn.vorns.useQuery(undefined, { staleTime: 60_000 });
  const devices = service.vorn.vornDevices.useQuery({ vorn: vornId });
  const give = service.vorn.giveDevice.useMutation();
  const [changing, setChanging] = useState<{ device: string; used: boolean } | null>(null);
  const [failed, setFailed] = useState(false);
  const name = (vorns.data ? routeVorn(vorns.data.vorns, vornId)?.name : undefined) ?? "Vorn";

  const change = (device: string, used: boolean) => {
    if (changing) return;
    setChanging({ device, used });
    setFailed(false);
    give.mutateAsync({ vorn: vornId, device, used })
      .then((answer) => utils.vorn.vornDevices.setData({ vorn: vornId }, answer), () => setFailed(true))
      .finally(() => setChanging(null));
  };

  const list = devices.data?.devices ?? [];
  return (
    <AppPageFrame title="Devices" line={`Your devices ${name} can use. It always has its own cloud computer.`}
      back={() => go({ name: "settings", vorn: vornId })} refetch={[() => devices.refetch()]}>
      <div data-screen="vorn-devices" className="flex flex-col gap-[12px]">
        {devices.isPending ? (
          <div role="status" aria-label="Loading your devices" className="flex flex-col gap-[8px]">
            <Placeholder className="h-[48px] w-full rounded-[16px]" /><Placeholder className="h-[48px] w-full rounded-[16px]" />
          </div>
        ) : !devices.data ? (
          <p role="alert" className="m-0 text-label tone-text-quiet">Couldn't load your devices.</p>
        ) : list.length === 0 ? (
          <p className="m-0 text-label tone-text-quiet">You haven't paired a phone or a computer yet. Pair one from your main one's Devices, then give it to {name} here.</p>
        ) : (
          <Section title="Yours">
            <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
              {list.map((d) => {
                const used = changing?.device === d.id ? changing.used : d.used;
                return (
                  <li key={d.id} className="panel pad-12 flex items-center gap-[10px]">
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="text-label truncate">{d.name}</span>
                      <span className="caption tone-text-quiet">{used ? "Used here" : "Not used here"}</span>
                    </span>
                    <Switch on={used} label={`${name} uses ${d.name}`} disabled={changing !== null} onChange={(on) => change(d.id, on)} />
                  </li>
                );
              })}
            </ul>
          </Section>
        )}
        {failed ? <ErrorLine text="That didn't go through. Try again." /> : null}
      </div>
    </AppPageFrame>
  );
}
