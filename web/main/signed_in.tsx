// The signed-in window: the route, the first run inside the shell, the
// window's behaviours (badge, pushes, vault exchange, what the person looks
// at, pushed asks, apps-back, Meta+","), the first plan offer, and the
// sidebar beside the current route's screen.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as bridge from "../bridge";
import { service } from "../bridge/service";
import { readStored, Splash, writeStored } from "../kit";
import { BrowserAppsBack, resultRoute } from "./apps/back";
import { lookingAt, offersPlan, parseAppsBack } from "./behaviours";
import { FirstRun } from "./first-run/first_run";
import { useComputerStatus } from "./first-run/computer_status";
import { heardAsks, reportSettled } from "./asks/heard_asks";
import { NavProvider, restartKey, type Nav, type Route } from "./router";
import { kScreens } from "./screens";
import { useShell } from "./shell/shell";
import { Sidebar } from "./sidebar/sidebar";

export const kFirstRunKey = "setUpMac.done";

function isRoute(value: unknown): value is Route {
  return value !== null && typeof value === "object" && typeof (value as { name?: unknown }).name === "string"
    && (value as { name: string }).name in kScreens;
}

/** Whether the first plan mark is stored; storage that cannot be read counts as stored. */
function planMarked(userId: string): boolean {
  try {
    return globalThis.localStorage.getItem(`vorn.firstPlan.${userId}`) !== null;
  } catch {
    return true;
  }
}

function Badge() {
  const tasks = service.vorn.tasks.useQuery({ scheduled: true }, { refetchInterval: 10_000 });
  const count = tasks.data?.tasks.filter((t) => t.unread !== undefined && t.state === "needs_you").length;
  useEffect(() => {
    if (count === undefined) return;
    bridge.shell().invoke("plugin:window|set_badge_count", { count: count > 0 ? count : null }).catch(() => {});
  }, [count]);
  return null;
}

function FirstPlanOffer({ go }: { go: (route: Route) => void }) {
  const me = service.app.account.me.useQuery();
  const userId = me.data?.userId;
  const wanted = userId !== undefined && !planMarked(userId);
  const usage = service.vorn.usage.overview.useQuery(undefined, { enabled: wanted });
  const organisation = service.vorn.organisation.mine.useQuery(undefined, { enabled: wanted });
  const done = useRef(new Set<string>());
  useEffect(() => {
    if (!wanted || userId === undefined || done.current.has(userId)) return;
    if (usage.data === undefined || !organisation.isFetched || organisation.isError) return;
    done.current.add(userId);
    writeStored(`firstPlan.${userId}`, "1");
    if (offersPlan(usage.data, organisation.data ?? null)) go({ name: "plan", firstRun: true });
  }, [wanted, userId, usage.data, organisation.isFetched, organisation.isError, organisation.data, go]);
  return null;
}

function ShellBehaviours({ route, go }: Nav) {
  const utils = service.useUtils();
  useEffect(() => {
    bridge.pushOpened().then((opened) => { if (isRoute(opened)) go(opened); }, () => {});
    bridge.vaultExchangeWaiting().then((waiting) => { if (waiting) go({ name: "vault", view: "exchange" }); }, () => {});
  }, [go]);
  bridge.useListen<unknown>("push-open", (opened) => { if (isRoute(opened)) go(opened); });
  bridge.useListen("vault-exchange", () => go({ name: "vault", view: "exchange" }));
  bridge.useListen<unknown>("apps-back", (payload) => {
    const result = parseAppsBack(payload);
    if (result) go(resultRoute(result));
  });

  const seen = lookingAt(route);
  useEffect(() => {
    bridge.onScreen(seen.vorn, seen.task, seen.looking).catch(() => {});
  }, [seen.vorn, seen.task, seen.looking]);

  const pushedAsks = useCallback(() => {
    bridge.pushedAskVorns().then(async (vorns) => {
      if (!Array.isArray(vorns) || vorns.length === 0) return;
      const answers = await Promise.all(vorns.map((vorn) =>
        utils.vorn.asks.alerts.fetch(vorn === null ? undefined : { vorn }, { staleTime: 0 })));
      await bridge.alertsLive(answers.flatMap((a) => a.alerts));
    }).catch(() => {});
  }, [utils]);
  useEffect(() => reportSettled(heardAsks, (id) => { bridge.askSettled(id).catch(() => {}); }), []);
  useEffect(() => {
    pushedAsks();
    window.addEventListener("focus", pushedAsks);
    return () => window.removeEventListener("focus", pushedAsks);
  }, [pushedAsks]);
  return <Badge />;
}

function Window() {
  const shell = useShell();
  const [route, setRoute] = useState<Route>({ name: "chat" });
  const go = useCallback((next: Route) => setRoute(next), []);
  const nav = useMemo(() => ({ route, go }), [route, go]);
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.metaKey && event.key === ",") {
        event.preventDefault();
        go({ name: "you" });
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [go]);
  const Screen = kScreens[route.name];
  return (
    <NavProvider value={nav}>
      {bridge.inShell ? <ShellBehaviours route={route} go={go} /> : <BrowserAppsBack go={go} />}
      <FirstPlanOffer go={go} />
      <div className="fixed inset-0 flex bg-background tone-text-plain">
        <Sidebar />
        <main className="relative flex-1 min-w-0 overflow-auto">
          <div aria-hidden="true" className={shell.titleBar.drag ? "drag-region absolute inset-x-0 top-0" : "absolute inset-x-0 top-0"}
            style={{ height: shell.titleBar.height, zIndex: -1 }} />
          <div style={{ paddingTop: shell.titleBar.height }}>
            <Screen key={restartKey(route)} route={route} />
          </div>
        </main>
      </div>
    </NavProvider>
  );
}

export function SignedInWindow() {
  const computer = useComputerStatus();
  const [flagged] = useState(() => readStored(kFirstRunKey) === "1");
  const [phase, setPhase] = useState<"deciding" | "first-run" | "window">(
    !bridge.inShell || flagged ? "window" : "deciding");
  useEffect(() => {
    if (phase !== "deciding" || !computer.answered) return;
    setPhase(computer.status !== null && (!computer.paired || !computer.allowed) ? "first-run" : "window");
  }, [phase, computer.answered, computer.status, computer.paired, computer.allowed]);
  if (phase === "deciding") return <Splash />;
  if (phase === "first-run") {
    return <FirstRun computer={computer} onClose={() => {
      writeStored(kFirstRunKey, "1");
      setPhase("window");
    }} />;
  }
  return <Window />;
}
