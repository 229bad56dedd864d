// The conversation screens (`chat` and `vorn`): header, body by the hook's
// state, the list with its scrolling rules, the composer with attachments,
// the side panel and the welcome-back cards.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ArrowDown, ChevronLeft, PanelRight, PanelRightClose } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, Figure, identifierColour, Placeholder, readStored, SpinnerStatus, writeStored } from "../../kit";
import type { AttachmentRecord } from "../attach/attach";
import { useConversation } from "../conversation/conversation";
import type { Item } from "../conversation/items";
import { shortTime } from "../conversation/times";
import { useNav, type Route } from "../router";
import { useShell } from "../shell/shell";
import { ResizableEdge, useStoredWidth } from "../sidebar/edge";
import { kPanelWidth } from "../sidebar/tasks";
import { ConversationAsks } from "../asks/conversation_asks";
import { Composer } from "./composer";
import { AboveComposer, askColour } from "./above";
import type { AskRecord } from "../asks/records";
import { SenseIcons, SensesButton, SensesRows } from "./senses_view";
import { senseKinds } from "./senses";
import type { HeardPresence } from "../live/presences";
import type { PageFrame } from "../live/schema";
import { ItemView, type ItemActions } from "./items";
import { canSend, joinDraft, kJumpPx, kOlderPx, kStarters, scrollMove, welcomeBack } from "./logic";

const kTopPad = 72;
const kBottomPad = 132;
const kNoticeMs = 6_000;

function Greeting({ name, fill, wide }: { name: string; fill: (text: string) => void; wide: boolean }) {
  return (
    <div className="flex flex-col items-center gap-[10px] px-[24px] pt-[96px]">
      <Figure size={84} pose="wave" />
      <h2 className="m-0 text-title">Hi, I'm {name}.</h2>
      <p className="m-0 text-label tone-text-quiet">What should I take off your plate?</p>
      <div data-testid="starters" className="grid w-full max-w-[640px] gap-[10px] pt-[12px]"
        style={{ gridTemplateColumns: `repeat(${wide ? 3 : 2}, minmax(0, 1fr))` }}>
        {kStarters.map((s) => (
          <button key={s.label} type="button" onClick={() => fill(s.text)}
            className="control panel pad-16 flex flex-col items-start gap-[4px] text-left">
            <span className="font-medium text-label">{s.label}</span>
            <span className="text-meta tone-text-quiet">{s.line}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

function Skeleton() {
  return (
    <div role="status" aria-label="Loading the conversation" className="flex flex-col gap-[18px] px-[24px] pt-[96px]">
      {[0, 1].map((i) => (
        <div key={i} className="flex flex-col gap-[10px]">
          <Placeholder className="ml-auto h-[36px] w-[40%]" />
          <Placeholder className="h-[14px] w-[70%]" />
          <Placeholder className="h-[14px] w-[55%]" />
        </div>
      ))}
    </div>
  );
}

/** The width of an element, kept up to date. */
function useWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return undefined;
    setWidth(node.getBoundingClientRect().width);
    const watcher = new ResizeObserver(() => setWidth(node.getBoundingClientRect().width));
    watcher.observe(node);
    return () => watcher.disconnect();
  }, []);
  return [ref, width];
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(() => readStored(`panel.${title}`) !== "0");
  return (
    <section className="flex flex-col gap-[6px]">
      <button type="button" aria-expanded={open} className="control text-left text-meta font-semibold"
        onClick={() => { writeStored(`panel.${title}`, open ? "0" : "1"); setOpen(!open); }}>{title}</button>
      {open ? <div className="flex flex-col gap-[4px]">{children}</div> : null}
    </section>
  );
}

function SidePanel({ over, go, presences, sendFrame, files }: {
  over: boolean; go: (route: Route) => void; presences: readonly HeardPresence[]; sendFrame: (frame: PageFrame) => boolean;
  files: { name: string; view: string }[];
}) {
  const [width, setWidth] = useStoredWidth(kPanelWidth);
  const devices = service.vorn.devices.state.useQuery(undefined, { refetchInterval: 15_000 });
  const tasks = service.vorn.tasks.useQuery(undefined, { refetchInterval: 10_000 });
  const running = (tasks.data?.tasks ?? []).filter((t) => t.unread !== undefined && t.state === "running");
  return (
    <aside aria-label="What Vorn is doing" data-over={over ? "" : undefined}
      className={`${over ? "absolute inset-y-0 right-0 z-20 shadow-float" : "relative flex-none"} flex flex-col gap-[16px] overflow-y-auto bg-card p-[16px]`}
      style={{ width }}>
      <ResizableEdge rule={kPanelWidth} width={width} onWidth={setWidth} label="Side panel width" side="left" />
      <Section title="Senses"><SensesRows presences={presences} devices={devices.data?.computers ?? []} send={sendFrame} /></Section>
      <Section title="Devices">
        <div className="flex justify-between text-label"><span>Vorn's system</span><span className="tone-text-quiet">Always on</span></div>
        {(devices.data?.computers ?? []).map((c) => (
          <button key={c.id} type="button" className="control flex justify-between gap-[8px] text-left text-label"
            onClick={() => go({ name: "computer", id: c.id })}>
            <span className="min-w-0 truncate">{c.kind === "cloud" || c.id.startsWith("pc-") ? "Cloud computer" : c.name ?? c.id}</span>
            {c.state ? <span className="flex-none tone-text-quiet">{c.state.slice(0, 1).toUpperCase() + c.state.slice(1)}</span> : null}
          </button>
        ))}
      </Section>
      <Section title="Tasks">
        <p className="m-0 text-meta tone-text-quiet">{running.length} running</p>
        {running.map((t) => (
          <button key={t.id} type="button" className="control flex items-center gap-[8px] text-left text-label"
            onClick={() => go({ name: "task", id: t.id })}>
            <Figure size={20} pose="type" colour={identifierColour(t.id)} /><span className="min-w-0 flex-1 truncate">{t.title}</span>
            <SenseIcons kinds={senseKinds(presences.filter((p) => p.task === t.id))} />
          </button>
        ))}
      </Section>
      <Section title="Files">
        {files.length === 0 ? <p className="m-0 text-meta tone-text-quiet">No files yet</p> : files.map((file, i) => (
          <button key={`${file.view}-${i}`} type="button" className="control truncate text-left text-label"
            onClick={() => window.open(file.view, "_blank", "noopener,noreferrer")}>{file.name}</button>
        ))}
      </Section>
    </aside>
  );
}

export function ConversationScreen({ route }: { route: Route }) {
  const vornId = route.name === "vorn" ? route.vorn : undefined;
  const { go } = useNav();
  const shell = useShell();
  const scope = useMemo(() => (vornId ? { vorn: vornId } : {}), [vornId]);
  const conversation = useConversation({ scope });
  const vorns = service.vorn.vorns.useQuery(undefined, { staleTime: 60_000 });
  const tasks = service.vorn.tasks.useQuery(vornId ? { vorn: vornId } : undefined, { refetchInterval: 10_000 });
  const devices = service.vorn.devices.state.useQuery(undefined, { refetchInterval: 15_000 });
  const vorn = vornId ? vorns.data?.vorns.find((v) => v.id === vornId) : vorns.data?.vorns.find((v) => v.main);
  const name = vorn?.name ?? "Vorn";

  const [draft, setDraft] = useState(route.name === "chat" ? route.draft ?? "" : "");
  const [trayNotice, setTrayNotice] = useState<string | null>(null);
  useEffect(() => {
    if (trayNotice === null) return undefined;
    const timer = setTimeout(() => setTrayNotice(null), kNoticeMs);
    return () => clearTimeout(timer);
  }, [trayNotice]);
  const attach = shell.useAttach(setTrayNotice);
  const dragging = shell.useDrop((dropped) => attach.drop(dropped));
  const input = useRef<HTMLTextAreaElement>(null);
  const fill = useCallback((text: string) => {
    setDraft(text);
    requestAnimationFrame(() => input.current?.focus());
  }, []);

  const [panel, setPanel] = useState(() => readStored("chat.panel") !== "0");
  const togglePanel = () => { writeStored("chat.panel", panel ? "0" : "1"); setPanel(!panel); };
  const [areaRef, areaWidth] = useWidth<HTMLDivElement>();
  const [listRef, listWidth] = useWidth<HTMLDivElement>();

  const sendable = canSend(draft, attach.pending);
  const send = () => {
    if (!sendable) return;
    const files = attach.pending.flatMap((r) => (r.attachment
      ? [{ key: r.attachment.key, name: r.attachment.name, mediaType: r.attachment.mediaType, bytes: r.attachment.bytes }] : []));
    void conversation.send(draft.trim(), files);
    setDraft("");
    setTrayNotice(null);
    attach.clear();
  };
  const stop = async () => {
    const back = await conversation.stop();
    if (back.length === 0) return;
    setDraft((was) => joinDraft(was, ...back.map((q) => q.text)));
    attach.restore(back.flatMap((q) => readyFiles(q.files)));
  };
  const titles = useMemo(() => new Map((tasks.data?.tasks ?? []).map((t) => [t.id, { title: t.title, needsYou: t.state === "needs_you" }])), [tasks.data]);
  const actions: ItemActions = {
    fill,
    resend: (id) => void conversation.resend(id),
    retry: (ids) => void conversation.retry(ids),
    editQueued: (id) => {
      void conversation.editQueued(id).then((back) => {
        if (!back) return;
        setDraft((was) => joinDraft(was, back.text));
        attach.restore(readyFiles(back.files));
      });
    },
    hangUp: () => void conversation.stop(),
    openTask: (id) => go({ name: "task", id, ...(vornId ? { vorn: vornId } : {}) }),
    titles,
  };

  // Welcome-back cards.
  const putAwayKey = `welcomeBack.putAway.${vornId ?? "main"}`;
  const [putAway, setPutAway] = useState(() => readStored(putAwayKey));
  const newestOwn = useMemo(() => {
    const own = conversation.rows.filter((r) => r.message.direction === "inbound");
    return own.length > 0 ? own[own.length - 1]!.message.recordedAt : null;
  }, [conversation.rows]);
  const cards = useMemo(() => {
    const stored = putAway ? new Date(putAway) : null;
    const now = new Date();
    return welcomeBack(tasks.data?.tasks ?? [], newestOwn, stored && !Number.isNaN(stored.getTime()) ? stored : null, now,
      (at) => shortTime(at, now));
  }, [tasks.data, newestOwn, putAway]);

  const panelFiles = useMemo(() => newestFiles(conversation.items), [conversation.items]);
  const notice = trayNotice ?? conversation.notice;
  // The open asks as the asks' stack has them, how to open their sheet, and whether the list's end is in view.
  const [openAsks, setOpenAsks] = useState<AskRecord[]>([]);
  const openAsksAt = useRef<((id: string | null) => void) | null>(null);
  const onAsks = useCallback((asks: AskRecord[], openAt: (id: string | null) => void) => {
    setOpenAsks(asks);
    openAsksAt.current = openAt;
  }, []);
  const [endInView, setEndInView] = useState(true);
  const placeholder = vornId ? `Message ${name}` : `Ask ${name}, or give it a job`;
  const over = areaWidth > 0 && areaWidth < 600;

  let body: React.ReactNode;
  if (conversation.empty && !conversation.working) body = <Greeting name={name} fill={fill} wide={listWidth >= 640} />;
  else if (conversation.failed) {
    body = (
      <div role="alert" className="flex flex-col items-center gap-[12px] pt-[120px]">
        <Figure size={64} pose="look" />
        <p className="m-0 text-label">Couldn't reach Vorn.</p>
        <Button size="sm" tone="secondary" label="Try again" onClick={conversation.reload} />
      </div>
    );
  } else if (conversation.items.length === 0) body = <Skeleton />;
  else {
    body = <ConversationList items={conversation.items} actions={actions} older={conversation.olderPage}
      olderLoading={conversation.olderLoading} onSeen={vornId ? undefined : conversation.unseen.onSeen} onEndInView={setEndInView}
      unseen={conversation.unseen} cards={cards.length > 0 ? (
        <section aria-label="Welcome back." className="flex flex-col gap-[10px]">
          <div className="flex items-center justify-between">
            <h3 className="m-0 text-label font-semibold">Welcome back.</h3>
            <button type="button" className="control text-meta tone-text-quiet" onClick={() => {
              const now = new Date().toISOString();
              writeStored(putAwayKey, now);
              setPutAway(now);
            }}>Put this away</button>
          </div>
          <ul className="m-0 grid list-none grid-cols-2 gap-[8px] p-0">
            {cards.map((card) => (
              <li key={card.task.id} className="panel pad-16 flex flex-col gap-[6px]">
                <span className="text-meta tone-text-quiet">{card.corner}</span>
                <span className="font-medium text-label">{card.task.title}</span>
                <Button size="sm" tone="secondary" label={card.button} onClick={() => actions.openTask(card.task.id)} />
              </li>
            ))}
          </ul>
        </section>
      ) : null} />;
  }

  const runningTasks = (tasks.data?.tasks ?? []).filter((t) => t.unread !== undefined && t.state === "running")
    .sort((a, b) => b.at.getTime() - a.at.getTime());
  const leadShown = openAsks.length > 0 && !endInView;
  const above = runningTasks.length > 0 || leadShown ? (
    <AboveComposer asks={openAsks} endInView={endInView} running={runningTasks} now={Date.now()}
      onOpenAsks={() => openAsksAt.current?.(null)} onOpenTask={actions.openTask} />
  ) : undefined;
  const glow = openAsks[0] ? askColour(openAsks[0]) : null;

  return (
    <div ref={areaRef} data-screen={route.name} className="relative flex h-[calc(100vh-52px)] min-h-0">
      <div className="relative flex min-w-0 flex-1 flex-col">
        <header className="absolute inset-x-0 top-0 z-10 flex items-center gap-[8px] px-[16px] py-[10px]">
          {vornId ? (
            <>
              <button type="button" aria-label="Back" className="control icon-button control-tone" style={{ width: 32, height: 32 }}
                onClick={() => go({ name: "chat" })}><ChevronLeft size={16} aria-hidden="true" /></button>
              <button type="button" aria-label={`${name}, open its page`} className="control font-semibold text-label"
                onClick={() => go({ name: "settings", vorn: vornId })}>{name}</button>
            </>
          ) : null}
          <span className="flex-1" />
          {vornId ? null : <SensesButton presences={conversation.presences} devices={devices.data?.computers ?? []} send={conversation.sendFrame} />}
          <button type="button" aria-label={panel ? "Hide what Vorn is doing" : "What Vorn is doing"} aria-pressed={panel}
            className="control icon-button control-tone" style={{ width: 32, height: 32 }} onClick={togglePanel}>
            {panel ? <PanelRightClose size={16} aria-hidden="true" /> : <PanelRight size={16} aria-hidden="true" />}
          </button>
        </header>
        <div ref={listRef} className="relative min-h-0 flex-1">{body}</div>
        {notice ? (
          <p role="status" className="absolute inset-x-0 m-0 text-center text-meta" style={{ bottom: 112 + (above ? 38 : 0) }}>{notice}</p>
        ) : null}
        <div className="absolute inset-x-0 bottom-0 px-[16px] pb-[16px]">
          <ConversationAsks scope={scope} opening={route.name === "chat" || route.name === "vorn" ? route.asks : undefined} onAsks={onAsks}
            endInView={endInView} />
          {glow ? (
            <div aria-hidden="true" data-glow={glow} className="pointer-events-none absolute inset-x-[32px] bottom-[12px] h-[72px] rounded-[28px] blur-[28px]"
              style={{ background: glow, opacity: 0.35 }} />
          ) : null}
          <Composer draft={draft} setDraft={setDraft} attach={attach} sendable={sendable} onSend={send}
            working={conversation.working} stopping={conversation.stopping} onStop={() => void stop()}
            placeholder={placeholder} above={above} input={input} />
        </div>
      </div>
      {panel ? <SidePanel over={over} go={go} presences={conversation.presences} sendFrame={conversation.sendFrame} files={panelFiles} /> : null}
      {dragging ? (
        <div className="pointer-events-none fixed inset-0 z-40 flex flex-col items-center justify-center gap-[8px] bg-background/90">
          <Figure size={96} pose="point" />
          <p className="m-0 text-title">Drop to attach for Vorn</p>
          <p className="m-0 text-label tone-text-quiet">Files and photos, up to ten in one message</p>
        </div>
      ) : null}
    </div>
  );
}

/** The viewable files of the newest `files` outputs, at most four. */
function newestFiles(items: Item[]): { name: string; view: string }[] {
  const out: { name: string; view: string }[] = [];
  for (let i = items.length - 1; i >= 0 && out.length < 4; i--) {
    const item = items[i]!;
    if (item.type !== "output" || item.output.kind !== "files" || !Array.isArray(item.output.files)) continue;
    for (const file of item.output.files as { name?: unknown; view?: unknown; folder?: unknown }[]) {
      if (out.length >= 4) break;
      if (typeof file?.name === "string" && typeof file.view === "string" && file.folder !== true && /^https?:/i.test(file.view)) {
        out.push({ name: file.name, view: file.view });
      }
    }
  }
  return out;
}

/** A queued message's files as ready tray entries. */
function readyFiles(files: unknown[]): AttachmentRecord[] {
  return files.flatMap((f, i) => {
    if (f === null || typeof f !== "object") return [];
    const r = f as { key?: unknown; name?: unknown; mediaType?: unknown; bytes?: unknown };
    if (typeof r.key !== "string" || typeof r.name !== "string") return [];
    const mediaType = typeof r.mediaType === "string" ? r.mediaType : "application/octet-stream";
    const bytes = typeof r.bytes === "number" ? r.bytes : 0;
    return [{ id: `back-${r.key}-${i}`, name: r.name, mediaType, bytes, state: "ready" as const,
      attachment: { key: r.key, name: r.name, mediaType, bytes } }];
  });
}

export function ConversationList({ items, actions, older, olderLoading, onSeen, unseen, cards, onEndInView }: {
  onEndInView?: (inView: boolean) => void;
  items: Item[];
  actions: ItemActions;
  older: () => void;
  olderLoading: boolean;
  onSeen?: (upTo: Date) => void;
  unseen: { seenAt: Date | null; count: number };
  cards: React.ReactNode;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState(0);
  const [fromBottom, setFromBottom] = useState(0);
  const previous = useRef<Set<string> | null>(null);
  // Whether the conversation's end is on screen (the asks show their lead line while it isn't).
  useEffect(() => { onEndInView?.(fromBottom <= kJumpPx); }, [fromBottom, onEndInView]);
  useEffect(() => () => onEndInView?.(true), [onEndInView]);
  const anchor = useRef<{ key: string; top: number } | null>(null);
  const visible = useRef(new Set<string>());
  const [firstUnseenVisible, setFirstUnseenVisible] = useState(true);
  const fromBottomBefore = useRef<number | null>(null);

  const firstUnseen = useMemo(() => {
    if (unseen.count === 0) return null;
    return items.find((i) => i.type === "reply" && (unseen.seenAt === null || i.message.recordedAt > unseen.seenAt)) ?? null;
  }, [items, unseen]);

  const measure = useCallback(() => {
    const node = scroller.current;
    if (!node) return;
    setRoom(node.clientHeight - kTopPad - kBottomPad);
    const below = node.scrollHeight - node.scrollTop - node.clientHeight;
    setFromBottom(below);
    // The first item at least partly below the top padding anchors the view.
    for (const child of Array.from(node.querySelectorAll<HTMLElement>("[data-key]"))) {
      const top = child.offsetTop - node.scrollTop;
      if (top + child.offsetHeight > kTopPad) {
        anchor.current = { key: child.dataset.key!, top };
        break;
      }
    }
  }, []);

  // All scroll decisions after a change of items, in one place.
  useLayoutEffect(() => {
    const node = scroller.current;
    if (!node) return;
    const keys = new Set(items.map((i) => i.key));
    const before = previous.current;
    previous.current = keys;
    if (before === null) {
      node.scrollTop = node.scrollHeight;
      measure();
      return;
    }
    const fresh = items.filter((i) => !before.has(i.key));
    const ownNew = fresh.some((i) => i.type === "owner" || i.type === "queued");
    const below = node.scrollHeight - node.scrollTop - node.clientHeight;
    const move = scrollMove({ ownNew, othersNew: fresh.length > 0, fromBottom: fromBottomBefore.current ?? below });
    if (move === "own") {
      const own = [...fresh].reverse().find((i) => i.type === "owner" || i.type === "queued")!;
      const element = node.querySelector<HTMLElement>(`[data-key="${CSS.escape(own.key)}"]`);
      if (element) node.scrollTo({ top: element.offsetTop - (kTopPad - 8), behavior: "smooth" });
    } else if (move === "bottom") {
      node.scrollTo({ top: node.scrollHeight, behavior: "smooth" });
    } else if (anchor.current) {
      // Only when items came above the first one (older pages): setting the place otherwise would end a
      // smooth scroll under way.
      const element = node.querySelector<HTMLElement>(`[data-key="${CSS.escape(anchor.current.key)}"]`);
      if (element && items[0] && !before.has(items[0].key)) node.scrollTop = element.offsetTop - anchor.current.top;
    }
  }, [items, measure]);
  useEffect(() => { fromBottomBefore.current = fromBottom; }, [fromBottom]);

  // Seen at half visibility.
  useEffect(() => {
    const node = scroller.current;
    if (!node || typeof IntersectionObserver === "undefined") return undefined;
    const byKey = new Map(items.map((i) => [i.key, i]));
    const watcher = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const key = (entry.target as HTMLElement).dataset.key!;
        if (entry.intersectionRatio >= 0.5) visible.current.add(key);
        else visible.current.delete(key);
      }
      let newest: Date | null = null;
      for (const key of visible.current) {
        const item = byKey.get(key);
        if (item && item.type === "reply" && (newest === null || item.message.recordedAt > newest)) newest = item.message.recordedAt;
      }
      if (newest && onSeen) onSeen(newest);
      setFirstUnseenVisible(firstUnseen === null || visible.current.has(firstUnseen.key));
    }, { root: node, threshold: [0, 0.5, 1] });
    for (const child of Array.from(node.querySelectorAll("[data-key]"))) watcher.observe(child);
    return () => watcher.disconnect();
  }, [items, onSeen, firstUnseen]);

  // The end of the list, a quarter of it in view above the bottom padding.
  const end = useRef<HTMLDivElement>(null);
  const endHeard = useRef(onEndInView);
  endHeard.current = onEndInView;
  useEffect(() => {
    const node = end.current;
    const root = scroller.current;
    if (!node || !root || typeof IntersectionObserver === "undefined") return undefined;
    const watcher = new IntersectionObserver((entries) => {
      for (const entry of entries) endHeard.current?.(entry.isIntersecting && entry.intersectionRatio >= 0.25);
    }, { root, rootMargin: `0px 0px -${kBottomPad}px 0px`, threshold: [0, 0.25, 1] });
    watcher.observe(node);
    return () => watcher.disconnect();
  }, []);

  const animated = previous.current;
  return (
    <div className="absolute inset-0">
      {/* Focusable so that it scrolls by keyboard too; Tab goes on through its items and out. */}
      <div ref={scroller} data-testid="chat-list" role="region" aria-label="Conversation" tabIndex={0} onScroll={() => {
          measure();
          if ((scroller.current?.scrollTop ?? Infinity) <= kOlderPx) older();
        }} className="h-full overflow-y-auto px-[24px]"
        style={{ paddingTop: kTopPad, paddingBottom: kBottomPad, ["--chat-room" as string]: `${room}px` }}>
        {olderLoading ? <div className="flex justify-center pb-[12px]"><SpinnerStatus label="Loading earlier messages" /></div> : null}
        <ol className="m-0 mx-auto flex max-w-[760px] list-none flex-col gap-[14px] p-0">
          {items.map((item) => (
            <li key={item.key} data-key={item.key} data-type={item.type}
              className={animated && !animated.has(item.key) ? "animate-[fade-in_0.2s_ease-out]" : undefined}>
              <ItemView item={item} actions={actions} />
            </li>
          ))}
        </ol>
        <div ref={end} data-list-end="" className="mx-auto min-h-[1px] max-w-[760px] pt-[14px]">{cards}</div>
      </div>
      {firstUnseen && !firstUnseenVisible ? (
        <button type="button" className="control chip absolute bottom-[150px] left-1/2 -translate-x-1/2 text-meta"
          onClick={() => scroller.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(firstUnseen.key)}"]`)
            ?.scrollIntoView({ block: "center", behavior: "smooth" })}>
          {unseen.count} new from Vorn
        </button>
      ) : fromBottom > kJumpPx ? (
        <button type="button" className="control chip absolute bottom-[150px] left-1/2 -translate-x-1/2 text-meta animate-[fade-in_0.18s_ease-out]"
          onClick={() => scroller.current?.scrollTo({ top: scroller.current.scrollHeight, behavior: "smooth" })}>
          <ArrowDown size={12} aria-hidden="true" />Jump to latest
        </button>
      ) : null}
    </div>
  );
}
