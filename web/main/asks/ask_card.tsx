// An ask as a card: the compact card of the stack and the full card of the
// sheet, for questions, actions and computer asks.
import { useState, type ReactNode } from "react";
import { Check } from "lucide-react";
import { Button, Figure, kBrand, TextInput } from "../../kit";
import { VaultApproval } from "../vault/approval";
import { ComputerLiveScreen, type FullView } from "../devices/screen";
import type { Answer } from "./answers";
import { AskForm } from "./form_fields";
import { HoldButton } from "./hold_button";
import { cardLayout } from "./layout";
import { askDescription, askTitle, headPlace, type ActionRow, type AskRecord } from "./records";
import { settlementLine, type Heard } from "./settlement";

export const kSkipTitle = "Say no to this, and tell Vorn";
const kComputerDefaults = { skip: "Another way", secondary: "Didn't get it", primary: "I approved it" };

function when(at: Date | null, now: Date): string {
  if (!at) return "just now";
  const minutes = Math.floor((now.getTime() - at.getTime()) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  return `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}

function Rows({ rows }: { rows: ActionRow[] }) {
  return (
    <dl className="m-0 flex flex-col gap-[6px]">
      {rows.map((row, at) => {
        switch (row.kind) {
          case "record": return <div key={at} className="flex justify-between gap-[8px]"><dt className="text-label">{row.title}</dt>
            <dd className="m-0 caption tone-text-quiet">{row.trailing ?? row.detail ?? ""}</dd></div>;
          case "change": return <div key={at} className="flex justify-between gap-[8px]"><dt className="caption tone-text-quiet">{row.label}</dt>
            <dd className="m-0 text-label"><s>{row.from}</s> → {row.to}</dd></div>;
          case "value": return <div key={at} className="flex justify-between gap-[8px]"><dt className="caption tone-text-quiet">{row.label}</dt>
            <dd className="m-0 text-label">{row.value}</dd></div>;
          case "text": return <div key={at} className="flex flex-col"><dt className="caption tone-text-quiet">{row.label}</dt>
            <dd className="m-0 text-label whitespace-pre-wrap">{row.text}</dd></div>;
          case "quote": return <div key={at} className="flex flex-col"><dt className="caption tone-text-quiet">{row.label}</dt>
            <dd className="m-0"><blockquote className="m-0 border-l-2 pl-[10px] text-label whitespace-pre-wrap">{row.text}</blockquote></dd></div>;
          default: return null;
        }
      })}
    </dl>
  );
}

function Head({ record, size, place, now, colour }: { record: AskRecord; size: number; place?: string | null; now: Date; colour: string }) {
  const where = headPlace(record);
  return (
    <div className="flex items-center gap-[10px]">
      <Figure size={size} pose="raise" colour={colour} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="caption font-medium flex items-center gap-[6px]">
          <span aria-hidden="true" className="h-[8px] w-[8px] rounded-full" style={{ background: colour }} />Vorn needs you</span>
        <span className="caption tone-text-quiet truncate">{where}, {when(record.at, now)}</span>
      </span>
      {place ? <span className="caption tone-text-quiet">{place}</span> : null}
    </div>
  );
}

/** The buttons of a compact card. */
function CardButtons({ record, onAnswer, onOpen }: { record: AskRecord; onAnswer: (a: Answer) => void; onOpen: () => void }) {
  const skip = <Button size="sm" tone="secondary" label="Skip" title={kSkipTitle} onClick={() => onAnswer({ kind: "no" })} />;
  if (cardLayout(record) === "cover") {
    return <div className="flex gap-[8px]">
      {record.kind === "computer" ? <Button size="sm" tone="secondary" label="Skip" title={kSkipTitle}
        onClick={() => onAnswer({ kind: "computer", action: "decline" })} /> : skip}
      <Button size="sm" label="Open" onClick={onOpen} />
    </div>;
  }
  if (record.kind === "computer") {
    const labels = { ...kComputerDefaults, ...record.ask.buttons };
    return (
      <div className="flex flex-col gap-[8px]">
        {record.ask.code ? <p aria-label="Code" className="m-0 text-title font-mono">{record.ask.code}</p> : null}
        <div className="flex flex-wrap gap-[8px]">
          <Button size="sm" tone="secondary" label={labels.skip} onClick={() => onAnswer({ kind: "computer", action: "press", button: "skip", label: labels.skip })} />
          <Button size="sm" tone="secondary" label={labels.secondary} onClick={() => onAnswer({ kind: "computer", action: "press", button: "secondary", label: labels.secondary })} />
          <Button size="sm" label={labels.primary} icon={<Check size={16} aria-hidden="true" />}
            onClick={() => onAnswer({ kind: "computer", action: "press", button: "primary", label: labels.primary })} />
        </div>
      </div>
    );
  }
  const ask = record.ask;
  if (ask.kind === "options") {
    return <div className="flex flex-wrap gap-[8px]">
      {ask.options.map((o) => <Button key={o.value} size="sm" tone="secondary" label={o.detail ? `${o.label} · ${o.detail}` : o.label}
        onClick={() => onAnswer({ kind: "chose", values: [o.value], labels: [o.label] })} />)}
      <Button size="sm" tone="secondary" label="Something else" onClick={onOpen} />{skip}
    </div>;
  }
  if (ask.kind === "buttons") {
    return <div className="flex flex-wrap gap-[8px]">
      {ask.buttons.map((b) => <Button key={b.value} size="sm" tone={b.value === "no" ? "secondary" : "primary"} label={b.label}
        onClick={() => onAnswer(b.value === "no" ? { kind: "no" } : { kind: "chose", values: [b.value], labels: [b.label] })} />)}
    </div>;
  }
  if (ask.kind === "action") {
    return <div className="flex gap-[8px]">
      <Button size="sm" tone={ask.card.danger ? "danger" : "primary"} label={ask.card.button ?? "Do it"} onClick={() => onAnswer({ kind: "do" })} />
      {skip}
    </div>;
  }
  return <div className="flex gap-[8px]">{skip}<Button size="sm" label="Open" onClick={onOpen} /></div>;
}

/** The compact card of the stack. */
export function CompactCard({ record, place, onAnswer, onOpen, colour = kBrand }: { record: AskRecord; place: string | null;
  onAnswer: (a: Answer) => void; onOpen: () => void; colour?: string }) {
  const now = new Date();
  const description = askDescription(record);
  const rows = record.kind === "ask" && record.ask.kind === "action" && cardLayout(record) === "card" ? record.ask.card.rows : [];
  return (
    <article aria-label={askTitle(record)} className="panel bg-card shadow-float pad-16 flex flex-col gap-[10px] relative overflow-hidden"
      style={{ backgroundImage: `radial-gradient(circle at 0 0, ${colour}33, transparent 60%)` }}>
      <Head record={record} size={40} place={place} now={now} colour={colour} />
      <h3 className="m-0 text-label font-medium">{askTitle(record)}</h3>
      {description ? <p className="m-0 caption tone-text-quiet line-clamp-2">{description}</p> : null}
      {rows.length ? <Rows rows={rows} /> : null}
      <CardButtons record={record} onAnswer={onAnswer} onOpen={onOpen} />
    </article>
  );
}

/** The full card of the sheet; `left` is how the ask was settled elsewhere, when it was. */
export function SheetCard({ record, left, onAnswer }: { record: AskRecord; left: Heard | null; onAnswer: (a: Answer) => void }) {
  const now = new Date();
  const [secret, setSecret] = useState("");
  const [reply, setReply] = useState("");
  const [picked, setPicked] = useState<string[]>([]);
  // A take-over ask: the computer's screen over the whole window once taken over, then "Done, carry on".
  const [full, setFull] = useState<FullView>(null);
  const [taken, setTaken] = useState(false);
  const title = askTitle(record);
  const settled = left ? settlementLine(left) ?? "This doesn't need you any more" : null;
  let middle: ReactNode = null;
  let answers: ReactNode = null;
  if (record.kind === "computer") {
    const ask = record.ask;
    const labels = { ...kComputerDefaults, ...ask.buttons };
    middle = <>
      {ask.message ? <p className="m-0 text-label whitespace-pre-wrap">{ask.message}</p> : null}
      {ask.mode === "take_over" ? <ComputerLiveScreen computerId={ask.computerId ?? null} placement="ask"
        full={{ view: full, set: setFull }} /> : null}
      {ask.mode === "confirm" && ask.code ? <p aria-label={`Code ${ask.code}`} className="m-0 text-title font-mono">{ask.code}</p> : null}
    </>;
    answers = ask.mode === "form"
      ? <AskForm fields={ask.fields} button={ask.button ?? "Send"} onSend={(values) => onAnswer({ kind: "computer", action: "submit", values })} />
      : ask.mode === "confirm" ? <div className="flex flex-col gap-[8px]">
        <div className="flex gap-[8px]">
          <Button className="flex-1" tone="secondary" label={labels.skip} onClick={() => onAnswer({ kind: "computer", action: "press", button: "skip", label: labels.skip })} />
          <Button className="flex-1" tone="secondary" label={labels.secondary} onClick={() => onAnswer({ kind: "computer", action: "press", button: "secondary", label: labels.secondary })} />
        </div>
        <Button size="lg" label={labels.primary} icon={<Check size={18} aria-hidden="true" />}
          onClick={() => onAnswer({ kind: "computer", action: "press", button: "primary", label: labels.primary })} />
      </div>
        : taken ? <Button size="lg" label="Done, carry on" onClick={() => onAnswer({ kind: "computer", action: "done" })} />
          : <Button size="lg" label="Take over" onClick={() => { setTaken(true); setFull("take"); }} />;
  } else {
    const ask = record.ask;
    const description = askDescription(record);
    if (ask.kind === "action") {
      const card = ask.card;
      const needsSecret = card.secret !== undefined;
      middle = <>
        {description ? <p className="m-0 text-label whitespace-pre-wrap">{description}</p> : null}
        {card.link ? <p className="m-0 caption select-text"><span className="font-medium">{card.link.host}</span> {card.link.url}</p> : null}
        {card.vault ? <VaultApproval vault={card.vault} button={card.button ?? "Do it"} danger={card.danger} onAnswer={onAnswer} /> : null}
        {card.rows.length ? <Rows rows={card.rows} /> : null}
        {card.secret ? (
          <label className="flex flex-col gap-[6px]"><span className="caption tone-text-quiet">{card.secret.label}</span>
            <TextInput type="password" value={secret} onChange={(e) => setSecret(e.target.value)} autoComplete="off" />
            {card.secret.line ? <span className="caption tone-text-quiet">{card.secret.line}</span> : null}</label>
        ) : null}
      </>;
      const button = card.button ?? "Do it";
      const doIt = () => onAnswer(needsSecret ? { kind: "do", secret } : { kind: "do" });
      answers = card.vault ? null : card.hold
        ? <HoldButton label={button} danger={card.danger} disabled={needsSecret && secret === ""} onHeld={doIt} />
        : <Button size="lg" tone={card.danger ? "danger" : "primary"} label={button} disabled={needsSecret && secret === ""} onClick={doIt} />;
    } else if (ask.kind === "options") {
      middle = <>
        {description ? <p className="m-0 text-label whitespace-pre-wrap">{description}</p> : null}
        <div className="flex flex-col gap-[8px]">
          {ask.options.map((o) => {
            const on = picked.includes(o.value);
            return <button key={o.value} type="button" aria-pressed={ask.multiple ? on : undefined}
              className="control panel pad-12 text-left border-0 flex items-center gap-[8px]"
              onClick={() => ask.multiple ? setPicked((p) => on ? p.filter((v) => v !== o.value) : [...p, o.value])
                : onAnswer({ kind: "chose", values: [o.value], labels: [o.label] })}>
              {ask.multiple ? <span aria-hidden="true" className="w-[18px]">{on ? <Check size={16} /> : null}</span> : null}
              <span className="flex flex-col"><span className="text-label">{o.label}</span>{o.detail ? <span className="caption tone-text-quiet">{o.detail}</span> : null}</span>
            </button>;
          })}
        </div>
        <label className="flex flex-col gap-[6px]"><span className="caption tone-text-quiet">Something else? Say it here</span>
          <TextInput maxLength={4000} value={reply} onChange={(e) => setReply(e.target.value)}
            onKeyDown={(e) => { if (e.key === "Enter" && reply.trim()) { e.preventDefault(); onAnswer({ kind: "reply", text: reply.trim() }); } }} /></label>
      </>;
      answers = reply.trim() ? <Button size="lg" label="Send" onClick={() => onAnswer({ kind: "reply", text: reply.trim() })} />
        : ask.multiple ? <Button size="lg" label="Send" disabled={picked.length === 0}
          onClick={() => onAnswer({ kind: "chose", values: picked, labels: ask.options.filter((o) => picked.includes(o.value)).map((o) => o.label) })} /> : null;
    } else if (ask.kind === "buttons") {
      middle = description ? <p className="m-0 text-label whitespace-pre-wrap">{description}</p> : null;
      answers = <div className="flex gap-[8px]">{ask.buttons.map((b) => <Button key={b.value} className="flex-1" size="lg"
        tone={b.value === "no" ? "secondary" : "primary"} label={b.label}
        onClick={() => onAnswer(b.value === "no" ? { kind: "no" } : { kind: "chose", values: [b.value], labels: [b.label] })} />)}</div>;
    } else {
      middle = description ? <p className="m-0 text-label whitespace-pre-wrap">{description}</p> : null;
      answers = <AskForm fields={ask.fields} onSend={(values) => onAnswer(ask.fields.length === 1 && ask.fields[0]!.name === "reply"
        ? { kind: "reply", text: String(values.reply ?? "") } : { kind: "fields", values })} />;
    }
  }
  const skip = record.kind === "computer" ? { kind: "computer" as const, action: "decline" as const } : { kind: "no" as const };
  return (
    <div className="flex flex-col gap-[14px]">
      <div className="flex items-start gap-[8px]">
        <div className="flex-1"><Head record={record} size={48} now={now} colour={kBrand} /></div>
        {settled ? null : <Button size="sm" tone="secondary" label="Skip" title={kSkipTitle} onClick={() => onAnswer(skip)} />}
      </div>
      <h2 className="m-0 text-title">{title}</h2>
      {middle}
      {settled ? <p role="status" className="m-0 text-label tone-text-quiet">{settled}</p> : answers}
    </div>
  );
}
