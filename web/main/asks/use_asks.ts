// The asks of a conversation screen: the pile read every 15 seconds and after
// each answer or heard change, the answers in flight hidden from it, the
// seen marks, and the notice when an answer didn't go through.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { service } from "../../bridge/service";
import { answerOutcome, answerValue, expectedResolution, failedOutcome, type Answer, type Resolution } from "./answers";
import { heardAsks, leftAsks } from "./heard_asks";
import { askTitle, pileAsks, type AskRecord } from "./records";
import { SeenMarks } from "./seen";

export const kPileEveryMs = 15_000;

export interface AsksScope {
  vorn?: string;
  task?: string;
}

function useWindowSeen(): boolean {
  const read = () => document.visibilityState === "visible" && document.hasFocus();
  const [seen, setSeen] = useState(read);
  useEffect(() => {
    const update = () => setSeen(read());
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    document.addEventListener("visibilitychange", update);
    return () => {
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
      document.removeEventListener("visibilitychange", update);
    };
  }, []);
  return seen;
}

export function useAsks(scope: AsksScope) {
  const utils = service.useUtils();
  const input = useMemo(() => ({ ...(scope.vorn ? { vorn: scope.vorn } : {}), ...(scope.task ? { thread: scope.task } : {}) }),
    [scope.vorn, scope.task]);
  const pileInput = Object.keys(input).length ? input : undefined;
  const pile = service.vorn.asks.pile.useQuery(pileInput, { refetchInterval: kPileEveryMs });
  const answer = service.vorn.asks.answer.useMutation();
  const seen = service.vorn.asks.seen.useMutation();
  const [answering, setAnswering] = useState<ReadonlySet<string>>(new Set());
  const [resolutions, setResolutions] = useState<Record<string, Resolution>>({});
  const [notice, setNotice] = useState<string | null>(null);
  const heard = useSyncExternalStore(heardAsks.subscribe, heardAsks.get);
  const left = useMemo(() => leftAsks(heard), [heard]);

  const asks: AskRecord[] = useMemo(() => pileAsks(pile.data?.asks ?? [], answering), [pile.data, answering]);

  // Heard changes: settled asks leave the cached pile at once; any change reads it again.
  const heardBefore = useRef(heard);
  useEffect(() => {
    if (heardBefore.current === heard) return;
    heardBefore.current = heard;
    if (left.size) {
      utils.vorn.asks.pile.setData(pileInput, (was) => was
        ? { asks: was.asks.filter((row) => !left.has(String((row as { id?: unknown }).id))) } : was);
    }
    void utils.vorn.asks.pile.invalidate(pileInput);
  }, [heard, left, utils, pileInput]);

  // Seen marks.
  const marks = useRef(new SeenMarks());
  const windowSeen = useWindowSeen();
  const shownIds = asks.map((a) => a.id).join(",");
  useEffect(() => {
    const ids = marks.current.take(asks.map((a) => a.id), windowSeen, windowSeen);
    if (ids.length === 0) return;
    seen.mutateAsync({ ids, ...(scope.vorn ? { vorn: scope.vorn } : {}) })
      .then(() => marks.current.settle(ids, true), () => marks.current.settle(ids, false));
  }, [shownIds, windowSeen, scope.vorn]);

  const send = useCallback(async (record: AskRecord, given: Answer) => {
    const title = askTitle(record);
    const expected = expectedResolution(given);
    setAnswering((was) => new Set([...was, record.id]));
    setResolutions((was) => ({ ...was, [record.id]: expected }));
    setNotice(null);
    let outcome;
    try {
      const reply = await answer.mutateAsync({ id: record.id, value: answerValue(given), surface: "web",
        ...(scope.vorn ? { vorn: scope.vorn } : {}) });
      outcome = answerOutcome(expected, reply, title);
    } catch {
      outcome = failedOutcome(title);
    }
    setResolutions((was) => {
      const next = { ...was };
      if (outcome.resolution) next[record.id] = outcome.resolution;
      else delete next[record.id];
      return next;
    });
    if (outcome.notice) setNotice(outcome.notice);
    await Promise.allSettled([utils.vorn.thread.invalidate(), utils.vorn.asks.pile.refetch(pileInput)]);
    setAnswering((was) => {
      const next = new Set(was);
      next.delete(record.id);
      return next;
    });
  }, [answer, scope.vorn, utils, pileInput]);

  return { asks, loaded: pile.data !== undefined, left, resolutions, notice, setNotice, send };
}
