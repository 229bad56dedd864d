// One screen of the signed-in window on a page of its own, against the
// stand-in service: "?route=" is the route as JSON (the current route is
// shown in [data-route]); "?files=" is a file list's items as JSON instead.
import { Component, StrictMode, useMemo, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import "../../kit/styles.css";
import { inShell } from "../../bridge";
import { createServiceClient, service } from "../../bridge/service";
import { browserTransport, shellTransport } from "../../main/session";
import { NavProvider, type Route } from "../../main/router";
import { kScreens } from "../../main/screens";
import { browserShell, desktopShell, ShellProvider } from "../../main/shell/shell";
import { FileList } from "../../main/files/file_list";
import { ConfirmHost } from "../../main/confirm";

const params = new URL(location.href).searchParams;
const parse = (text: string | null): unknown => {
  try { return text === null ? null : JSON.parse(text); } catch { return null; }
};
const first = (parse(params.get("route")) ?? { name: "computer" }) as Route;
const files = parse(params.get("files"));
const transport = inShell ? shellTransport() : browserTransport();
const api = createServiceClient({ carrier: transport, inShell });
const shell = inShell ? desktopShell() : browserShell();

// A screen that needs what this page does not provide (the signed-in
// window's session, say) shows its failure here instead of taking the route
// marker down with it: the add steps' tests only read where Done leads.
class ScreenBoundary extends Component<{ children: ReactNode }, { failed: string | null }> {
  override state = { failed: null as string | null };
  static getDerivedStateFromError(error: unknown) { return { failed: String(error) }; }
  override render() { return this.state.failed === null ? this.props.children : <p role="alert">{this.state.failed}</p>; }
}

function Window() {
  const [route, go] = useState<Route>(first);
  const nav = useMemo(() => ({ route, go }), [route]);
  const Screen = kScreens[route.name];
  return (
    <NavProvider value={nav}>
      <p data-route={JSON.stringify(route)} className="sr-only">{route.name}</p>
      <main className="fixed inset-0 overflow-auto bg-background tone-text-plain">
        {Array.isArray(files) ? <div className="mx-auto max-w-[560px] p-[24px]"><FileList files={files} /></div>
          : <ScreenBoundary key={JSON.stringify(route)}><Screen route={route} /></ScreenBoundary>}
      </main>
      <ConfirmHost />
    </NavProvider>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <service.Provider client={api.reactClient} queryClient={api.queries}>
      <QueryClientProvider client={api.queries}>
        <ShellProvider value={shell}>
          <Window />
        </ShellProvider>
      </QueryClientProvider>
    </service.Provider>
  </StrictMode>,
);
