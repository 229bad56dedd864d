// The watch stream in its senses-only form: while the page is visible it
// says which presences Vorn has now (the sidebar marks tasks by them).
import { useEffect, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { WatchConnection, type SocketLike } from "./connection";
import { PresenceBoard, type HeardPresence } from "./presences";

function useVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");
  useEffect(() => {
    const changed = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  return visible;
}

export function useSensesStream(vorn: string | undefined): HeardPresence[] {
  const visible = useVisible();
  const watch = service.vorn.watch.useMutation();
  const address = useRef(watch.mutateAsync);
  address.current = watch.mutateAsync;
  const board = useRef(new PresenceBoard());
  const [presences, setPresences] = useState<HeardPresence[]>([]);

  useEffect(() => {
    if (!visible) return undefined;
    const stream = "senses";
    const opened = new WatchConnection({
      address: () => address.current(vorn ? { vorn } : undefined),
      socket: (url, protocols) => new WebSocket(url, protocols) as unknown as SocketLike,
      first: { type: "senses" },
      onFrame: (frame) => {
        if (frame.type !== "senses") return;
        board.current.report(stream, frame.senses, Date.now());
        setPresences(board.current.shown(Date.now()));
      },
      onLive: (on) => {
        if (on) return;
        board.current.closed(stream);
        setPresences([]);
      },
    });
    opened.start();
    return () => {
      opened.stop();
      board.current.closed(stream);
      setPresences([]);
    };
  }, [visible, vorn]);

  // Timed presences leave when they end.
  useEffect(() => {
    if (!board.current.timed()) return undefined;
    const timer = setInterval(() => setPresences(board.current.shown(Date.now())), 1_000);
    return () => clearInterval(timer);
  }, [presences]);

  return presences;
}
