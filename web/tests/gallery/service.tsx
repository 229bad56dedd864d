// The service client and the session provider on a page of their own, in
// either transport (the fixture shell decides). The page tests read the
// provider's state from data attributes and drive it through
// globalThis.__session__; "?queries=1" mounts two queries once signed in,
// "?menu=1" opens the accounts menu.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import "../../kit/styles.css";
import { inShell } from "../../bridge";
import { createServiceClient, service } from "../../bridge/service";
import { AccountsMenu, browserTransport, SessionProvider, shellTransport, useSession } from "../../main/session";
import { applyScheme } from "../../kit";

const params = new URL(location.href).searchParams;
applyScheme(params.get("scheme") === "light" ? "light" : "dark");
const transport = inShell ? shellTransport() : browserTransport();
const api = createServiceClient({ carrier: transport, inShell });
const cacheLog: string[] = [];
Object.assign(globalThis, { __service__: { api, cacheLog } });

function Queries() {
  const vorns = service.vorn.vorns.useQuery();
  const tasks = service.vorn.tasks.useQuery({ scheduled: true });
  useEffect(() => {
    if (vorns.data) cacheLog.push(`vorns:${JSON.stringify(api.queries.getQueryCache().getAll().length)}:${vorns.data.vorns[0]?.name ?? ""}`);
  }, [vorns.data]);
  return (
    <p data-testid="queries" data-vorns={vorns.data?.vorns[0]?.name ?? ""}
      data-task-at={tasks.data?.tasks[0]?.at instanceof Date ? tasks.data.tasks[0].at.toISOString() : ""}>queries</p>
  );
}

function Probe() {
  const session = useSession();
  const [menu, setMenu] = useState(params.get("menu") === "1");
  Object.assign(globalThis, { __session__: session });
  return (
    <main className="p-[24px] min-h-screen bg-background tone-text-plain">
      <h1 className="text-title m-0">Session</h1>
      <p data-testid="state" data-ready={String(session.ready)} data-failed={String(session.failed)}
        data-signed-in={String(session.signedIn)} data-adding={String(session.adding)}
        data-accounts={session.accounts === null ? "null" : String(session.accounts.length)}>
        {session.browserError ?? ""}
      </p>
      <button type="button" className="button sm tone-secondary control" onClick={session.retry}>Retry</button>{" "}
      <button type="button" className="button sm tone-secondary control" onClick={() => setMenu(true)}>Accounts</button>
      {session.ready && session.signedIn && params.get("queries") === "1" ? <Queries /> : null}
      {menu ? <AccountsMenu top={64} right={24} onClose={() => setMenu(false)} /> : null}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <service.Provider client={api.reactClient} queryClient={api.queries}>
      <QueryClientProvider client={api.queries}>
        <SessionProvider transport={transport} api={api}>
          <Probe />
        </SessionProvider>
      </QueryClientProvider>
    </service.Provider>
  </StrictMode>,
);
