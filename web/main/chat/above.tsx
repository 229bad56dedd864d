// The line above the composer in a conversation: the ask lead while asks are
// open and the end of the conversation is out of view, and the running tasks
// ("Working" or "{n} working") with the list of them a click opens.
import { useState } from "react";
import type { TaskRecord } from "../../bridge/service";
import { Figure, identifierColour, kBrand, Spinner } from "../../kit";
import { askTitle, type AskRecord } from "../asks/records";
import { startedAgo } from "./logic";

const capital = (text: string) => text.slice(0, 1).toUpperCase() + text.slice(1);

export const askColour = (ask: AskRecord) => (ask.task ? identifierColour(ask.task) : kBrand);

/** The lead's words and colours: "Needs you" or "{n} need you" with the first title; the first two asks' distinct colours. */
export function leadOf(asks: readonly AskRecord[]): { text: string; colours: string[] } | null {
  if (asks.length === 0) return null;
  const first = asks[0]!;
  const colours = [...new Set(asks.slice(0, 2).map(askColour))];
  return { text: `${asks.length === 1 ? "Needs you" : `${asks.length} need you`}: ${askTitle(first)}`, colours };
}

export function AboveComposer({ asks, endInView, running, now, onOpenAsks, onOpenTask }: {
  asks: readonly AskRecord[];
  endInView: boolean;
  /** Running tasks, newest first. */
  running: readonly TaskRecord[];
  now: number;
  onOpenAsks: () => void;
  onOpenTask: (id: string) => void;
}) {
  const [list, setList] = useState(false);
  const lead = !endInView ? leadOf(asks) : null;
  if (!lead && running.length === 0) return null;
  const first = running[0];
  const words = running.length === 1 ? "Working" : `${running.length} working`;
  return (
    <div className="relative flex flex-col gap-[4px]">
      {list && !lead && running.length > 0 ? (
        <ul aria-label="Running tasks" className="panel shadow-float absolute bottom-[34px] left-0 z-20 m-0 flex w-[320px] list-none flex-col gap-[2px] p-[6px]">
          {running.map((task) => (
            <li key={task.id}>
              <button type="button" onClick={() => onOpenTask(task.id)}
                className="control flex w-full items-center gap-[8px] rounded-[10px] px-[8px] py-[6px] text-left hover:bg-raised/60">
                <Figure size={20} pose="type" colour={identifierColour(task.id)} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-label font-medium">{task.title}</span>
                  <span className="truncate text-meta tone-text-quiet">{capital(task.line)}</span>
                </span>
                <span className="flex-none text-meta tone-text-quiet">{startedAgo(now - task.startedAt.getTime())}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div data-testid="above" className="flex items-center gap-[8px] px-[6px] text-meta">
        {lead ? (
          <button type="button" onClick={onOpenAsks} className="control flex min-w-0 items-center gap-[6px] font-medium">
            <span aria-hidden="true" className="flex flex-none -space-x-[6px]">
              {lead.colours.map((colour) => <Figure key={colour} size={18} pose="raise" colour={colour} />)}
            </span>
            <span className="truncate">{lead.text}</span>
          </button>
        ) : null}
        {first ? (
          lead ? (
            <span className="flex flex-none items-center gap-[6px] tone-text-quiet">
              <Figure size={18} pose="type" colour={identifierColour(first.id)} />
              <Spinner size={12} />
              {words}
            </span>
          ) : (
            <button type="button" aria-expanded={list} onClick={() => setList(!list)}
              className="control flex min-w-0 flex-1 items-center gap-[8px] text-left">
              <Figure size={18} pose="type" colour={identifierColour(first.id)} />
              <span className="flex-none font-medium">{words}</span>
              <span className="min-w-0 truncate tone-text-quiet">
                {running.length === 1 ? capital(first.line) : `${first.title}: ${first.line}`}
              </span>
              <span className="flex-none tone-text-quiet">{startedAgo(now - first.startedAt.getTime())}</span>
            </button>
          )
        ) : null}
      </div>
    </div>
  );
}
