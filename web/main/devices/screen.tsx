// A device's live screen: what Vorn holds on it (read every 3 s, kept 20 s
// after it empties), the viewer link (asked again before it goes stale and
// when the window regains the focus), one live view per device in the
// window, the viewer frame and its window messages, and the full-window
// view with "Take over".
//
// The viewer's messages are heard only from the frame's own window and the
// link's origin, and the page answers to that origin alone.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { Maximize2, MousePointer2 } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, ErrorLine, IconButton, LoadFailedRow, Placeholder, Spinner } from "../../kit";
import { useIsThisComputer, useShell } from "../shell/shell";
import { askAgainIn, fromViewer, heldEmpty, keepHeld, kFrameLoadMostMs, kHeldEveryMs, kHeldKeepMs, kNothingHeld, linkOrigin,
  pageIdentity, parseViewerMessage, readHeld, ScreenClaims, stepDisplay, viewerAddress, type ConnectionState, type Held,
  type HeldKeep } from "./screen_model";
import { canWake, kWakeEveryMs, kWakeFailed, kWakeMostMs, screenCanShow, waitingText, wakeState, type Device } from "./texts";

const claims = new ScreenClaims();

/** Claims the device's screen while `active`; true while this claim is the live one. */
function useClaim(id: string | null, active: boolean): boolean {
  const [token, setToken] = useState<number | null>(null);
  useEffect(() => {
    if (!active || id === null) return undefined;
    const mine = claims.claim(id);
    setToken(mine);
    return () => {
      claims.release(id, mine);
      setToken(null);
    };
  }, [id, active]);
  const live = useSyncExternalStore((f) => claims.subscribe(f), () => (id === null ? null : claims.live(id)));
  return token !== null && live === token;
}

/** What Vorn holds on a personal computer, with the 20 s keep; the cloud computer's whole screen otherwise. */
function useHeld(id: string | null, personal: boolean): { held: Held; loading: boolean; failed: boolean; retry: () => void } {
  const read = service.vorn.computer.inUse.useQuery({ id: id ?? "" }, {
    enabled: personal && id !== null, refetchInterval: kHeldEveryMs, staleTime: 0,
  });
  const [keep, setKeep] = useState<HeldKeep>({ shown: kNothingHeld, lastAt: null });
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!read.data) return;
    setKeep((previous) => keepHeld(previous, readHeld(read.data), Date.now()));
  }, [read.data, read.dataUpdatedAt, tick]);
  // When the hold empties, look again once the keep has run out.
  useEffect(() => {
    if (keep.lastAt === null || heldEmpty(keep.shown)) return undefined;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.max(0, keep.lastAt + kHeldKeepMs - Date.now()));
    return () => clearTimeout(timer);
  }, [keep]);
  if (!personal) return { held: { screen: true, windows: [] }, loading: false, failed: false, retry: () => {} };
  return { held: keep.shown, loading: read.isLoading, failed: read.isError && !read.data, retry: () => { void read.refetch(); } };
}

interface Link { url: string; expiresAt: Date }

/** The viewer link while `wanted`: asked again before it goes stale, on focus and on "Try again". */
function useScreenLink(id: string | null, wanted: boolean): { link: Link | null; failed: boolean; ask: () => void } {
  const screen = service.vorn.computer.screen.useMutation();
  const [link, setLink] = useState<Link | null>(null);
  const [failed, setFailed] = useState(false);
  const [asked, setAsked] = useState(0);
  const live = useRef(true);
  const ask = useCallback(() => setAsked((n) => n + 1), []);
  const { mutateAsync } = screen;
  useEffect(() => {
    live.current = true;
    return () => { live.current = false; };
  }, []);
  useEffect(() => {
    if (!wanted || id === null) return undefined;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    mutateAsync({ id }).then((answer) => {
      if (!current) return;
      const expiresAt = answer.expiresAt instanceof Date ? answer.expiresAt : new Date(answer.expiresAt);
      if (typeof answer.url !== "string" || linkOrigin(answer.url) === null) {
        setFailed(true);
        return;
      }
      setLink((before) => (before?.url === answer.url ? before : { url: answer.url, expiresAt }));
      setFailed(false);
      timer = setTimeout(ask, askAgainIn(expiresAt, Date.now()));
    }, () => { if (current) setFailed(true); });
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
  }, [id, wanted, asked, mutateAsync, ask]);
  useEffect(() => {
    if (!wanted) return undefined;
    window.addEventListener("focus", ask);
    return () => window.removeEventListener("focus", ask);
  }, [wanted, ask]);
  return { link: wanted ? link : null, failed: wanted && failed, ask };
}

interface ViewerState { connection: ConnectionState | null; why?: string; displays: number[]; shown: number | null }

function ViewerFrame({ link, held, interactive, pick, onRenew, onDisplays }: {
  link: Link;
  held: Held;
  interactive: boolean;
  /** A display the person picked, with a counter so the same pick is sent again. */
  pick: { id: number; n: number } | null;
  onRenew: () => void;
  onDisplays: (displays: number[], shown: number | null) => void;
}) {
  const frame = useRef<HTMLIFrameElement>(null);
  const address = viewerAddress(link.url, held);
  const origin = linkOrigin(link.url);
  const [load, setLoad] = useState(1);
  const [src, setSrc] = useState(address);
  const [loaded, setLoaded] = useState(false);
  const [slow, setSlow] = useState(false);
  const [state, setState] = useState<ViewerState>({ connection: null, displays: [], shown: null });
  const identity = useRef(pageIdentity(address));

  // A new address with the same page identity replaces the loaded frame's location; otherwise a new load.
  useEffect(() => {
    const same = pageIdentity(address) === identity.current;
    if (address === src) return;
    identity.current = pageIdentity(address);
    if (same && loaded && frame.current?.contentWindow) {
      frame.current.contentWindow.location.replace(address);
      setSrc(address);
      return;
    }
    setSrc(address);
    setLoaded(false);
    setLoad((n) => n + 1);
  }, [address, src, loaded]);

  useEffect(() => setState({ connection: null, displays: [], shown: null }), [load]);

  useEffect(() => {
    if (loaded) return undefined;
    setSlow(false);
    const timer = setTimeout(() => setSlow(true), kFrameLoadMostMs);
    return () => clearTimeout(timer);
  }, [loaded, load]);

  const post = useCallback((message: unknown) => {
    if (origin !== null) frame.current?.contentWindow?.postMessage(message, origin);
  }, [origin]);

  useEffect(() => {
    if (loaded) post({ vorn: "held", screen: held.screen, windows: held.windows });
  }, [loaded, held.screen, held.windows.join(","), post]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (pick && loaded) post({ vorn: "display", id: pick.id });
  }, [pick, loaded, post]);

  useEffect(() => {
    const hear = (event: MessageEvent) => {
      // Each load is a new frame element, so an earlier load's window never matches.
      if (!fromViewer(event, frame.current?.contentWindow, origin)) return;
      const message = parseViewerMessage(event.data);
      if (!message) return;
      if (message.type === "renew") onRenew();
      else if (message.type === "connection") setState((s) => ({ ...s, connection: message.state, why: message.why }));
      else {
        setState((s) => ({ ...s, displays: message.displays, shown: message.shown }));
        onDisplays(message.displays, message.shown);
      }
    };
    window.addEventListener("message", hear);
    return () => window.removeEventListener("message", hear);
  }, [origin, load, onRenew, onDisplays]);

  return (
    <div className="relative h-full w-full bg-black">
      <iframe key={load} ref={frame} title="Vorn's computer" src={src} allow="clipboard-read; clipboard-write"
        sandbox="allow-scripts allow-same-origin allow-forms allow-pointer-lock" referrerPolicy="no-referrer"
        inert={!interactive} tabIndex={interactive ? 0 : -1} data-load={load}
        style={{ pointerEvents: interactive ? "auto" : "none" }} className="h-full w-full border-0"
        onLoad={() => setLoaded(true)} />
      {!loaded && !slow ? (
        <div role="status" aria-label="Showing its screen" className="absolute inset-0 flex items-center justify-center text-white"><Spinner size={22} /></div>
      ) : null}
      {!loaded && slow ? (
        <div className="absolute inset-0 flex items-center justify-center bg-black/80 text-white">
          <LoadFailedRow what="its screen" onRetry={() => { setLoaded(false); setLoad((n) => n + 1); }} stacked />
        </div>
      ) : null}
      {loaded && state.connection === "reconnecting" ? (
        <div role="status" className="absolute inset-x-0 top-[12px] flex justify-center"><span className="chip tone-quiet text-meta">Reconnecting…</span></div>
      ) : null}
      {loaded && state.connection === "refused" ? (
        <div role="alert" className="absolute inset-0 flex items-center justify-center bg-black/75 px-[24px] text-center text-label text-white">
          {state.why ?? "This screen can't be shown right now."}
        </div>
      ) : null}
    </div>
  );
}

function Waiting({ id, device }: { id: string | null; device: Device | undefined }) {
  const utils = service.useUtils();
  const wake = service.vorn.computer.wake.useMutation();
  const [askedAt, setAskedAt] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const waking = askedAt !== null && !failed ? wakeState(askedAt, now, device) : null;
  useEffect(() => {
    if (waking !== "waiting") return undefined;
    const timer = setInterval(() => {
      setNow(Date.now());
      void utils.vorn.devices.state.invalidate();
    }, kWakeEveryMs);
    return () => clearInterval(timer);
  }, [waking, utils]);
  useEffect(() => {
    if (askedAt === null || waking !== "waiting") return undefined;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, askedAt + kWakeMostMs - Date.now()));
    return () => clearTimeout(timer);
  }, [askedAt, waking]);
  const start = () => {
    if (id === null) return;
    setFailed(false);
    wake.mutateAsync({ id }).then(() => {
      const at = Date.now();
      setAskedAt(at);
      setNow(at);
      void utils.vorn.devices.state.invalidate();
    }, () => setFailed(true));
  };
  return (
    <div className="flex h-full flex-col items-center justify-center gap-[10px] px-[24px] text-center">
      <p className="m-0 text-label tone-text-quiet">{waitingText(id, device)}</p>
      {canWake(device) ? (
        <>
          <Button size="sm" tone="secondary" label="Wake screen" busy={wake.isPending || waking === "waiting"} onClick={start} />
          <ErrorLine text={failed || waking === "failed" ? kWakeFailed : null} />
        </>
      ) : null}
    </div>
  );
}

export type FullView = "watch" | "take" | null;

/**
 * Where the screen is drawn: on the device page (the two buttons under it), on the task screen ("Watch full
 * screen" small on the screen, "Take over" beside the computer's name) or in a computer ask (240 px, no buttons:
 * the ask's own "Take over" opens the full-window view through `full`).
 */
export type ScreenPlacement = "device" | "task" | "ask";

export function DeviceScreen({ id, device, devices, placement = "device", full: control }: {
  id: string | null;
  device: Device | undefined;
  devices: { loading: boolean; failed: boolean; retry: () => void };
  placement?: ScreenPlacement;
  full?: { view: FullView; set: (view: FullView) => void };
}) {
  const shell = useShell();
  const isThis = useIsThisComputer();
  const known = device !== undefined;
  const personal = device?.kind === "personal";
  const can = known && screenCanShow(device, isThis);
  const here = known && id !== null && isThis(id);
  const { held, loading: heldLoading, failed: heldFailed, retry: heldRetry } = useHeld(can ? id : null, personal);
  const shownScreen = can && (!personal || !heldEmpty(held));
  const awake = device?.state === "awake" || device?.state === "online";
  const { link, failed: linkFailed, ask } = useScreenLink(id, shownScreen && awake);
  const [ownFull, setOwnFull] = useState<FullView>(null);
  const full = control ? control.view : ownFull;
  const setFull = control ? control.set : setOwnFull;
  const [displays, setDisplays] = useState<{ list: number[]; shown: number | null }>({ list: [], shown: null });
  const [pick, setPick] = useState<{ id: number; n: number } | null>(null);
  const smallLive = useClaim(id, shownScreen && link !== null);
  const fullLive = useClaim(id, full !== null);
  const onDisplays = useCallback((list: number[], shown: number | null) => setDisplays({ list, shown }), []);
  const choose = useCallback((display: number) => {
    setPick((p) => ({ id: display, n: (p?.n ?? 0) + 1 }));
    setDisplays((d) => ({ ...d, shown: display }));
  }, []);

  const fullKey = useCallback((event: { key: string; shiftKey: boolean; preventDefault(): void }) => {
    if (event.key === "Escape") {
      event.preventDefault();
      setFull(null);
    } else if (event.key === "Tab" && full === "watch" && displays.list.length > 1) {
      event.preventDefault();
      const next = stepDisplay(displays.list, displays.shown, event.shiftKey ? -1 : 1);
      if (next !== null) choose(next);
    }
  }, [full, displays, choose, setFull]);
  useEffect(() => {
    if (full === null) return undefined;
    window.addEventListener("keydown", fullKey);
    return () => window.removeEventListener("keydown", fullKey);
  }, [full, fullKey]);
  useEffect(() => { if (link === null && full !== null) setFull(null); }, [link]); // eslint-disable-line react-hooks/exhaustive-deps

  if (here) {
    return <div className="panel flex items-center justify-center text-label tone-text-quiet" style={{ aspectRatio: "16 / 10" }}>
      {shell.device === "Mac" ? "This Mac" : "This computer"}</div>;
  }
  if (devices.failed && !known) return <LoadFailedRow what="your computers" onRetry={devices.retry} />;
  if (!known || (personal && heldLoading)) return <Placeholder className="w-full rounded-[16px]" />;
  if (personal && heldFailed) return <LoadFailedRow what="what Vorn is using" onRetry={heldRetry} />;
  if (!shownScreen) return null;

  const displayRow = displays.list.length >= 2 ? (
    <div className="flex gap-[6px]">
      {displays.list.map((d) => (
        <button key={d} type="button" aria-pressed={displays.shown === d} onClick={() => choose(d)}
          className={`control chip text-meta ${displays.shown === d ? "tone-accent" : "tone-quiet"}`}>Display {d}</button>
      ))}
    </div>
  ) : null;
  const frame = (interactive: boolean) => link ? (
    <ViewerFrame link={link} held={held} interactive={interactive} pick={pick} onRenew={ask} onDisplays={onDisplays} />
  ) : null;
  const watchButton = <Button size="sm" tone="secondary" label="Watch full screen" icon={<Maximize2 size={14} aria-hidden="true" />} onClick={() => setFull("watch")} />;
  const takeButton = <Button size="sm" tone="secondary" label="Take over" icon={<MousePointer2 size={14} aria-hidden="true" />} onClick={() => setFull("take")} />;
  const box = placement === "ask" ? { height: 240 } : { aspectRatio: "16 / 10" };
  return (
    <div className="flex flex-col gap-[10px]" data-device-screen={id ?? ""} data-placement={placement}>
      {placement === "task" ? (
        <div className="flex items-center gap-[8px]">
          <span className="min-w-0 flex-1 truncate text-label font-medium">{device?.name ?? "Vorn's computer"}</span>
          {link ? takeButton : null}
        </div>
      ) : null}
      <div className="relative overflow-hidden rounded-[16px] bg-black" style={box} data-live={String(smallLive)}
        {...(placement === "ask" ? { role: "group", "aria-label": "Vorn's computer now. Take over" } : {})}>
        {linkFailed ? (
          <div className="flex h-full items-center justify-center text-white"><LoadFailedRow what="its screen" onRetry={ask} stacked /></div>
        ) : !link ? <div className="h-full bg-raised"><Waiting id={id} device={device} /></div>
          : smallLive ? frame(false) : <div data-empty-screen="" className="h-full" />}
        {placement === "task" && link ? (
          <div className="absolute right-[8px] top-[8px]">
            <IconButton label="Watch full screen" onClick={() => setFull("watch")}><Maximize2 size={14} aria-hidden="true" /></IconButton>
          </div>
        ) : null}
      </div>
      {placement === "ask" ? <span className="caption tone-text-quiet">Vorn's computer, as it is now</span> : null}
      {displayRow}
      {placement === "device" && link ? <div className="flex gap-[8px]">{watchButton}{takeButton}</div> : null}
      {full !== null ? createPortal(
        // Its own keys stay here: a sheet or menu around the small view never sees them.
        <div role="dialog" aria-modal="true" aria-label="Vorn's computer" className="fixed inset-0 z-50 flex flex-col bg-black" data-full-screen={full}
          onKeyDown={(event) => { event.stopPropagation(); fullKey(event); }}>
          <div className="flex items-center justify-end gap-[8px] p-[10px]">
            {displayRow}
            <FocusedButton label={full === "take" ? "Give it back to Vorn" : "Close"} onClick={() => setFull(null)} />
          </div>
          <div className="min-h-0 flex-1">
            {!link ? <Waiting id={id} device={device} /> : fullLive ? frame(full === "take") : null}
          </div>
        </div>, document.body) : null}
    </div>
  );
}

/** The full-window view's close button, focused when the view opens so the view's keys reach it. */
function FocusedButton({ label, onClick }: { label: string; onClick: () => void }) {
  const at = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    at.current?.querySelector("button")?.focus();
    return () => { if (opener && opener.isConnected) opener.focus(); };
  }, []);
  return <span ref={at}><Button size="sm" tone="secondary" label={label} onClick={onClick} /></span>;
}

/**
 * A computer's live screen outside the device page (the task screen, a computer ask): the device read from
 * the device state (every 15 s); without an id, Vorn's cloud computer.
 */
export function ComputerLiveScreen({ computerId, placement, full }: {
  computerId: string | null;
  placement: "task" | "ask";
  full?: { view: FullView; set: (view: FullView) => void };
}) {
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: 15_000 });
  const computers = state.data?.computers ?? [];
  const device = computerId ? computers.find((c) => c.id === computerId) : computers.find((c) => c.kind === "cloud");
  const id = computerId ?? device?.id ?? null;
  return (
    <DeviceScreen id={id} device={device} placement={placement} full={full}
      devices={{ loading: state.isLoading, failed: state.isError && !state.data, retry: () => { void state.refetch(); } }} />
  );
}
