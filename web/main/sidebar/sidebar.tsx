// The signed-in window's sidebar: the current Vorn, the chat, the person's
// tasks in four groups with deletion, the shell's foot and the You button,
// with an edge that changes its width.
import { useCallback, useEffect, useMemo, useState } from "react";
import { CheckCircle2, ChevronDown, ChevronRight, MessageCircle, Star, Trash2, User } from "lucide-react";
import { service, type TaskRecord } from "../../bridge/service";
import {
  Avatar, Figure, identifierColour, kAskDot, LoadFailedRow, Placeholder, PullScroller, readStored, UnreachablePanel,
  Wordmark, writeStored, type Pose,
} from "../../kit";
import { senseKinds, type SenseKind } from "../chat/senses";
import { SenseIcons } from "../chat/senses_view";
import { askToConfirm } from "../confirm";
import type { HeardPresence } from "../live/presences";
import { useSensesStream } from "../live/senses_stream";
import { useCurrentVorn, useNav, type Route, type RouteName } from "../router";
import { useShell } from "../shell/shell";
import { ResizableEdge, useStoredWidth } from "./edge";
import { deleteNotice, deleteQuestion, groupTasks, kSidebarWidth, listed, putBack, rowName, timeLabel, type TaskGroup } from "./tasks";

const kVornRoutes = new Set<RouteName>(["settings", "vault", "vault-item", "vorn-apps", "vorn-account", "vorn-devices",
  "knows", "watches", "apps", "app", "weather-add", "app-sign-in", "app-certificate", "bot-connect", "app-credentials",
  "computer", "add"]);
const kYouRoutes = new Set<RouteName>(["you", "invite-people", "shared-links", "organisation", "join"]);

const pose = (state: TaskRecord["state"]): Pose => state === "needs_you" ? "raise" : state === "running" ? "type" : "rest";
const over = (task: TaskRecord) => task.state === "done" || task.state === "stopped";

/** Now, moved on every minute. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** From this many rows the list lets the rows out of view skip their rendering. */
const kLongList = 100;

function TaskRow({ task, now, current, senses, long, onOpen, onDelete }: {
  task: TaskRecord; now: number; current: boolean; senses: SenseKind[]; long: boolean; onOpen: () => void; onDelete: () => void;
}) {
  const done = over(task);
  const strong = current || task.state === "needs_you" || task.unread === true;
  // In a long list, rows out of view skip their layout and paint until scrolled to.
  return (
    <div className="group/row relative" style={long ? { contentVisibility: "auto", containIntrinsicSize: `auto ${done ? 36 : 40}px` } : undefined}>
      <button type="button" aria-current={current ? "page" : undefined} aria-label={rowName(task, now)} onClick={onOpen}
        className={`control flex w-full items-center gap-[10px] rounded-[12px] px-[8px] text-left ${current ? "bg-raised" : "hover:bg-raised/60"}`}
        style={{ height: done ? 36 : 40 }}>
        {done ? (
          <span aria-hidden="true" className={`flex w-[26px] justify-center ${task.unread ? "" : "tone-text-quiet"}`}>
            <CheckCircle2 size={18} />
          </span>
        ) : <Figure size={26} pose={pose(task.state)} colour={identifierColour(task.id)} />}
        <span className={`min-w-0 flex-1 truncate text-label ${done && !task.unread ? "tone-text-quiet" : ""} ${strong ? "font-medium" : ""}`}>
          {task.title}
        </span>
        <span aria-hidden="true" className="flex-none group-hover/row:invisible">
          {senses.length > 0 ? (
            <SenseIcons kinds={senses} />
          ) : task.state === "needs_you"
            ? <span data-ask-dot="" className="block h-[10px] w-[10px] rounded-full" style={{ background: kAskDot }} />
            : <span className="text-meta tone-text-quiet">{timeLabel(task, now)}</span>}
        </span>
      </button>
      <button type="button" aria-label={`Delete ${task.title}`} title="Delete" onClick={onDelete}
        className="control icon-button control-tone absolute right-[4px] top-1/2 -translate-y-1/2 opacity-0 group-hover/row:opacity-100 focus-visible:opacity-100"
        style={{ width: 28, height: 28 }}>
        <Trash2 size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

function Group({ group, now, route, open, presences, long, onToggle, onOpen, onDelete }: {
  group: TaskGroup; now: number; route: Route; open: boolean; presences: readonly HeardPresence[]; long: boolean; onToggle: () => void;
  onOpen: (task: TaskRecord) => void; onDelete: (task: TaskRecord) => void;
}) {
  if (group.tasks.length === 0) return null;
  const currentId = route.name === "task" ? route.id : null;
  const showing = !group.folds || open || group.tasks.some((task) => task.id === currentId);
  return (
    <section aria-label={group.title} className="flex flex-col gap-[2px]">
      {group.folds ? (
        <button type="button" aria-expanded={showing} onClick={onToggle}
          className="control flex items-center gap-[6px] px-[8px] py-[4px] text-meta tone-text-quiet">
          <ChevronRight size={14} aria-hidden="true" style={{ transform: showing ? "rotate(90deg)" : undefined }} />
          <span>{group.title}</span>
          <span>{group.tasks.length}</span>
        </button>
      ) : <h3 className="m-0 px-[8px] py-[4px] text-meta font-normal tone-text-quiet">{group.title}</h3>}
      {showing ? group.tasks.map((task) => (
        <TaskRow key={task.id} task={task} now={now} current={task.id === currentId}
          senses={senseKinds(presences.filter((p) => p.task === task.id))} long={long}
          onOpen={() => onOpen(task)} onDelete={() => onDelete(task)} />
      )) : null}
    </section>
  );
}

export function Sidebar() {
  const { route, go } = useNav();
  const current = useCurrentVorn();
  const { SidebarFoot, titleBar } = useShell();
  const utils = service.useUtils();
  const input = useMemo(() => ({ scheduled: true, ...(current ?? {}) }), [current]);
  const tasks = service.vorn.tasks.useQuery(input, { refetchInterval: 10_000 });
  const me = service.app.account.me.useQuery(undefined, { staleTime: 300_000 });
  const vorns = service.vorn.vorns.useQuery(undefined, { staleTime: 60_000 });
  const remove = service.vorn.removeTask.useMutation();
  const now = useMinuteClock();
  const presences = useSensesStream(current?.vorn);
  const [width, setWidth] = useStoredWidth(kSidebarWidth);
  const [notice, setNotice] = useState<string | null>(null);
  const [opened, setOpened] = useState<Record<string, boolean>>({});

  const groups = useMemo(() => groupTasks(tasks.data?.tasks ?? [], now), [tasks.data, now]);
  const vorn = current ? vorns.data?.vorns.find((v) => v.id === current.vorn) : vorns.data?.vorns.find((v) => v.main);
  const vornName = vorn?.name ?? "Vorn";

  const isOpen = (title: string) => opened[title] ?? readStored(`sidebar.${title}`) === "1";
  const toggle = (title: string) => {
    const next = !isOpen(title);
    writeStored(`sidebar.${title}`, next ? "1" : "0");
    setOpened((was) => ({ ...was, [title]: next }));
  };

  const openTask = (task: TaskRecord) => go({ name: "task", id: task.id, ...(current ?? {}) });
  const deleteTask = useCallback(async (task: TaskRecord) => {
    const question = deleteQuestion(task);
    const yes = await askToConfirm({ ...question, destructive: true, colour: identifierColour(task.id), pose: pose(task.state) });
    if (!yes) return;
    setNotice(null);
    await utils.vorn.tasks.cancel(input);
    utils.vorn.tasks.setData(input, (was) => was ? { tasks: was.tasks.filter((t) => t.id !== task.id) } : was);
    if (route.name === "task" && route.id === task.id) go({ name: "chat" });
    try {
      await remove.mutateAsync({ id: task.id, ...(current ?? {}) });
    } catch (error) {
      utils.vorn.tasks.setData(input, (was) => was ? { tasks: putBack(was.tasks, task) } : was);
      const code = (error as { data?: { code?: string } }).data?.code;
      setNotice(deleteNotice(task.title, code, error instanceof Error ? error.message : ""));
    } finally {
      void utils.vorn.tasks.invalidate(input);
    }
  }, [utils, input, route, go, remove, current]);

  const refetch = [() => tasks.refetch(), () => me.refetch(), () => vorns.refetch()];
  const tasksFailed = tasks.isError && tasks.data === undefined;
  const meFailed = me.isError && me.data === undefined;
  const allEmpty = tasks.data !== undefined && groups.every((g) => g.tasks.length === 0);
  const name = me.data?.name.trim() || "You";

  return (
    <nav aria-label="Vorn" className="relative flex h-full flex-none flex-col bg-card" style={{ width }}>
      <ResizableEdge rule={kSidebarWidth} width={width} onWidth={setWidth} label="Sidebar width" side="right" />
      <div className={`flex flex-none items-center ${titleBar.drag ? "drag-region" : ""}`}
        style={{ height: titleBar.height, paddingLeft: titleBar.inset }}>
        <Wordmark />
      </div>
      <div className="flex flex-col gap-[2px] px-[8px]">
        <button type="button" aria-current={kVornRoutes.has(route.name) ? "page" : undefined}
          aria-label={vorn?.main ? `${vornName}, your main one, open its page` : `${vornName}, open its page`}
          onClick={() => go({ name: "settings", ...(current ?? {}) })}
          className={`control flex h-[40px] items-center gap-[10px] rounded-[12px] px-[8px] ${kVornRoutes.has(route.name) ? "bg-raised" : "hover:bg-raised/60"}`}>
          <Figure size={26} pose="rest" />
          {vorns.isPending ? <Placeholder className="h-[12px] w-[80px]" />
            : <span className="min-w-0 truncate font-semibold text-label">{vornName}</span>}
          {vorn?.main ? <Star size={12} aria-hidden="true" className="tone-text-quiet" /> : null}
          <span className="flex-1" />
          <ChevronDown size={14} aria-hidden="true" className="tone-text-quiet" />
        </button>
        <button type="button" aria-current={route.name === "chat" || route.name === "vorn" ? "page" : undefined}
          onClick={() => go(current ? { name: "vorn", vorn: current.vorn } : { name: "chat" })}
          className={`control flex h-[40px] items-center gap-[10px] rounded-[12px] px-[8px] text-label ${route.name === "chat" || route.name === "vorn" ? "bg-raised" : "hover:bg-raised/60"}`}>
          <span aria-hidden="true" className="flex w-[26px] justify-center"><MessageCircle size={20} /></span>
          Chat
        </button>
      </div>
      <PullScroller refetch={refetch} spinnerTop={12} className="mt-[18px] min-h-0 flex-1 overflow-y-auto px-[8px]">
        <div className="flex flex-col gap-[12px] pb-[12px]">
          <h2 className="m-0 px-[8px] text-meta font-semibold">Tasks</h2>
          {tasks.isPending ? (
            <div role="status" aria-label="Loading your tasks" className="flex flex-col gap-[8px] px-[8px]">
              <Placeholder className="h-[10px] w-[60px]" />
              {[0, 1, 2].map((i) => <Placeholder key={i} className="h-[28px] w-full" />)}
            </div>
          ) : null}
          {tasksFailed && meFailed
            ? <UnreachablePanel compact onRetry={() => Promise.all([tasks.refetch(), me.refetch()])} />
            : tasksFailed ? <LoadFailedRow stacked what="your tasks" onRetry={() => void tasks.refetch()} /> : null}
          {allEmpty ? <p className="m-0 px-[8px] caption tone-text-quiet">No tasks yet. Give Vorn a job that takes a while and it starts one.</p> : null}
          {notice ? <p role="alert" className="m-0 px-[8px] caption tone-text-failed">{notice}</p> : null}
          {groups.map((group) => (
            <Group key={group.title} group={group} now={now} route={route} open={isOpen(group.title)} presences={presences}
              long={groups.reduce((n, g) => n + g.tasks.length, 0) >= kLongList}
              onToggle={() => toggle(group.title)} onOpen={openTask} onDelete={(task) => void deleteTask(task)} />
          ))}
        </div>
      </PullScroller>
      <div className="flex flex-none flex-col gap-[6px] p-[8px]">
        {SidebarFoot ? <SidebarFoot /> : null}
        {meFailed && !tasksFailed ? <LoadFailedRow stacked what="your account" onRetry={() => void me.refetch()} /> : null}
        <button type="button" aria-current={kYouRoutes.has(route.name) ? "page" : undefined} onClick={() => go({ name: "you" })}
          className={`control flex h-[48px] items-center gap-[10px] rounded-[12px] px-[8px] text-label ${kYouRoutes.has(route.name) ? "bg-raised" : "hover:bg-raised/60"}`}>
          {me.data ? (
            <>
              <Avatar size={30} image={me.data.image} initial={name.slice(0, 1).toUpperCase()} colour={identifierColour(me.data.userId)} />
              <span className="min-w-0 truncate">{name}</span>
            </>
          ) : meFailed ? (
            <>
              <span aria-hidden="true" className="flex h-[30px] w-[30px] items-center justify-center rounded-full bg-raised"><User size={16} /></span>
              <span>You</span>
            </>
          ) : (
            <>
              <Placeholder className="h-[30px] w-[30px] rounded-full" />
              <Placeholder className="h-[12px] w-[80px]" />
            </>
          )}
        </button>
      </div>
    </nav>
  );
}
