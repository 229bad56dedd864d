// What the main Vorn knows: its notes, with where each came from, the ways of
// doing things that stopped working, and telling Vorn a note is wrong.
import { useState } from "react";
import { Star } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, ErrorLine, kAskDot, Placeholder, PullScroller, Section } from "../../kit";
import { askToConfirm } from "../confirm";
import { useNav, type Route } from "../router";
import { brokenWayWords, dayMon, kAboutWords, noteLine, notedLine, sortNotes, type Note } from "./knowledge";

const kSourceLabel = { owner: "You", vorn: "Vorn", app: "From your apps" } as const;

function OpenNote({ note, onWrong }: { note: Note; onWrong: () => Promise<void> }) {
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const now = new Date();
  const wrong = async () => {
    const yes = await askToConfirm({ title: "Tell Vorn this isn't right?", destructive: true, yes: "It's not right",
      body: "Vorn stops using it, and won't note it again unless you say it again." });
    if (!yes) return;
    setBusy(true);
    setFailed(false);
    try {
      await onWrong();
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <article aria-label="The note" className="panel pad-16 flex flex-col gap-[12px]">
      <span className="caption tone-text-quiet">{kAboutWords[note.about] ?? "A fact"}</span>
      <p className="m-0 text-label">{note.text}</p>
      {note.when ? <p className="m-0 caption"><span className="tone-text-quiet">Vorn brings it up when </span>{note.when}</p> : null}
      <Section title={note.grounds === "seen" ? "Where it came from, not something you said" : "Where it came from"}>
        <ul className="m-0 p-0 list-none flex flex-col gap-[8px]">
          {note.sources.map((s) => (
            <li key={s.id} className={`flex flex-col max-w-[80%] ${s.by === "owner" ? "self-end items-end" : "self-start"}`}>
              <span className="caption tone-text-quiet">{kSourceLabel[s.by] ?? "Vorn"}</span>
              <span className="panel pad-12 text-label">{s.text}</span>
              <span className="caption tone-text-quiet">{dayMon(s.at)}</span>
            </li>
          ))}
        </ul>
      </Section>
      <p className="m-0 caption tone-text-quiet">{notedLine(note, now)}</p>
      <div><Button size="sm" tone="danger" label="That's not right" busy={busy} onClick={() => { void wrong(); }} /></div>
      {failed ? <ErrorLine text="That didn't go through. Try again." /> : null}
    </article>
  );
}

export function KnowsScreen({ route }: { route: Route }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const notes = service.vorn.notes.useQuery(undefined);
  const noteWrong = service.vorn.noteWrong.useMutation();
  const open = route.name === "knows" ? route.note : undefined;
  const now = new Date();
  const list = sortNotes(notes.data?.notes ?? []);
  const broken = notes.data?.broken ?? [];
  const shown = open === undefined ? undefined : list.find((n) => n.name === open);

  let body;
  if (notes.isPending) {
    body = <div role="status" aria-label="Loading what Vorn knows" className="flex flex-col gap-[10px]">
      {[0, 1, 2].map((i) => <Placeholder key={i} className="h-[56px] w-full rounded-[16px]" />)}
    </div>;
  } else if (!notes.data) {
    body = <div role="alert" className="flex flex-col items-start gap-[8px]">
      <p className="m-0 text-label tone-text-quiet">Couldn't load what Vorn knows.</p>
      <Button size="sm" tone="secondary" label="Try again" onClick={() => { void notes.refetch(); }} />
    </div>;
  } else if (list.length === 0 && broken.length === 0) {
    body = <p className="m-0 text-label tone-text-quiet">Nothing yet. As you talk to Vorn, what's worth remembering shows here.</p>;
  } else {
    body = (
      <div className="flex gap-[20px]">
        <div className={`flex min-w-0 flex-1 flex-col gap-[20px] ${open !== undefined ? "max-[760px]:hidden" : ""}`}>
          <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
            {list.map((n) => (
              <li key={n.name}>
                <button type="button" aria-current={n.name === open ? "true" : undefined}
                  onClick={() => go({ name: "knows", note: n.name })}
                  className={`control w-full text-left panel pad-12 flex items-start gap-[8px] border-0 ${n.name === open ? "ring-2 ring-[rgb(var(--foreground)/0.3)]" : ""}`}>
                  <span className="flex min-w-0 flex-1 flex-col gap-[2px]">
                    <span className="text-label">{n.text}</span>
                    <span className="caption tone-text-quiet">{noteLine(n, now)}</span>
                  </span>
                  {n.always ? <Star size={14} role="img" aria-label="Vorn keeps this in mind in every conversation" fill={kAskDot} color={kAskDot} /> : null}
                </button>
              </li>
            ))}
          </ul>
          {broken.length ? (
            <Section title="Ways of doing things that stopped working">
              <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
                {broken.map((way) => {
                  const words = brokenWayWords(way);
                  return <li key={way.name} className="panel pad-12 flex flex-col gap-[2px]">
                    <span className="text-label">{words.title}</span><span className="caption tone-text-quiet">{words.line}</span>
                  </li>;
                })}
              </ul>
            </Section>
          ) : null}
        </div>
        {open !== undefined ? (
          <div className="flex w-full max-w-[360px] flex-col gap-[10px] max-[760px]:max-w-none">
            {shown ? <OpenNote key={shown.name} note={shown} onWrong={async () => {
              const answer = await noteWrong.mutateAsync({ name: shown.name });
              utils.vorn.notes.setData(undefined, answer);
              go({ name: "knows" });
            }} /> : (
              <div role="alert" className="panel pad-16 flex flex-col gap-[8px] items-start">
                <p className="m-0 text-label">That note isn't one Vorn holds any more.</p>
                <Button size="sm" tone="secondary" label="Back to what Vorn knows" onClick={() => go({ name: "knows" })} />
              </div>
            )}
          </div>
        ) : null}
      </div>
    );
  }
  return (
    <PullScroller refetch={[() => notes.refetch()]}>
      <section data-screen="knows" className="mx-auto flex w-full max-w-[900px] flex-col gap-[20px] px-[24px] pt-[56px] pb-[40px]">
        <header className="flex flex-col gap-[6px]">
          <h1 className="m-0 text-title">Knowledge</h1>
          <p className="m-0 text-label tone-text-quiet">What Vorn has picked up from your conversations, and where each thing came from. Open one to see it, or to tell Vorn it's wrong.</p>
        </header>
        {body}
      </section>
    </PullScroller>
  );
}
