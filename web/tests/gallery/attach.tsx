// The attachments of either variant on a page of their own: the page tests pick
// (the fixture shell scripts the dialog), drop and read the records.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import "../../kit/styles.css";
import { inShell } from "../../bridge";
import { createServiceClient, service } from "../../bridge/service";
import { browserTransport, shellTransport } from "../../main/session";
import { browserShell, desktopShell, ShellProvider, useShell } from "../../main/shell/shell";

const transport = inShell ? shellTransport() : browserTransport();
const api = createServiceClient({ carrier: transport, inShell });

function Probe() {
  const shell = useShell();
  const [notice, setNotice] = useState<string | null>(null);
  const attach = shell.useAttach(setNotice);
  const dragging = shell.useDrop((dropped) => attach.drop(dropped));
  Object.assign(globalThis, { __attach__: attach });
  return (
    <main className="p-[24px] flex flex-col gap-[8px]">
      <p data-testid="notice">{notice ?? ""}</p>
      <p data-testid="dragging">{String(dragging)}</p>
      <button type="button" onClick={attach.attachFiles}>Files</button>
      <button type="button" onClick={attach.attachPhotos}>Photos</button>
      <ul>
        {attach.pending.map((r) => (
          <li key={r.id} data-state={r.state} data-key={r.attachment?.key ?? ""}>
            {r.name}|{r.state}|{r.error ?? ""}
            {r.state === "failed" ? <button type="button" onClick={() => attach.retry(r.id)}>Retry {r.name}</button> : null}
          </li>
        ))}
      </ul>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <service.Provider client={api.reactClient} queryClient={api.queries}>
      <QueryClientProvider client={api.queries}>
        <ShellProvider value={inShell ? desktopShell() : browserShell()}>
          <Probe />
        </ShellProvider>
      </QueryClientProvider>
    </service.Provider>
  </StrictMode>,
);
