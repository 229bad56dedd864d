// Call cards: the live call with its running length, caption and transcript,
// and an ended call with its summary and the transcript read on request.
import { useEffect, useState } from "react";
import { Phone } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, Figure, LoadFailedRow, PlaceholderLines } from "../../kit";
import { callDuration } from "./logic";

type Line = { by: "owner" | "vorn"; text: string };

const clock = (at: Date) => `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
const lineText = (line: Line) => `${line.by === "owner" ? "You" : "Vorn"}: ${line.text}`;

function useSecondsSince(start: number, on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [on]);
  return Math.max(0, (now - start) / 1000);
}

function Frame({ title, startedAt, seconds, children }: { title: string; startedAt: Date; seconds: number; children: React.ReactNode }) {
  return (
    <div className="panel pad-16 flex gap-[12px]">
      <Figure size={36} pose="call" />
      <div className="flex min-w-0 flex-1 flex-col gap-[6px]">
        <span className="font-medium text-label">{title}</span>
        <span className="text-meta tone-text-quiet">Picked up {clock(startedAt)}, {callDuration(seconds)}</span>
        {children}
      </div>
    </div>
  );
}

function Lines({ lines, caption }: { lines: Line[]; caption?: Line | null }) {
  if (lines.length === 0 && !caption) return <p className="m-0 text-label tone-text-quiet">Nothing said yet.</p>;
  return (
    <ul aria-label="Transcript" className="m-0 flex list-none flex-col gap-[2px] p-0 text-label">
      {lines.map((line, i) => <li key={i}>{lineText(line)}</li>)}
      {caption ? <li className="tone-text-quiet">{lineText(caption)}</li> : null}
    </ul>
  );
}

export function LiveCallCard({ startedAt, lines, caption, onHangUp }: {
  startedAt: Date; lines: Line[]; caption: Line | null; onHangUp: () => void;
}) {
  const [open, setOpen] = useState(false);
  const seconds = useSecondsSince(startedAt.getTime(), true);
  const last = caption ?? lines.at(-1) ?? null;
  return (
    <Frame title="On a call with you" startedAt={startedAt} seconds={seconds}>
      {open ? <Lines lines={lines} caption={caption} />
        : last ? <p className={`m-0 text-label ${caption ? "tone-text-quiet" : ""}`}>{lineText(last)}</p> : null}
      <div className="flex gap-[8px]">
        <Button size="sm" tone="danger" label="Hang up" icon={<Phone size={14} aria-hidden="true" />} onClick={onHangUp} />
        <Button size="sm" tone="secondary" label={open ? "Hide transcript" : "Transcript"} aria-expanded={open} onClick={() => setOpen(!open)} />
      </div>
    </Frame>
  );
}

export function EndedCallCard({ call, title, startedAt, seconds, summary }: {
  call: string; title: string; startedAt: Date; seconds: number; summary: string | null;
}) {
  const [open, setOpen] = useState(false);
  const lines = service.vorn.callLines.useQuery({ call }, { enabled: open, retry: false });
  return (
    <Frame title={title} startedAt={startedAt} seconds={seconds}>
      {summary ? <p className="m-0 text-label">{summary}</p> : null}
      {open ? (
        lines.isPending ? <PlaceholderLines lines={2} />
          : lines.isError ? <LoadFailedRow what="the transcript" onRetry={() => void lines.refetch()} />
            : <Lines lines={lines.data.lines.map((l) => ({ by: l.who === "person" ? "owner" : "vorn", text: l.text }))} />
      ) : null}
      <div className="flex gap-[8px]">
        <Button size="sm" tone="secondary" label={open ? "Hide transcript" : "Transcript"} aria-expanded={open} onClick={() => setOpen(!open)} />
      </div>
    </Frame>
  );
}
