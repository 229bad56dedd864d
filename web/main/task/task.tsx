// The task screen: where the task stands, its own thread, what it is on now,
// and a composer that writes to this task alone.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { service } from "../../bridge/service";
import type { TaskRecord } from "../../bridge/service/procedures";
import { Button, Figure, identifierColour, Placeholder } from "../../kit";
import { canSend } from "../chat/logic";
import { Composer } from "../chat/composer";
import { ItemView, type ItemActions } from "../chat/items";
import { askToConfirm } from "../confirm";
import { useConversation } from "../conversation/conversation";
import type { Item } from "../conversation/items";
import { validOutput, type OutputRecord } from "../conversation/outputs";
import { relativeTime } from "../conversation/times";
import { Markdown, Reply } from "../replies/reply";
import { OutputView } from "../replies/outputs/outputs";
import { useNav, type Route } from "../router";
import { useShell } from "../shell/shell";
import { ConversationAsks } from "../asks/conversation_asks";
import { ComputerLiveScreen } from "../devices/screen";
import { activityFold, activityItems, capitalFirst, earlierText, headerFades, kOutputsFoldPx, kOutputsMostPx, seenDue, statusLine,
  whenText, whereItStands, type Summary } from "./logic";

const relative = (at: Date) => relativeTime(at, new Date());
const poseOf = (state: TaskRecord["state"]) => (state === "running" ? "type" : state === "needs_you" ? "raise" : "rest");

function readSummary(answer: { summary: { at: Date; outputs: unknown[] } | null } | undefined): Summary | null {
  const summary = answer?.summary;
  if (!summary) return null;
  const at = summary.at instanceof Date ? summary.at : new Date(summary.at as unknown as string);
  const outputs = (Array.isArray(summary.outputs) ? summary.outputs : []).map(validOutput).filter((o): o is OutputRecord => o !== null);
  return { at: Number.isNaN(at.getTime()) ? new Date(0) : at, outputs };
}

function Outputs({ outputs, vorn }: { outputs: OutputRecord[]; vorn?: string }) {
  const inner = useRef<HTMLDivElement>(null);
  const [tall, setTall] = useState(false);
  const [open, setOpen] = useState(false);
  useLayoutEffect(() => {
    const node = inner.current;
    if (!node) return undefined;
    const measure = () => setTall(node.scrollHeight > kOutputsFoldPx);
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const watcher = new ResizeObserver(measure);
    watcher.observe(node);
    return () => watcher.disconnect();
  }, [outputs]);
  const folded = tall && !open;
  return (
    <div className="flex flex-col gap-[6px]">
      <div data-testid="stands-outputs" className="relative overflow-hidden" style={{ maxHeight: folded ? kOutputsMostPx : undefined }}>
        <div ref={inner} className="flex flex-col gap-[10px]">
          {outputs.map((o, i) => (o.kind === "text"
            ? <Reply key={i} text={String(o.text)} vorn={vorn} />
            : <OutputView key={i} output={o} vorn={vorn} />))}
        </div>
        {folded ? <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 bottom-0 h-[48px] bg-gradient-to-t from-card to-transparent" /> : null}
      </div>
      {tall ? (
        <button type="button" className="control self-start text-meta font-medium" onClick={() => setOpen(!open)}>
          {open ? "Show less" : "Read all"}
        </button>
      ) : null}
    </div>
  );
}

function Stands({ task, summary, working, vorn, titleOpacity }: { task: TaskRecord; summary: Summary | null; working: boolean; vorn?: string; titleOpacity: number }) {
  const now = new Date();
  const { headline, outputs } = whereItStands(task, summary);
  const schedules = task.schedules ?? [];
  const status = statusLine(task, summary, working, now, relative);
  const state = working ? "running" : task.state;
  const closing = (task.state === "scheduled" || task.state === "done" || task.state === "stopped")
    && (summary?.outputs.length ?? 0) > 0 && typeof task.result === "string" && task.result.trim() !== "";
  return (
    <section aria-label="Where it stands" className="panel pad-16 flex flex-col gap-[12px]">
      <div className="flex items-center gap-[10px]" style={{ opacity: titleOpacity }}>
        <Figure size={40} colour={identifierColour(task.id)} pose={poseOf(state)} />
        <div className="flex min-w-0 flex-col">
          <h2 className="m-0 truncate text-title">{task.title}</h2>
          <span data-testid="status-line" className="text-meta" style={{ color: state === "needs_you" ? "rgb(var(--ask-text))" : undefined }}>{status}</span>
        </div>
      </div>
      {task.about ? <p className="m-0 text-label tone-text-quiet">{task.about}</p> : null}
      {schedules.length >= 2 ? (
        <div className="flex flex-col gap-[4px]">
          <h3 className="m-0 text-meta font-semibold">When it runs</h3>
          {schedules.map((s, i) => (
            <div key={i} className="flex items-baseline justify-between gap-[12px] text-label">
              <span>{capitalFirst(whenText(s.next, now))}</span>
              <span className="font-mono text-meta tone-text-quiet">{s.line}</span>
            </div>
          ))}
        </div>
      ) : null}
      <h3 className="m-0 text-meta font-semibold">Where it stands</h3>
      <p data-testid="headline" className="m-0 text-body font-medium">{headline}</p>
      {outputs.length > 0 ? <Outputs outputs={outputs} vorn={vorn} /> : null}
      {summary ? <p className="m-0 text-meta tone-text-quiet">Updated {relative(summary.at)}</p> : null}
      {closing ? (
        <div className="flex flex-col gap-[4px]">
          <h3 className="m-0 text-meta font-semibold">How it ended</h3>
          <Markdown text={task.result!} />
        </div>
      ) : null}
    </section>
  );
}

function Activity({ items, actions, running, older }: { items: Item[]; actions: ItemActions; running: boolean; older: () => void }) {
  const shown = useMemo(() => activityItems(items), [items]);
  const fold = useMemo(() => activityFold(shown), [shown]);
  const [open, setOpen] = useState(false);
  const wrote = shown.some((i) => i.type === "owner" || i.type === "queued");
  const list = (part: Item[]) => part.map((item) => (
    <li key={item.key} className="flex flex-col gap-[2px]">
      {item.type === "queued" ? (
        <div className="flex flex-col items-end gap-[4px] opacity-70">
          <div className="max-w-[85%] whitespace-pre-wrap rounded-[20px] border border-dashed border-foreground/30 px-[14px] py-[10px] text-body">{item.text}</div>
          <span className="text-meta tone-text-quiet">{running ? "Waiting: it reads this at its next step" : "Waiting: it wakes to read this"}</span>
        </div>
      ) : <ItemView item={item} actions={actions} />}
      {item.type === "owner" ? <span className="self-end text-meta tone-text-quiet">Read {relative(item.message.recordedAt)}</span> : null}
    </li>
  ));
  return (
    <section aria-label="Activity" className="flex flex-col gap-[10px]">
      <h3 className="m-0 text-label font-semibold">Activity</h3>
      {!wrote ? <p className="m-0 text-meta tone-text-quiet">What you tell it here goes to this task alone, and it reads it at its next step.</p> : null}
      {fold.count > 0 || fold.folded.length > 0 ? (
        <button type="button" aria-expanded={open} className="control chip self-center text-meta"
          onClick={() => {
            if (!open) older();
            setOpen(!open);
          }}>{open ? "Hide earlier" : earlierText(fold.count, fold.firstOwn, relative)}</button>
      ) : null}
      <ol className="m-0 flex list-none flex-col gap-[12px] p-0">
        {open ? list(fold.folded) : null}
        {list(fold.shown)}
      </ol>
    </section>
  );
}

function OnNow({ task, presences }: { task: TaskRecord; presences: { presence: string; kind: string; task: string | null }[] }) {
  const finished = task.state === "done" || task.state === "stopped";
  const mine = presences.filter((p) => p.task === task.id);
  if ((!task.computerId || finished) && mine.length === 0) return null;
  return (
    <section aria-label="What it's on now" className="flex flex-col gap-[8px]">
      <h3 className="m-0 text-label font-semibold">What it's on now</h3>
      {task.computerId && !finished ? (
        <div className="flex flex-col gap-[6px]">
          <span className="text-meta tone-text-quiet">On its computer</span>
          <ComputerLiveScreen computerId={task.computerId} placement="task" />
        </div>
      ) : null}
      {mine.length > 0 ? (
        <ul className="m-0 flex list-none flex-wrap gap-[6px] p-0">
          {mine.map((p) => <li key={p.presence} className="chip text-meta">{p.kind === "hear" ? "Hearing" : p.kind === "see" ? "Seeing" : "Speaking"}</li>)}
        </ul>
      ) : null}
    </section>
  );
}

export function TaskScreen({ route }: { route: Route }) {
  const id = route.name === "task" ? route.id : "";
  const vorn = route.name === "task" ? route.vorn : undefined;
  const { go } = useNav();
  const shell = useShell();
  const utils = service.useUtils();
  const scope = useMemo(() => ({ task: id, ...(vorn ? { vorn } : {}) }), [id, vorn]);
  const conversation = useConversation({ scope });
  const tasks = service.vorn.tasks.useQuery(vorn ? { vorn } : undefined, { refetchInterval: 60_000 });
  const summaryQuery = service.vorn.taskSummary.useQuery(scope);
  const seen = service.vorn.taskSeen.useMutation();
  const task = tasks.data?.tasks.find((t) => t.id === id);
  const summary = readSummary(summaryQuery.data);
  const working = conversation.working;

  // The work state changed: the task and its summary are read again.
  const wasWorking = useRef(working);
  useEffect(() => {
    if (wasWorking.current === working) return;
    wasWorking.current = working;
    void utils.vorn.tasks.invalidate();
    void utils.vorn.taskSummary.invalidate(scope);
  }, [working, utils, scope]);

  // Seen once per time.
  const sent = useRef(new Set<number>());
  useEffect(() => {
    const due = seenDue(task, sent.current);
    if (due === null || !task) return;
    sent.current.add(due);
    seen.mutate({ task: id, upTo: task.at }, { onSettled: () => { void utils.vorn.tasks.invalidate(); } });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [task?.at?.getTime?.(), task?.unread, id]);

  const [scrollTop, setScrollTop] = useState(0);
  const fades = headerFades(scrollTop);
  const [draft, setDraft] = useState("");
  const attach = shell.useAttach(() => {});
  const input = useRef<HTMLTextAreaElement>(null);
  const sendable = canSend(draft, attach.pending);
  const send = () => {
    if (!sendable) return;
    const files = attach.pending.flatMap((r) => (r.attachment
      ? [{ key: r.attachment.key, name: r.attachment.name, mediaType: r.attachment.mediaType, bytes: r.attachment.bytes }] : []));
    void conversation.send(draft.trim(), files);
    setDraft("");
    attach.clear();
  };
  const stop = async () => {
    const yes = await askToConfirm({ title: "Stop this task?", body: "It stops where it is. Tell it something to carry on.", yes: "Stop",
      destructive: false, colour: identifierColour(id) });
    if (yes) await conversation.stop();
  };
  const titles = useMemo(() => new Map((tasks.data?.tasks ?? []).map((t) => [t.id, { title: t.title, needsYou: t.state === "needs_you" }])), [tasks.data]);
  const actions: ItemActions = {
    fill: (text) => { setDraft(text); requestAnimationFrame(() => input.current?.focus()); },
    resend: (m) => void conversation.resend(m),
    retry: (ids) => void conversation.retry(ids),
    editQueued: (q) => void conversation.editQueued(q).then((back) => { if (back) setDraft((was) => (was ? `${was}\n${back.text}` : back.text)); }),
    hangUp: () => void conversation.stop(),
    openTask: (t) => go({ name: "task", id: t, ...(vorn ? { vorn } : {}) }),
    titles,
  };
  const asksOpen = conversation.items.some((i) => i.type === "ask" && (i.resolution === null || i.resolution === undefined));

  if (!task) {
    let body: React.ReactNode;
    if (tasks.isLoading) {
      body = (
        <div role="status" aria-label="Loading this task" className="flex flex-col gap-[12px]">
          <Placeholder className="h-[40px] w-[60%]" /><Placeholder className="h-[120px] w-full" />
        </div>
      );
    } else if (tasks.isError) {
      body = (
        <div role="alert" className="flex flex-col items-center gap-[12px] pt-[80px]">
          <Figure size={64} pose="look" />
          <p className="m-0 text-label">Couldn't reach Vorn.</p>
          <Button size="sm" tone="secondary" label="Try again" onClick={() => void tasks.refetch()} />
        </div>
      );
    } else {
      body = <p className="m-0 pt-[80px] text-center text-label tone-text-quiet">This task isn't here any more.</p>;
    }
    return <div data-screen="task" className="mx-auto flex h-[calc(100vh-52px)] max-w-[720px] flex-col px-[24px] pt-[72px]">{body}</div>;
  }

  const state = working ? "running" : task.state;
  return (
    <div data-screen="task" className="relative flex h-[calc(100vh-52px)] min-h-0 flex-col">
      <header className="absolute inset-x-0 top-0 z-10 flex items-center gap-[10px] px-[16px]"
        style={{ height: shell.titleBar.height, background: `rgb(var(--background) / ${fades.background})` }}>
        <div data-testid="header-task" className="flex min-w-0 flex-1 items-center gap-[8px]"
          style={{ opacity: fades.head, transform: `translateY(${fades.rise}px)` }} aria-hidden={fades.head === 0 || undefined}>
          <Figure size={24} colour={identifierColour(task.id)} pose={poseOf(state)} />
          <span className="truncate text-label font-semibold">{task.title}</span>
          <span className="truncate text-meta tone-text-quiet">{statusLine(task, summary, working, new Date(), relative)}</span>
        </div>
        {working ? <Button size="sm" tone="secondary" label="Stop" onClick={() => void stop()} /> : null}
      </header>
      <div data-testid="task-scroll" className="min-h-0 flex-1 overflow-y-auto" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        <div className="mx-auto flex max-w-[720px] flex-col gap-[20px] px-[24px] pb-[160px]" style={{ paddingTop: shell.titleBar.height + 8 }}>
          <Stands task={task} summary={summary} working={working} vorn={vorn} titleOpacity={fades.titleRow} />
          <Activity items={conversation.items} actions={actions} running={working} older={conversation.olderPage} />
          <OnNow task={task} presences={conversation.presences} />
        </div>
      </div>
      <div className="absolute inset-x-0 bottom-0 px-[16px] pb-[16px]">
        <ConversationAsks scope={scope} />
        <Composer draft={draft} setDraft={setDraft} attach={attach} sendable={sendable} onSend={send}
          working={working} stopping={conversation.stopping} onStop={() => void stop()}
          placeholder={asksOpen ? "Or tell this task something" : "Tell this task something"} input={input}
          above={working ? (
            <div data-testid="above" className="flex items-center gap-[8px] px-[6px] text-meta">
              <Figure size={18} pose="type" colour={identifierColour(task.id)} />
              <span className="font-medium">Working</span>
              <span className="truncate tone-text-quiet">{capitalFirst(conversation.doing ?? task.line)}</span>
            </div>
          ) : undefined} />
      </div>
    </div>
  );
}
