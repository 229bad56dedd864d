// The asks of a conversation screen as it shows them: the stack above the
// composer, the sheet while open, and the notice when an answer didn't go
// through.
import { useCallback, useState } from "react";
import { AskSheet } from "./sheet";
import { AskStack } from "./stack";
import { useAsks, type AsksScope } from "./use_asks";

export function ConversationAsks({ scope }: { scope: AsksScope }) {
  const { asks, left, notice, send } = useAsks(scope);
  const [sheet, setSheet] = useState<{ at: string | null } | null>(null);
  const close = useCallback(() => setSheet(null), []);
  return (
    <div className="flex flex-col gap-[8px] pb-[8px]">
      {notice ? <p role="status" className="m-0 text-center caption tone-text-failed">{notice}</p> : null}
      <AskStack asks={asks} onAnswer={(record, a) => { void send(record, a); }} onOpen={(id) => setSheet({ at: id })} />
      {sheet ? <AskSheet asks={asks} left={left} at={sheet.at} onAnswer={(record, a) => { void send(record, a); }} onClose={close} /> : null}
    </div>
  );
}
