// The asks of a conversation screen as it shows them: the stack above the
// composer (the lead line in its place while the conversation's end is out of
// view), the sheet while open, and the notice when an answer didn't go
// through.
import { useCallback, useEffect, useRef, useState } from "react";
import { identifierColour, kBrand } from "../../kit";
import { leadLine } from "./lead";
import { AskSheet } from "./sheet";
import { openingStep } from "./sheet_order";
import { AskStack } from "./stack";
import { useAsks, type AsksScope } from "./use_asks";

/** `opening`: the ask identifiers a route names, to open the sheet at. */
export function ConversationAsks({ scope, opening, endInView = true }: { scope: AsksScope; opening?: string; endInView?: boolean }) {
  const { asks, loaded, left, notice, send } = useAsks(scope);
  const [sheet, setSheet] = useState<{ at: string | null } | null>(null);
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
      {endInView ? <AskStack asks={asks} onAnswer={(record, a) => { void send(record, a); }} onOpen={(id) => setSheet({ at: id })} />
        : <LeadLine asks={asks} onOpen={() => setSheet({ at: null })} />}
      {sheet ? <AskSheet asks={asks} left={left} at={sheet.at} onAnswer={(record, a) => { void send(record, a); }} onClose={close} /> : null}
    </div>
  );
}

function LeadLine({ asks, onOpen }: { asks: Parameters<typeof leadLine>[0]; onOpen: () => void }) {
  const lead = leadLine(asks, (task) => (task ? identifierColour(task) : kBrand));
  if (!lead) return null;
  return (
    <button type="button" data-testid="lead-line" className="control chip flex items-center gap-[8px] self-start text-meta"
      onClick={onOpen}>
      <span aria-hidden="true" className="flex">
        {lead.colours.map((c, at) => <span key={c} className="h-[10px] w-[10px] rounded-full" style={{ background: c, marginLeft: at ? -3 : 0 }} />)}
      </span>
      <span className="font-medium">{lead.text}</span>
      <span className="truncate tone-text-quiet">{lead.title}</span>
    </button>
  );
}
