// The bots and weather sections of the app page, on a page of their own with
// a router that records where they go ("?usable=0" for an account this Vorn
// doesn't use; "?scheme=light", else dark, or "?scheme=preference" to follow
// the preference as it changes).
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import "../../kit/styles.css";
import { applyScheme, useColourScheme } from "../../kit";
import { inShell } from "../../bridge";
import { createServiceClient, service } from "../../bridge/service";
import { browserTransport, shellTransport } from "../../main/session";
import { ConfirmHost } from "../../main/confirm";
import { NavProvider, type Route } from "../../main/router";
import { BotsSection } from "../../main/apps/bots/bots_section";
import { PlacesSection } from "../../main/apps/weather/places_section";

const params = new URL(location.href).searchParams;
const transport = inShell ? shellTransport() : browserTransport();
const api = createServiceClient({ carrier: transport, inShell });
const following = params.get("scheme") === "preference";
applyScheme(params.get("scheme") === "light" ? "light" : "dark");

function Preference() {
  useColourScheme();
  return null;
}

function Probe() {
  const [went, setWent] = useState<Route | null>(null);
  const nav = { route: { name: "app", id: "telegram/telegram" } as Route, go: setWent };
  return (
    <NavProvider value={nav}>
      {following && <Preference />}
      <main className="p-[24px] flex flex-col gap-[32px] max-w-[640px]">
        <p data-testid="went">{went ? JSON.stringify(went) : ""}</p>
        <BotsSection usable={params.get("usable") !== "0"} />
        <PlacesSection />
      </main>
      <ConfirmHost />
    </NavProvider>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <service.Provider client={api.reactClient} queryClient={api.queries}>
      <QueryClientProvider client={api.queries}>
        <Probe />
      </QueryClientProvider>
    </service.Provider>
  </StrictMode>,
);
