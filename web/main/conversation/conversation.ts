// The conversation hook: one model for the main chat, a Vorn's conversation
// and a task's thread. It reads the thread page by page, follows the live
// turn, keeps the queue and the seen mark, sends, retries, stops and takes
// queued messages back, and builds the display list.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { keepPreviousData } from "@tanstack/react-query";
import { service } from "../../bridge/service";
import type { QueuedMessage, ThreadAnswer } from "../../bridge/service/procedures";
import { useForeground, useLiveTurn, type Scope } from "../live/live_turn";
import { messageSchema, type Message } from "../live/schema";
import { displayItems, type Item, type Moment } from "./items";
import { headInput, kFirstLimit, kOpening, pagesInOrder, takeHead, takeOlder, threadMessages, type PageList, type ThreadPage } from "./pages";
import { kMaxTurnAsks, workGroups, type RecordedStep, type TurnAsk } from "./work";
import { conversationRows, type LocalSend } from "./rows";

export const kNoticeMs = 6_000;
export const kAwaitMs = 45_000;
export const kHeadEveryMs = 20_000;
export const kAwaitEveryMs = 2_000;
export const kQueueEveryMs = 4_000;

export const kNotices = {
  retry: "Couldn't try that again. Try again in a moment.",
  alreadyRead: "Vorn has already read that one.",
  notTakenBack: "Couldn't take that one back. Try again.",
  notStopped: "Couldn't reach Vorn to stop it. Try again.",
} as const;

/** A thread page with its messages checked; a message that does not fit is left out. */
export function readPage(answer: ThreadAnswer): ThreadPage {
  const messages: Message[] = [];
  for (const raw of answer.messages ?? []) {
    const parsed = messageSchema.safeParse(raw);
    if (parsed.success) messages.push(parsed.data);
  }
  return { messages, moments: answer.moments ?? [], resolutions: answer.resolutions ?? {}, steps: answer.steps ?? [],
    nextCursor: answer.nextCursor ?? null, cut: answer.cut === true };
}

/** A random version 4 UUID; `randomUUID` exists only in secure contexts, the random bytes everywhere. */
export function uuid(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export interface SendFile {
  key: string;
  name: string;
  mediaType: string;
  bytes: number;
}

export function useConversation({ scope, shown = true }: { scope: Scope; shown?: boolean }) {
  const utils = service.useUtils();
  const scopeKey = `${scope.vorn ?? ""}\u0000${scope.task ?? ""}`;
  const mainChat = scope.vorn === undefined && scope.task === undefined;
  const scopeInput = mainChat ? undefined : { ...scope };
  const [list, setList] = useState<PageList>(kOpening);
  const [locals, setLocals] = useState<LocalSend[]>([]);
  const [awaiting, setAwaiting] = useState<{ after: string | null; until: number } | null>(null);
  const [inFlight, setInFlight] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNoticeText] = useState<string | null>(null);
  const [olderLoading, setOlderLoading] = useState(false);
  const [olderFailed, setOlderFailed] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [newLine, setNewLine] = useState<{ at: string; count: number } | null | undefined>(undefined);
  // The computer asks heard in this scope's turns, where each came among the turn's steps.
  const [turnAsks, setTurnAsks] = useState<TurnAsk[]>([]);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setNotice = useCallback((text: string) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNoticeText(text);
    noticeTimer.current = setTimeout(() => setNoticeText(null), kNoticeMs);
  }, []);
  useEffect(() => () => { if (noticeTimer.current) clearTimeout(noticeTimer.current); }, []);

  // A new scope starts over.
  useEffect(() => {
    setList(kOpening);
    setLocals([]);
    setAwaiting(null);
    setNewLine(undefined);
    setTurnAsks([]);
  }, [scopeKey]);

  const input = headInput(list);
  const head = service.vorn.thread.useQuery({ ...scope, ...input }, {
    placeholderData: keepPreviousData,
    refetchInterval: awaiting ? kAwaitEveryMs : kHeadEveryMs,
    refetchOnWindowFocus: true,
  });
  const askedFrom = input.since ?? null;
  // Each answer is taken once: a cached answer met again (the cut page, when the
  // list reopens at the same point) must not send the list back again.
  const taken = useRef(new Set<string>());
  useEffect(() => {
    if (!head.data || head.isPlaceholderData) return;
    const answer = `${askedFrom ?? ""}\u0000${head.dataUpdatedAt}`;
    if (taken.current.has(answer)) return;
    taken.current.add(answer);
    const page = readPage(head.data);
    // Back to opening: the opening page held in the cache is old, so it is read anew.
    if (page.cut && askedFrom !== null) void utils.vorn.thread.invalidate({ ...scope, limit: kFirstLimit });
    setList((now) => takeHead(now, page, askedFrom));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [head.data, head.isPlaceholderData, head.dataUpdatedAt, askedFrom]);

  const queue = service.vorn.queued.useQuery(scopeInput, {
    refetchOnWindowFocus: true,
    refetchInterval: (query) => ((query.state.data?.queued.length ?? 0) > 0 ? kQueueEveryMs : false),
  });
  const seenAt = service.vorn.seenAt.useQuery(undefined, { enabled: mainChat });

  const thread = useMemo(() => threadMessages(list), [list]);
  const threadIds = useMemo(() => new Set(thread.map((m) => m.id)), [thread]);
  const newestMessage = thread.at(-1);
  const newest = newestMessage ? newestMessage.recordedAt.getTime() : null;

  const refreshThread = useCallback(() => { void utils.vorn.thread.invalidate(); }, [utils]);
  const refreshQueue = useCallback(() => { void utils.vorn.queued.invalidate(); }, [utils]);

  const live = useLiveTurn({
    scope,
    shown,
    threadIds,
    newest,
    newestIsPerson: newestMessage?.direction === "inbound",
    onBegan: (turn) => {
      setAwaiting(null);
      refreshQueue();
      if (turn.kind === "running" && (turn.messageId === null || !threadIds.has(turn.messageId))) refreshThread();
    },
    onEnded: () => {
      setAwaiting(null);
      refreshThread();
      refreshQueue();
      if (scope.task) void utils.vorn.tasks.invalidate();
    },
    onEvent: (event, after) => {
      if (event.type === "message") refreshQueue();
      // A computer ask the person answers here (not one that hands the computer over) is kept
      // after the steps its turn had taken.
      if (event.type === "computer" && event.event.kind === "ask" && event.event.mode !== "take_over") {
        const id = typeof event.event.askId === "string" && event.event.askId !== "" ? event.event.askId : null;
        const steps = after.kind === "idle" ? 0 : after.steps.length;
        if (id !== null) {
          setTurnAsks((now) => (now.some((a) => a.id === id) || now.length >= kMaxTurnAsks ? now
            : [...now, { id, turn: event.turn, after: steps, at: new Date() }]));
        }
      }
    },
  });

  // Awaiting ends after 45 s, or when a reply appears after the remembered message.
  useEffect(() => {
    if (!awaiting) return undefined;
    const at = awaiting.after === null ? -1 : thread.findIndex((m) => m.id === awaiting.after);
    if (thread.slice(at + 1).some((m) => m.direction === "outbound")) {
      setAwaiting(null);
      return undefined;
    }
    const timer = setTimeout(() => setAwaiting(null), Math.max(0, awaiting.until - Date.now()));
    return () => clearTimeout(timer);
  }, [awaiting, thread]);

  const running = live.turn.kind === "running";
  const working = running || awaiting !== null;

  // The "new" line: fixed when the main chat is first shown with its first page and the mark.
  const mark = seenAt.data?.seenAt ?? null;
  useEffect(() => {
    if (!mainChat || newLine !== undefined || list.phase !== "open" || !seenAt.isFetched) return;
    const unseen = thread.filter((m) => m.direction === "outbound" && (mark === null || m.recordedAt > mark));
    setNewLine(unseen[0] ? { at: unseen[0].id, count: unseen.length } : null);
  }, [mainChat, newLine, list.phase, seenAt.isFetched, thread, mark]);

  const sendMutation = service.vorn.send.useMutation();
  const retryMutation = service.vorn.retry.useMutation();
  const stopMutation = service.vorn.stop.useMutation();
  const unqueueMutation = service.vorn.unqueue.useMutation();
  const seenMutation = service.vorn.seen.useMutation();

  const send = useCallback(async (text: string, files: SendFile[] = []) => {
    const id = uuid();
    const trimmed = text.trim();
    const label = trimmed !== "" ? trimmed : files.length === 1 ? files[0]!.name : `${files.length} files`;
    const hasImage = files.some((f) => f.mediaType.startsWith("image/"));
    let started = false;
    if (working) {
      await utils.vorn.queued.cancel();
      utils.vorn.queued.setData(scopeInput, (now) => ({ queued: [...(now?.queued ?? []),
        { id, text: label, hasImage, files, createdAt: new Date() } as QueuedMessage] }));
    } else {
      started = true;
      setAwaiting({ after: newestMessage?.id ?? null, until: Date.now() + kAwaitMs });
      setLocals((now) => [...now.filter((l) => !l.failed && l.id !== id && !threadIds.has(l.id)),
        { id, text: label, files, hasImage, at: new Date(), failed: false }]);
    }
    setInFlight((now) => new Set([...now, id]));
    try {
      const result = await sendMutation.mutateAsync({ ...scope, id, ...(trimmed !== "" ? { text: trimmed } : {}),
        ...(files.length > 0 ? { files } : {}) });
      if (result.status !== "queued" && result.status !== "started") setAwaiting(null);
      refreshThread();
      refreshQueue();
      if ((result.status === "queued" || result.status === "started") && !live.live) void utils.vorn.running.invalidate();
      if (scope.task) void utils.vorn.tasks.invalidate();
      return result;
    } catch (error) {
      if (started) setAwaiting(null);
      setLocals((now) => now.map((l) => (l.id === id ? { ...l, failed: true } : l)));
      refreshQueue();
      throw error;
    } finally {
      setInFlight((now) => {
        const next = new Set(now);
        next.delete(id);
        return next;
      });
    }
  }, [working, utils, scopeInput, newestMessage, threadIds, sendMutation, scope, refreshThread, refreshQueue, live.live]);

  /** Sends a failed local message again under the same id. */
  const resend = useCallback(async (id: string) => {
    const local = locals.find((l) => l.id === id && l.failed);
    if (!local) return;
    const files = local.files as SendFile[];
    const started = !working;
    if (started) setAwaiting({ after: newestMessage?.id ?? null, until: Date.now() + kAwaitMs });
    setLocals((now) => now.map((l) => (l.id === id ? { ...l, failed: false } : l)));
    setInFlight((now) => new Set([...now, id]));
    try {
      const result = await sendMutation.mutateAsync({ ...scope, id, ...(local.text.trim() !== "" && files.length === 0
        ? { text: local.text } : {}), ...(files.length > 0 ? { files } : {}) });
      if (result.status !== "queued" && result.status !== "started") setAwaiting(null);
      refreshThread();
      refreshQueue();
    } catch {
      if (started) setAwaiting(null);
      setLocals((now) => now.map((l) => (l.id === id ? { ...l, failed: true } : l)));
      refreshQueue();
    } finally {
      setInFlight((now) => {
        const next = new Set(now);
        next.delete(id);
        return next;
      });
    }
  }, [locals, working, newestMessage, sendMutation, scope, refreshThread, refreshQueue]);

  const pickUpMutation = service.vorn.pickUp.useMutation();
  const pickUp = useCallback(async () => {
    if (pickUpMutation.isPending) return;
    if (!running) setAwaiting({ after: newestMessage?.id ?? null, until: Date.now() + kAwaitMs });
    try {
      const result = await pickUpMutation.mutateAsync(scopeInput);
      if (result.status !== "queued" && result.status !== "started") setAwaiting(null);
      refreshThread();
      refreshQueue();
    } catch {
      setAwaiting(null);
    }
  }, [pickUpMutation, running, newestMessage, scopeInput, refreshThread, refreshQueue]);

  const retry = useCallback(async (ids: string[]) => {
    if (!running) setAwaiting({ after: newestMessage?.id ?? null, until: Date.now() + kAwaitMs });
    try {
      await retryMutation.mutateAsync({ ...scope, ids });
      refreshThread();
    } catch {
      setAwaiting(null);
      setNotice(kNotices.retry);
    }
  }, [running, newestMessage, retryMutation, scope, refreshThread, setNotice]);

  const stop = useCallback(async (): Promise<QueuedMessage[]> => {
    setAwaiting(null);
    if (!scope.task) live.stop();
    setStopping(true);
    try {
      const { withdrawn } = await stopMutation.mutateAsync(scopeInput);
      return withdrawn;
    } catch {
      setNotice(kNotices.notStopped);
      return [];
    } finally {
      setStopping(false);
      refreshQueue();
    }
  }, [scope.task, live, stopMutation, scopeInput, setNotice, refreshQueue]);

  const editQueued = useCallback(async (id: string): Promise<QueuedMessage | null> => {
    try {
      const { withdrawn } = await unqueueMutation.mutateAsync({ id, ...(scope.vorn ? { vorn: scope.vorn } : {}) });
      if (withdrawn === null) setNotice(kNotices.alreadyRead);
      return withdrawn;
    } catch {
      console.warn("vorn: a queued message wasn't taken back");
      setNotice(kNotices.notTakenBack);
      return null;
    } finally {
      refreshQueue();
    }
  }, [unqueueMutation, scope.vorn, setNotice, refreshQueue]);

  const onSeen = useCallback((upTo: Date) => {
    if (!mainChat) return;
    const held = utils.vorn.seenAt.getData()?.seenAt ?? null;
    if (held !== null && held >= upTo) return;
    utils.vorn.seenAt.setData(undefined, { seenAt: upTo });
    seenMutation.mutate({ upTo }, { onSettled: () => { void utils.vorn.seenAt.invalidate(); } });
  }, [mainChat, utils, seenMutation]);

  const olderPage = useCallback(() => {
    if (list.phase !== "open" || list.cursor === null || olderLoading) return;
    const from = list.from;
    setOlderLoading(true);
    setOlderFailed(false);
    utils.vorn.thread.fetch({ ...scope, limit: kFirstLimit, cursor: list.cursor }, { staleTime: 0 }).then((answer) => {
      setList((now) => takeOlder(now, readPage(answer), from));
    }, () => setOlderFailed(true)).finally(() => setOlderLoading(false));
  }, [list, olderLoading, utils, scope]);

  const said = live.turn.kind === "idle" ? [] : live.turn.said;
  const rows = useMemo(() => conversationRows(thread, said, locals), [thread, said, locals]);
  const queued = queue.data?.queued ?? [];
  const steps = useMemo(() => {
    const seen = new Set<string>();
    const recorded: RecordedStep[] = [];
    for (const page of pagesInOrder(list)) {
      for (const step of page.steps) {
        if (seen.has(step.id)) continue;
        seen.add(step.id);
        recorded.push({ id: step.id, text: step.text, past: step.past, pose: step.pose, skill: step.skill, note: step.note,
          turn: step.turn, at: new Date(step.recordedAt) });
      }
    }
    // The running turn's steps not recorded yet.
    if (live.turn.kind === "running") {
      const { heardAt, id } = live.turn;
      const known = new Set(recorded.map((r) => r.text));
      live.turn.steps.forEach((step, at) => {
        if (!known.has(step.text)) recorded.push({ id: `${id}-${at}`, text: step.text, past: step.past, pose: step.pose,
          turn: id, at: new Date(heardAt + step.at) });
      });
    }
    return recorded;
  }, [list, live.turn]);
  const groups = useMemo(() => workGroups(rows.map((r) => r.message), steps, live.turn.kind === "running", turnAsks),
    [rows, steps, live.turn, turnAsks]);
  const { moments, resolutions } = useMemo(() => {
    const seen = new Set<string>();
    const gathered: Moment[] = [];
    const merged: Record<string, unknown> = {};
    for (const page of pagesInOrder(list)) {
      for (const moment of page.moments) {
        if (seen.has(moment.id)) continue;
        seen.add(moment.id);
        gathered.push(moment);
      }
      Object.assign(merged, page.resolutions);
    }
    return { moments: gathered, resolutions: merged };
  }, [list]);
  // Each resolution is also the cached state of its ask.
  useEffect(() => {
    for (const [id, resolution] of Object.entries(resolutions)) {
      const r = (resolution ?? {}) as Record<string, unknown>;
      utils.vorn.ask.setData({ id }, { ...r, input: r.input ?? null, result: r.result ?? null, error: r.error ?? null });
    }
  }, [resolutions, utils]);
  const foreground = useForeground();
  const [since, setSince] = useState(() => new Date());
  useEffect(() => { if (foreground) setSince(new Date()); }, [foreground]);
  const items: Item[] = useMemo(() => displayItems({ rows, turn: live.turn, working, queued, inFlight,
    newLine: newLine ?? null, now: new Date(), groups, moments, resolutions, mainChatSince: mainChat ? since : null }),
  [rows, live.turn, working, queued, inFlight, newLine, groups, moments, resolutions, mainChat, since]);
  const unseenCount = mainChat ? thread.filter((m) => m.direction === "outbound" && (mark === null || m.recordedAt > mark)).length : 0;

  return {
    items,
    rows,
    loading: list.phase === "opening" && head.isLoading,
    failed: head.isError && rows.length === 0,
    // An empty first page leaves the list opening (there is no message to read since), yet it is an answer.
    empty: rows.length === 0 && (list.phase === "open"
      || (head.isSuccess && !head.isPlaceholderData && head.data.messages.length === 0)),
    reload: () => { void head.refetch(); },
    olderPage,
    olderLoading,
    olderFailed,
    working,
    doing: live.turn.kind === "running" ? live.turn.steps.at(-1)?.text ?? null : null,
    turn: live.turn,
    live: live.live,
    presences: live.presences,
    /** A frame to the watch stream (a presence's `shut` or `leave`); false when it is not open. */
    sendFrame: live.send,
    send,
    resend,
    pickUp,
    retry,
    stop,
    stopping,
    editQueued,
    unseen: { seenAt: mark, count: unseenCount, onSeen },
    notice,
    phase: list.phase,
  };
}
