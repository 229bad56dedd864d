// The asks of a conversation screen as it shows them: the stack above the
// composer (while the conversation's end is out of view the screen's lead line
// takes its place), the sheet while open, and the notice when an answer didn't
// go through.
import { useCallback, useEffect, useRef, useState } from "react";
import { AskSheet } from "./sheet";
import { openingStep } from "./sheet_order";
import { AskStack } from "./stack";
import type { AskRecord } from "./records";
import { useAsks, type AsksScope } from "./use_asks";

/** `opening`: the ask identifiers a route names, to open the sheet at; `onAsks` hears the open asks and how to open the sheet;
 * while the conversation's end is out of view (`endInView` false) the stack gives way to the screen's lead line. */
export function ConversationAsks({ scope, opening, onAsks, endInView = true }: { scope: AsksScope; opening?: string;
  onAsks?: (asks: AskRecord[], openAt: (id: string | null) => void) => void; endInView?: boolean }) {
  const { asks, loaded, left, notice, send } = useAsks(scope);
  const [sheet, setSheet] = useState<{ at: string | null } | null>(null);
  useEffect(() => { onAsks?.(asks, (at) => setSheet({ at })); }, [asks, onAsks]);
  const close = useCallback(() => setSheet(null), []);
  const pending = useRef(opening);
  useEffect(() => { pending.current = opening; }, [opening]);
  useEffect(() => {
    const step = openingStep(pending.current, asks.map((a) => a.id), loaded);
    if (step.kind === "wait") return;
    pending.current = undefined;
    if (step.kind === "open") setSheet({ at: step.at });
  }, [asks, loaded, opening]);
  return (
    <div className="mx-auto flex w-full max-w-[560px] flex-col gap-[8px] pb-[8px]">
      {notice ? <p role="status" className="m-0 text-center caption tone-text-failed">{notice}</p> : null}
      {endInView ? <AskStack asks={asks} onAnswer={(record, a) => { void send(record, a); }} onOpen={(id) => setSheet({ at: id })} /> : null}
      {sheet ? <AskSheet asks={asks} left={left} at={sheet.at} onAnswer={(record, a) => { void send(record, a); }} onClose={close} /> : null}
    </div>
  );
}
