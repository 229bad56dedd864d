// The access card: what Vorn is missing on which computer, and the control
// that gives it from here when it can be given from here.
import { useState } from "react";
import { AppWindow, FolderOpen, Laptop, MapPin, MousePointerClick, SquareTerminal } from "lucide-react";
import { service } from "../../../bridge/service";
import { Button, ErrorLine } from "../../../kit";
import type { OutputRecord } from "../../conversation/outputs";
import type { AccessKind, ComputerAccess } from "../../first-run/computer_status";
import { useIsThisComputer, useShell } from "../../shell/shell";
import { accessControl, accessTexts, kAccessFailed, kReopenFailed, kReopenLine, type AccessWhat } from "./access";

const kIcons = { screen: AppWindow, input: MousePointerClick, folders: FolderOpen, terminal: SquareTerminal, computer: Laptop, location: MapPin };
const kNoAccess: ComputerAccess = { has: () => null, give: async () => {}, reopen: async () => {} };

export function AccessCard({ output }: { output: OutputRecord }) {
  const what = output.what as AccessWhat;
  const on = typeof output.on === "string" && output.on !== "" ? output.on : null;
  const shell = useShell();
  const access = shell.useThisComputerAccess ? shell.useThisComputerAccess() : kNoAccess;
  const isThis = useIsThisComputer();
  const utils = service.useUtils();
  const devices = service.vorn.devices.state.useQuery(undefined, { staleTime: 15_000 });
  const setUse = service.vorn.devices.setUse.useMutation();
  const [turnedOn, setTurnedOn] = useState(false);
  const [asked, setAsked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);

  const record = on ? devices.data?.computers.find((c) => c.id === on) : undefined;
  const computer = record?.name ?? "your computer";
  const texts = accessTexts(what, computer);
  const here = on !== null && isThis(on) && shell.useThisComputerAccess !== undefined;
  const control = accessControl({
    what, here, asked,
    device: record ? { id: record.id, useAllowed: record.useAllowed || turnedOn } : null,
    has: what === "computer" || what === "location" ? null : access.has(what),
  });
  const Icon = kIcons[what];

  const run = async (action: "use" | "give" | "reopen") => {
    setBusy(true);
    setFailed(null);
    try {
      if (action === "use" && record) {
        setTurnedOn(true);
        try {
          await setUse.mutateAsync({ id: record.id, allowed: true });
        } catch (error) {
          setTurnedOn(false);
          throw error;
        } finally {
          void utils.vorn.devices.state.invalidate();
        }
      } else if (action === "give") {
        await access.give(what as AccessKind);
        if (what === "screen") setAsked(true);
      } else {
        try {
          await access.reopen();
        } catch {
          setFailed(kReopenFailed);
          return;
        }
      }
    } catch {
      setFailed(kAccessFailed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section data-output="needsAccess" data-what={what} className="panel pad-16 flex items-start gap-[12px]">
      <Icon size={22} aria-hidden="true" className="mt-[2px] flex-none" />
      <div className="flex min-w-0 flex-1 flex-col gap-[4px]">
        <h3 className="m-0 text-label font-semibold">{texts.title}</h3>
        <p className="m-0 text-meta tone-text-quiet">{texts.line}</p>
        {control.kind === "where" ? <p className="m-0 text-meta">{texts.where}</p> : null}
        {control.kind === "button" && control.action === "reopen" ? <p className="m-0 text-meta">{kReopenLine}</p> : null}
        <ErrorLine text={failed} />
      </div>
      {control.kind === "mark" ? <span className="chip flex-none text-meta">{control.text}</span> : null}
      {control.kind === "button" ? (
        <Button size="sm" tone="secondary" className="flex-none" label={control.text} busy={busy} onClick={() => void run(control.action)} />
      ) : null}
    </section>
  );
}
