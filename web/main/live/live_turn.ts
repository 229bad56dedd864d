// The live turn of one conversation: the watch stream while the window is
// in the foreground, the running poll otherwise (never both), the reducer
// as the only writer of the turn state, and the presences heard.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { heardAsks } from "../asks/heard_asks";
import { WatchConnection, type SocketLike } from "./connection";
import { freshSnapshot, pollEvery } from "./polling";
import { PresenceBoard, streamId, type HeardPresence } from "./presences";
import { kIdle, reduceTurn, type TurnInput, type TurnState } from "./reducer";
import type { PageFrame, ServiceFrame, TurnEvent } from "./schema";

export interface Scope {
  vorn?: string;
  task?: string;
}

export interface LiveTurnOptions {
  scope: Scope;
  shown: boolean;
  threadIds: ReadonlySet<string>;
  newest: number | null;
  newestIsPerson: boolean;
  device?: string;
  onBegan?: (turn: TurnState) => void;
  onEnded?: (turn: TurnState) => void;
  onEvent?: (event: TurnEvent, after: TurnState) => void;
  onSnapshot?: (before: TurnState, snapshot: TurnInput) => void;
}

export interface LiveTurn {
  turn: TurnState;
  live: boolean;
  stop: () => boolean;
  presences: HeardPresence[];
  send: (frame: PageFrame) => boolean;
}

/** Visible and focused. */
export function useForeground(): boolean {
  const read = () => typeof document !== "undefined" && document.visibilityState === "visible" && document.hasFocus();
  const [foreground, setForeground] = useState(read);
  useEffect(() => {
    const update = () => setForeground(read());
    document.addEventListener("visibilitychange", update);
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    return () => {
      document.removeEventListener("visibilitychange", update);
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
    };
  }, []);
  return foreground;
}

export function useLiveTurn(options: LiveTurnOptions): LiveTurn {
  const { scope, shown } = options;
  const foreground = useForeground();
  const utils = service.useUtils();
  const watch = service.vorn.watch.useMutation();
  const [turn, setTurn] = useState<TurnState>(kIdle);
  const held = useRef<TurnState>(kIdle);
  const [live, setLive] = useState(false);
  const downAt = useRef<number | null>(null);
  const connection = useRef<WatchConnection | null>(null);
  const board = useRef(new PresenceBoard());
  const [presences, setPresences] = useState<HeardPresence[]>([]);
  const latest = useRef(options);
  latest.current = options;
  const scopeKey = `${scope.vorn ?? ""}\u0000${scope.task ?? ""}`;

  const take = useCallback((input: TurnInput) => {
    const before = held.current;
    const after = reduceTurn(before, input, Date.now());
    if (after === before) return;
    held.current = after;
    setTurn(after);
    const { onBegan, onEnded, onEvent, onSnapshot } = latest.current;
    if (input.kind === "event") onEvent?.(input.event, after);
    if (input.kind === "snapshot") onSnapshot?.(before, input);
    const wasRunning = before.kind === "running" ? before.id : null;
    if (after.kind === "running" && after.id !== wasRunning) onBegan?.(after);
    if (wasRunning !== null && (after.kind !== "running" || after.id !== wasRunning)) onEnded?.(after);
  }, []);

  // A new task in the scope starts from idle.
  useEffect(() => {
    held.current = kIdle;
    setTurn(kIdle);
  }, [scope.task]);

  // The stream, only while shown and in the foreground.
  useEffect(() => {
    if (!shown || !foreground) return undefined;
    const stream = streamId(scope.task ?? null);
    const first: PageFrame = { type: "watch", after: 0, device: latest.current.device ?? "web", cards: true,
      ...(scope.task ? { task: scope.task } : {}), ...(scope.vorn ? { vorn: scope.vorn } : {}) };
    const onFrame = (frame: ServiceFrame) => {
      switch (frame.type) {
        case "hello": take({ kind: "hello", turn: frame.turn }); break;
        case "event":
          if (frame.event.type === "ask") {
            const { type: _type, turn: _turn, seq: _seq, ...ask } = frame.event;
            heardAsks.heard(ask);
          }
          take({ kind: "event", event: frame.event });
          break;
        case "ask": {
          const { type: _type, ...ask } = frame;
          heardAsks.heard(ask);
          break;
        }
        case "senses":
          board.current.report(stream, frame.senses, Date.now());
          setPresences(board.current.shown(Date.now()));
          break;
        default: break;
      }
    };
    const opened = new WatchConnection({
      address: () => watch.mutateAsync(scope.vorn ? { vorn: scope.vorn } : undefined),
      socket: (url, protocols) => {
        const socket = new WebSocket(url, protocols);
        socket.binaryType = "arraybuffer";
        return socket as unknown as SocketLike;
      },
      first,
      onFrame,
      onLive: (on) => {
        if (!on) {
          downAt.current = Date.now();
          board.current.closed(stream);
          setPresences(board.current.shown(Date.now()));
        }
        setLive(on);
      },
    });
    connection.current = opened;
    opened.start();
    return () => {
      opened.stop();
      if (connection.current === opened) connection.current = null;
      board.current.closed(stream);
      setPresences(board.current.shown(Date.now()));
      setLive(false);
      downAt.current = Date.now();
    };
    // The mutation object changes identity on every render; the scope decides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, foreground, scopeKey, take]);

  // The poll, only while the stream is not live.
  const [polledTurn, setPolledTurn] = useState(false);
  const every = pollEvery({ live, turnReported: polledTurn || turn.kind === "running",
    newestIsPerson: options.newestIsPerson, taskScope: scope.task !== undefined });
  useEffect(() => {
    if (every === null) return undefined;
    let gone = false;
    const timer = setTimeout(() => {
      const fetchedAt = Date.now();
      utils.vorn.running.fetch(scope.task || scope.vorn ? { ...scope } : undefined, { staleTime: 0 }).then((answer) => {
        if (gone || !freshSnapshot(fetchedAt, downAt.current) || connection.current?.live) return;
        setPolledTurn(answer.turn !== null);
        take({ kind: "snapshot", turn: answer.turn && { id: answer.turn.id, messageId: answer.turn.messageId,
          steps: answer.turn.steps } });
      }, () => { if (!gone) setPolledTurn((was) => was); });
    }, every);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [every, scopeKey, take, turn]);

  // The thread's changes end an ended turn whose messages it now holds.
  useEffect(() => {
    take({ kind: "thread", ids: options.threadIds, newest: options.newest });
  }, [options.threadIds, options.newest, take]);

  // Timed presences leave the shown list when they end.
  useEffect(() => {
    if (!board.current.timed()) return undefined;
    const timer = setInterval(() => setPresences(board.current.shown(Date.now())), 1_000);
    return () => clearInterval(timer);
  }, [presences]);

  const send = useCallback((frame: PageFrame) => connection.current?.send(frame) ?? false, []);
  return useMemo(() => ({ turn, live, presences, send, stop: () => send({ type: "stop" }) }), [turn, live, presences, send]);
}
