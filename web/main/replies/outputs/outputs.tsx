// The structured outputs of replies: cards, links, tables, charts, files,
// tasks, the access and connection requests, and the plan request (the
// reply's own text).
import { useState, type ReactNode } from "react";
import { service } from "../../../bridge/service";
import { Button, Figure, identifierColour, kAskDot, kPalette, Placeholder } from "../../../kit";
import { ConnectionCard } from "../../apps/connection_card";
import type { OutputRecord } from "../../conversation/outputs";
import { FileList } from "../../files/file_list";
import { useNav } from "../../router";
import { Markdown, Reply } from "../reply";
import { safeHref } from "../markdown";
import { AccessCard } from "./access_card";
import { ChartView } from "./chart_view";
import { columnWidths, count, hostOf, tableCells } from "./words";

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const rec = (v: unknown): Record<string, unknown> => (v !== null && typeof v === "object" ? v as Record<string, unknown> : {});

function Frame({ title, meta, source, children, kind }: { title?: string; meta: string; source?: string; children: ReactNode; kind: string }) {
  return (
    <section data-output={kind} aria-label={title ?? undefined} className="panel pad-16 flex flex-col gap-[10px]">
      <header className="flex items-baseline justify-between gap-[12px]">
        {title ? <h3 className="m-0 text-label font-semibold">{title}</h3> : <span />}
        <span className="flex-none text-meta tone-text-quiet">{meta}</span>
      </header>
      {children}
      {source ? <p className="m-0 text-meta tone-text-quiet">{source}</p> : null}
    </section>
  );
}

function Cards({ output }: { output: OutputRecord }) {
  const cards = list(output.cards).map(rec);
  return (
    <Frame kind="cards" title={text(output.title)} meta={count(cards.length, "item")} source={text(output.source)}>
      <ul className="m-0 grid list-none gap-[8px] p-0" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(180px, 1fr))" }}>
        {cards.map((card, i) => (
          <li key={i} className="flex flex-col gap-[4px] rounded-[12px] bg-raised p-[12px]">
            {text(card.title) ? <span className="text-label font-semibold">{text(card.title)}</span> : null}
            <Markdown text={typeof card.content === "string" ? card.content : ""} small />
          </li>
        ))}
      </ul>
    </Frame>
  );
}

function Links({ output }: { output: OutputRecord }) {
  const links = list(output.links).map(rec);
  return (
    <Frame kind="links" title={text(output.title)} meta={count(links.length, "link")}>
      <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
        {links.map((link, i) => {
          const url = typeof link.url === "string" ? link.url : "";
          const href = /^https?:/i.test(url) ? safeHref(url) : null;
          const host = hostOf(url);
          const note = text(link.note);
          const body = (
            <>
              <span className="line-clamp-2 text-label font-medium">{text(link.title) ?? url}</span>
              <span className="truncate text-meta tone-text-quiet">{host || url}{note ? `. ${note}` : ""}</span>
            </>
          );
          return (
            <li key={i}>
              {href ? (
                <a href={href} target="_blank" rel="noopener noreferrer" className="control flex flex-col rounded-[10px] px-[8px] py-[6px]">{body}</a>
              ) : <div className="flex flex-col px-[8px] py-[6px]">{body}</div>}
            </li>
          );
        })}
      </ul>
    </Frame>
  );
}

function Table({ output }: { output: OutputRecord }) {
  const { head, body } = tableCells(list(output.columns), list(output.rows));
  const widths = columnWidths(head, body);
  return (
    <Frame kind="table" title={text(output.title)} meta={count(body.length, "row")} source={text(output.source)}>
      <div className="overflow-x-auto">
        <table className="border-collapse text-label" style={{ tableLayout: "fixed" }}>
          <colgroup>{widths.map((w, i) => <col key={i} style={{ width: w }} />)}</colgroup>
          <thead>
            <tr>{head.map((h, i) => <th key={i} scope="col" className="px-[8px] py-[6px] text-left font-semibold">{h}</th>)}</tr>
          </thead>
          <tbody>
            {body.map((row, r) => (
              <tr key={r} className="border-t border-foreground/10">
                {row.map((cell, c) => <td key={c} className="break-words px-[8px] py-[6px] align-top">{cell}</td>)}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Frame>
  );
}

function Files({ output }: { output: OutputRecord }) {
  const items = list(output.items);
  return (
    <Frame kind="files" title={text(output.title)} meta={count(items.length, "item")}>
      <FileList files={items} />
    </Frame>
  );
}

export const kTasksFailed = "Couldn't load these tasks.";

function Tasks({ output, vorn }: { output: OutputRecord; vorn?: string }) {
  const { go } = useNav();
  const ids = list(output.tasks).filter((t): t is string => typeof t === "string" && t !== "");
  const tasks = service.vorn.tasks.useQuery(vorn ? { vorn } : undefined, { refetchInterval: 10_000 });
  const title = text(output.title);
  if (tasks.isLoading) {
    return (
      <Frame kind="tasks" title={title} meta="">
        <div role="status" aria-label="Loading these tasks" className="flex flex-col gap-[8px]">
          {ids.slice(0, 3).map((id) => <Placeholder key={id} className="h-[40px] w-full" />)}
        </div>
      </Frame>
    );
  }
  if (tasks.isError && !tasks.data) {
    return (
      <div data-output="tasks" role="alert" className="panel pad-16 flex items-center gap-[10px]">
        <span className="flex-1 text-label">{kTasksFailed}</span>
        <Button size="sm" tone="secondary" label="Try again" onClick={() => void tasks.refetch()} />
      </div>
    );
  }
  const known = ids.flatMap((id) => {
    const found = tasks.data?.tasks.find((t) => t.id === id);
    return found ? [found] : [];
  });
  if (known.length === 0) return null;
  return (
    <Frame kind="tasks" title={title} meta={count(known.length, "task")}>
      <ul className="m-0 flex list-none flex-col gap-[2px] p-0">
        {known.map((task) => (
          <li key={task.id}>
            <button type="button" className="control flex w-full items-center gap-[10px] rounded-[10px] px-[8px] py-[6px] text-left"
              onClick={() => go({ name: "task", id: task.id, ...(vorn ? { vorn } : {}) })}>
              <Figure size={28} colour={identifierColour(task.id)} pose={task.state === "running" ? "type" : task.state === "needs_you" ? "raise" : "rest"} />
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-label font-medium">{task.title}</span>
                <span className="truncate text-meta tone-text-quiet">{task.line}</span>
              </span>
              {task.state === "needs_you" ? (
                <span role="img" aria-label="Needs you" className="h-[8px] w-[8px] flex-none rounded-full" style={{ background: kAskDot }} />
              ) : null}
            </button>
          </li>
        ))}
      </ul>
    </Frame>
  );
}

/** `text`: the message the output came with (a plan request shows it, as a reply without an output view does). */
export function OutputView({ output, vorn, text: said }: { output: OutputRecord; vorn?: string; text?: string }) {
  switch (output.kind) {
    case "cards": return <Cards output={output} />;
    case "links": return <Links output={output} />;
    case "table": return <Table output={output} />;
    case "chart": return <ChartView output={output} palette={kPalette} />;
    case "files": return <Files output={output} />;
    case "tasks": return <Tasks output={output} vorn={vorn} />;
    case "needsAccess": return <AccessCard output={output} />;
    case "needsConnection": return <ConnectionCard output={output} />;
    case "needsPlan": return said !== undefined && said.trim() !== "" ? <Reply text={said} vorn={vorn} /> : null;
    // Only the kinds above are kept as outputs (conversation/outputs.ts).
    default: return null;
  }
}
