// The `computer` route: the person's devices and, in the desktop shell,
// what Vorn may do on this computer; with an id, one device with its
// screen, whether Vorn may use it and the cloud computer's internet.
import { useRef, useState, type ReactNode } from "react";
import { Check, Cloud, Laptop, Plus, Smartphone, Tv } from "lucide-react";
import * as bridge from "../../bridge";
import { service } from "../../bridge/service";
import type { DeviceState, InternetRecord } from "../../bridge/service/procedures";
import { Button, ErrorLine, Figure, IconButton, LoadFailedRow, Placeholder, PullScroller, SettingsToggleCard,
  TasksIllustration } from "../../kit";
import { AccessPanel } from "../first-run/access_panel";
import { useComputerStatus } from "../first-run/computer_status";
import { useNav, type Route } from "../router";
import { useShell } from "../shell/shell";
import { DeviceScreen } from "./screen";
import { deviceIcon, deviceName, descriptionText, errorText, platformWord, sinceText, stateText, useLine, whereText,
  type Device } from "./texts";
import { readProfile, type RouterProfile } from "./wireguard";
import { ChevronLeft } from "lucide-react";

export const kDevicesEveryMs = 15_000;
export const kChangeFailed = "That change didn't go through. Try again.";

export function DeviceIcon({ device, size = 18 }: { device: Device; size?: number }) {
  const icon = deviceIcon(device);
  const props = { size, "aria-hidden": true as const };
  if (icon === "cloud") return <Cloud {...props} />;
  if (icon === "tv") return <Tv {...props} />;
  if (icon === "phone") return <Smartphone {...props} />;
  return <Laptop {...props} />;
}

export const devicesOf = (state: DeviceState | undefined): Device[] =>
  Array.isArray(state?.computers) ? state.computers.filter((c) => c !== null && typeof c === "object" && typeof c.id === "string") as Device[] : [];

function Page({ children, refetch }: { children: ReactNode; refetch: (() => Promise<unknown>)[] }) {
  return (
    <PullScroller refetch={refetch}>
      <div className="mx-auto flex w-full max-w-[720px] flex-col gap-[26px] px-[32px] pt-[40px] pb-[40px]">{children}</div>
    </PullScroller>
  );
}

function DeviceList() {
  const { go } = useNav();
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: kDevicesEveryMs });
  const devices = devicesOf(state.data);
  return (
    <section className="flex flex-col gap-[10px]">
      <h1 className="m-0 font-semibold text-title">Devices</h1>
      {state.isLoading ? (
        <div className="flex flex-col gap-[8px]"><Placeholder className="h-[52px] w-full" /><Placeholder className="h-[52px] w-full" /></div>
      ) : state.isError && !state.data ? (
        <LoadFailedRow what="your devices" onRetry={() => { void state.refetch(); }} />
      ) : (
        <div className="panel flex flex-col">
          {devices.map((d) => (
            <button key={d.id} type="button" className="control row px-[16px] py-[12px] text-left" onClick={() => go({ name: "computer", id: d.id })}>
              <span className="tone-text-quiet flex w-[20px]"><DeviceIcon device={d} /></span>
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-label">{deviceName(d)}</span>
                <span className="text-meta tone-text-quiet">{whereText(d)}</span>
              </span>
              <span className="text-meta tone-text-quiet">{stateText(d)}</span>
            </button>
          ))}
        </div>
      )}
      <Button tone="secondary" className="self-start" label="Pair device" icon={<Plus size={14} aria-hidden="true" />}
        onClick={() => go({ name: "add", step: "choose" })} />
    </section>
  );
}

const kResumeFailed = "Couldn't resume Vorn. Try again.";

export function ThisComputer() {
  const computer = useComputerStatus();
  const { status } = computer;
  const [resuming, setResuming] = useState(false);
  const [resumeFailed, setResumeFailed] = useState(false);
  const [useFailed, setUseFailed] = useState(false);
  const hint = <p className="m-0 caption tone-text-quiet">What Vorn may do here when a task needs your own computer.</p>;
  if (!status) {
    return (
      <section className="flex flex-col gap-[10px]" data-this-computer="">
        <h2 className="m-0 font-medium text-label">This computer</h2>{hint}
        {computer.failed ? <LoadFailedRow what="this computer's settings" onRetry={computer.retry} />
          : <Placeholder className="h-[64px] w-full" />}
      </section>
    );
  }
  const noun = status.noun || "computer";
  const paused = status.paused;
  if (!computer.paired && !paused) {
    return (
      <section className="flex flex-col gap-[10px]" data-this-computer="">
        <h2 className="m-0 font-medium text-label">This {noun}</h2>
        <div className="panel pad-16 flex flex-col gap-[10px]">
          <div className="h-[96px]"><TasksIllustration /></div>
          <p className="m-0 font-medium text-body">Let Vorn use this {noun} too</p>
          <p className="m-0 caption tone-text-quiet">For the jobs that need your own computer. Vorn asks before it starts here, and Esc stops it any time.</p>
          <ul className="m-0 flex flex-col gap-[4px] pl-[18px] caption">
            <li>Your own apps and sites, signed in as you</li>
            <li>Your files, in the folders you choose</li>
            <li>Commands in Terminal, if you turn them on</li>
          </ul>
          <Button className="self-start" label={`Add this ${noun}`} busy={computer.pairing.busy} onClick={computer.pair} />
          <ErrorLine text={computer.pairing.error} />
        </div>
      </section>
    );
  }
  const allowed = computer.useAllowed;
  const resume = () => {
    setResuming(true);
    setResumeFailed(false);
    bridge.resume().then(() => {}, () => setResumeFailed(true)).finally(() => setResuming(false));
  };
  return (
    <section className="flex flex-col gap-[10px]" data-this-computer="">
      <h2 className="m-0 font-medium text-label">This {noun}</h2>{hint}
      {paused ? (
        <div role="status" className="panel pad-16 row">
          <span className="flex-1 text-label">Paused: Vorn can't use this {noun} until you resume it</span>
          <Button size="sm" label="Resume" busy={resuming} onClick={resume} />
        </div>
      ) : null}
      <ErrorLine text={resumeFailed ? kResumeFailed : null} />
      {computer.paired ? (
        allowed === null ? (
          computer.useRead.failed ? <LoadFailedRow what={`whether Vorn can use this ${noun}`} onRetry={computer.useRead.retry} />
            : <Placeholder className="h-[64px] w-full" />
        ) : (
          <SettingsToggleCard icon={<Laptop size={18} aria-hidden="true" />} title={`Vorn can use this ${noun}`}
            line={useLine(noun, { allowed, asksPermissions: status.asks, screen: status.permissions.screen,
              input: status.permissions.input, connected: status.agent.connected })}
            on={allowed} busy={computer.useChange.busy} failed={useFailed ? kChangeFailed : null}
            onChange={(on) => {
              setUseFailed(false);
              computer.setUseAllowed(on).catch(() => setUseFailed(true));
            }} />
        )
      ) : null}
      <AccessPanel computer={computer} quiet={allowed === false} />
    </section>
  );
}

function DevicesHome() {
  const utils = service.useUtils();
  return (
    <Page refetch={[() => utils.vorn.devices.state.invalidate()]}>
      <DeviceList />
      {bridge.inShell ? <ThisComputer /> : null}
    </Page>
  );
}

function UseSwitch({ device }: { device: Device }) {
  const utils = service.useUtils();
  const setUse = service.vorn.devices.setUse.useMutation();
  const [failed, setFailed] = useState(false);
  const name = deviceName(device);
  const change = (allowed: boolean) => {
    setFailed(false);
    const before = utils.vorn.devices.state.getData();
    if (before) {
      utils.vorn.devices.state.setData(undefined, { computers: before.computers.map((c) => (c.id === device.id ? { ...c, useAllowed: allowed } : c)) });
    }
    setUse.mutateAsync({ id: device.id, allowed }).then(() => {}, () => {
      if (before) utils.vorn.devices.state.setData(undefined, before);
      setFailed(true);
    }).finally(() => { void utils.vorn.devices.state.invalidate(); });
  };
  return (
    <SettingsToggleCard icon={<DeviceIcon device={device} />} title="Vorn can use it" label={`Vorn can use ${name}`}
      line={device.useAllowed ? `Vorn may work on ${name} when a job needs it.` : `Vorn won't use ${name} until you switch this on.`}
      on={device.useAllowed} busy={setUse.isPending} failed={failed ? kChangeFailed : null} onChange={change} />
  );
}

function RunningTask({ id }: { id: string }) {
  const tasks = service.vorn.tasks.useQuery(undefined, { refetchInterval: 10_000 });
  const task = tasks.data?.tasks.find((t) => t.computerId === id && t.state === "running");
  if (!task) return null;
  return (
    <div className="panel pad-16 row">
      <Figure size={36} pose="type" />
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-label">{task.title}</span>
        <span className="truncate text-meta tone-text-quiet">{task.line}</span>
      </div>
    </div>
  );
}

function ChoiceRow({ title, line, chosen, onChoose }: { title: string; line: string; chosen: boolean; onChoose: () => void }) {
  return (
    <button type="button" role="radio" aria-checked={chosen} className="control row px-[16px] py-[12px] text-left" onClick={onChoose}>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="text-label">{title}</span>
        <span className="text-meta tone-text-quiet">{line}</span>
      </span>
      <span className="flex w-[18px]">{chosen ? <Check size={16} aria-hidden="true" /> : null}</span>
    </button>
  );
}

function Internet({ id, onRouter }: { id: string; onRouter: () => void }) {
  const utils = service.useUtils();
  const internet = service.vorn.devices.internet.useQuery({ id }, { refetchInterval: kDevicesEveryMs });
  const set = service.vorn.devices.setInternet.useMutation();
  const [failed, setFailed] = useState(false);
  const record = internet.data;
  const choose = (choice: InternetRecord["choice"], via?: string) => {
    if (!record) return;
    if (choice === "router" && !record.router) {
      onRouter();
      return;
    }
    setFailed(false);
    const before = record;
    utils.vorn.devices.internet.setData({ id }, { ...record, choice, via: via ?? null });
    set.mutateAsync({ id, choice, ...(via ? { via } : {}) }).then((next) => utils.vorn.devices.internet.setData({ id }, next), () => {
      utils.vorn.devices.internet.setData({ id }, before);
      setFailed(true);
    }).finally(() => { void utils.vorn.devices.internet.invalidate({ id }); });
  };
  let body: ReactNode;
  if (internet.isLoading) body = <div className="flex flex-col gap-[8px]"><Placeholder className="h-[52px] w-full" /><Placeholder className="h-[52px] w-full" /></div>;
  else if (!record) body = <LoadFailedRow what="its internet" onRetry={() => { void internet.refetch(); }} />;
  else {
    const since = record.state?.since ? new Date(record.state.since) : null;
    const falling = record.choice === "router" && record.state?.using === "fleet" && record.state.why;
    body = (
      <>
        <div role="radiogroup" aria-label="Internet" className="panel flex flex-col">
          <ChoiceRow title="Vorn's" line="Sites see Vorn's own address." chosen={record.choice === "fleet"} onChoose={() => choose("fleet")} />
          <ChoiceRow title="Your router" chosen={record.choice === "router"} onChoose={() => choose("router")}
            line={falling ? `Not answering since ${since ? sinceText(since, new Date()) : ""}. Using Vorn's own until it is, then back on its own.`
              : "Your home internet. Sites see your address, with your phone and computers off."} />
          {(Array.isArray(record.options) ? record.options : []).map((o) => (
            <ChoiceRow key={o.id} title={o.name} line={`Through this ${platformWord(o.platform)}'s internet, while it's awake.`}
              chosen={record.choice === "computer" && record.via === o.id} onChoose={() => choose("computer", o.id)} />
          ))}
        </div>
        <ErrorLine text={failed ? kChangeFailed : null} />
        <p className="m-0 caption tone-text-quiet">If yours stops answering, Vorn uses its own until it's back.</p>
      </>
    );
  }
  return (
    <section className="flex flex-col gap-[10px]">
      <h2 className="m-0 font-medium text-label">Internet</h2>
      {body}
    </section>
  );
}

export function RouterPage({ id, onBack }: { id: string; onBack: () => void }) {
  const utils = service.useUtils();
  const set = service.vorn.devices.setInternet.useMutation();
  const picker = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<{ text: string; profile: RouterProfile | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pick = (chosen: File | undefined) => {
    if (!chosen) return;
    setError(null);
    if (chosen.size > 64 * 1024) {
      setFile({ text: "", profile: null });
      return;
    }
    chosen.text().then((text) => setFile({ text, profile: readProfile(text) }), () => setFile({ text: "", profile: null }));
  };
  const connect = () => {
    if (!file?.profile) return;
    setError(null);
    set.mutateAsync({ id, choice: "router", profile: file.text }).then((next) => {
      utils.vorn.devices.internet.setData({ id }, next);
      onBack();
    }, (failure: unknown) => setError(errorText(failure, kChangeFailed)));
  };
  return (
    <Page refetch={[]}>
      <div className="flex items-center gap-[8px]">
        <IconButton label="Back" tone="float" onClick={onBack}><ChevronLeft size={20} aria-hidden="true" /></IconButton>
        <h1 className="m-0 font-semibold text-title">Your router</h1>
      </div>
      <p className="m-0 text-label tone-text-quiet">Vorn's computer goes out through your home internet, so sites see your address, with your phone and computers off.</p>
      <section className="flex flex-col gap-[8px]">
        <h2 className="m-0 font-medium text-label">On your router</h2>
        <ol className="m-0 flex flex-col gap-[4px] pl-[20px] text-label">
          <li>Turn on its WireGuard server.</li>
          <li>Add a client called Vorn, and save its profile or show its QR code.</li>
        </ol>
      </section>
      <input ref={picker} type="file" aria-label="The router's profile" accept=".conf,text/plain" className="sr-only" tabIndex={-1}
        onChange={(e) => pick(e.currentTarget.files?.[0])} />
      <Button tone="secondary" className="self-start" label="Choose file" onClick={() => picker.current?.click()} />
      {file?.profile ? (
        <section className="flex flex-col gap-[6px]">
          <h2 className="m-0 font-medium text-label">From the profile</h2>
          <div className="panel pad-16 flex flex-col gap-[6px]">
            <div className="row"><span className="flex-1 tone-text-quiet text-label">Router</span><span className="text-label" data-profile="endpoint">{file.profile.endpoint}</span></div>
            <div className="row"><span className="flex-1 tone-text-quiet text-label">Vorn's address on it</span><span className="text-label" data-profile="address">{file.profile.address}</span></div>
          </div>
          <p className="m-0 caption tone-text-quiet">Vorn only reaches the internet through it, never the things on your home network.</p>
        </section>
      ) : file ? (
        <p role="alert" className="m-0 caption tone-text-failed">That isn't a WireGuard profile Vorn can use. Save the Vorn client's profile from your router again.</p>
      ) : null}
      <Button size="lg" label="Connect" disabled={!file?.profile} busy={set.isPending} onClick={connect} />
      <ErrorLine text={error} />
      <p className="m-0 caption tone-text-quiet">Vorn checks it reaches the internet before it switches.</p>
    </Page>
  );
}

function OneDevice({ id }: { id: string }) {
  const shell = useShell();
  const utils = service.useUtils();
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: kDevicesEveryMs });
  const [router, setRouter] = useState(false);
  const device = devicesOf(state.data).find((d) => d.id === id);
  if (router) return <RouterPage id={id} onBack={() => setRouter(false)} />;
  const gone = state.data !== undefined && !device;
  return (
    <Page refetch={[() => state.refetch(), () => utils.vorn.tasks.invalidate(), () => utils.vorn.devices.internet.invalidate()]}>
      {state.isLoading ? (
        <div className="flex flex-col gap-[8px]"><Placeholder className="h-[28px] w-[40%]" /><Placeholder className="h-[16px] w-[70%]" /></div>
      ) : state.isError && !state.data ? (
        <LoadFailedRow what="your devices" onRetry={() => { void state.refetch(); }} />
      ) : gone ? (
        <p className="m-0 text-label tone-text-quiet">This device isn't one of yours any more.</p>
      ) : device ? (
        <div className="flex flex-col gap-[4px]">
          <h1 className="m-0 font-semibold text-title">{deviceName(device)}</h1>
          <p className="m-0 text-label tone-text-quiet">{descriptionText(device, shell.device)}</p>
        </div>
      ) : null}
      {!gone ? (
        <DeviceScreen id={id} device={device}
          devices={{ loading: state.isLoading, failed: state.isError && !state.data, retry: () => { void state.refetch(); } }} />
      ) : null}
      {device?.kind === "personal" ? <UseSwitch device={device} /> : null}
      {device ? <RunningTask id={id} /> : null}
      {device?.kind === "cloud" ? <Internet id={id} onRouter={() => setRouter(true)} /> : null}
    </Page>
  );
}

export function ComputerScreen({ route }: { route: Route }) {
  const id = route.name === "computer" ? route.id : undefined;
  return <div data-screen="computer" className="h-full">{id ? <OneDevice id={id} /> : <DevicesHome />}</div>;
}
