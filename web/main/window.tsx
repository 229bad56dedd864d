// The main window: the start (scheme, link handling, the service client,
// the providers from the outside in) and the gate between the splash, the
// unreachable page, the sign-in screen and the signed-in window.
import { StrictMode, useEffect } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { inShell, shell as shellInterface } from "../bridge";
import { createServiceClient, service, type ServiceClient } from "../bridge/service";
import { installDragRegions, Splash, UnreachablePage, useColourScheme } from "../kit";
import { ConfirmHost } from "./confirm";
import { browserTransport, SessionProvider, shellTransport, useSession, type SessionTransport } from "./session";
import { SignIn } from "./sign-in/sign_in";
import { SignedInWindow } from "./signed_in";
import { installLinkHandling } from "./shell/links";
import { browserShell, desktopShell, ShellProvider, type ShellObject } from "./shell/shell";

export function Gate() {
  const session = useSession();
  if (!session.ready) return session.failed ? <UnreachablePage onRetry={session.retry} /> : <Splash />;
  if (session.signedIn && !session.adding) return <SignedInWindow />;
  return <SignIn />;
}

export interface Started {
  transport: SessionTransport;
  api: ServiceClient;
  shell: ShellObject;
}

/** Builds the client once, with the transport of the variant the page runs in. */
export function start(): Started {
  const transport = inShell ? shellTransport() : browserTransport();
  return { transport, api: createServiceClient({ carrier: transport, inShell }), shell: inShell ? desktopShell() : browserShell() };
}

/** The shell's move loop for this window: it follows the pointer until the button is released. */
function startDragging() {
  shellInterface().invoke("plugin:window|start_dragging").catch(() => {});
}

function Scheme() {
  useColourScheme();
  useEffect(() => (inShell ? installLinkHandling() : undefined), []);
  useEffect(() => (inShell ? installDragRegions(startDragging) : undefined), []);
  return null;
}

export function MainWindow({ started }: { started: Started }) {
  const { transport, api, shell } = started;
  return (
    <StrictMode>
      <Scheme />
      <service.Provider client={api.reactClient} queryClient={api.queries}>
        <QueryClientProvider client={api.queries}>
          <SessionProvider transport={transport} api={api}>
            <ShellProvider value={shell}>
              <Gate />
              <ConfirmHost />
            </ShellProvider>
          </SessionProvider>
        </QueryClientProvider>
      </service.Provider>
    </StrictMode>
  );
}
