// What Vorn watches for: its cues and the things it left running, opening a
// cue to see how it's going, and stopping either.
import { useState } from "react";
import { service } from "../../bridge/service";
import type { WatchesAnswer } from "../../bridge/service/procedures";
import { Button, ErrorLine, Placeholder, PullScroller, Section } from "../../kit";
import { askToConfirm } from "../confirm";
import { useNav, type Route } from "../router";
import { changeDraft, cueLine, cueSections, fixDraft, madeLine, runningWords, runWhen, type Cue, type Running } from "./knowledge";

function RunningRow({ item, busy, disabled, onStop }: { item: Running; busy: boolean; disabled: boolean; onStop: () => void }) {
  const words = runningWords(item, new Date());
  return (
    <li className="panel pad-12 flex items-center gap-[10px]">
      <span className="flex min-w-0 flex-1 flex-col gap-[2px]">
        <span className="text-label truncate">{item.label}</span>
        <span className="caption tone-text-quiet">{words.line}</span>
      </span>
      <Button size="sm" tone="secondary" label={words.button} aria-label={`${words.button} ${item.label}`} busy={busy}
        disabled={disabled} onClick={onStop} />
    </li>
  );
}

function OpenCue({ cue, onStop }: { cue: Cue; onStop: () => Promise<void> }) {
  const { go } = useNav();
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const now = new Date();
  const failing = cue.failing > 0;
  const stop = async () => {
    const yes = await askToConfirm({ title: "Stop watching for this?", destructive: true, yes: "Stop watching",
      body: "Vorn stops doing this when it happens. What it already did stays as it is." });
    if (!yes) return;
    setBusy(true);
    setFailed(false);
    try {
      await onStop();
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  const line = cueLine(cue, now);
  return (
    <article aria-label="The cue" className="panel pad-16 flex flex-col gap-[14px]">
      <Section title="Why, in Vorn's words"><p className="m-0 text-label">{cue.description}</p></Section>
      {failing ? (
        <div className="flex flex-col gap-[6px] items-start">
          <p className="m-0 caption tone-text-failed">{line.text}</p>
          <p className="m-0 caption tone-text-quiet">Vorn was told each time, and hasn't fixed it yet.</p>
          <Button size="sm" tone="secondary" label="Ask Vorn to fix it" onClick={() => go({ name: "chat", draft: fixDraft(cue) })} />
        </div>
      ) : null}
      <Section title="When this happens">
        <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
          {cue.events.map((e, at) => (
            <li key={`${e.event}-${at}`} className="flex flex-col gap-[2px]">
              {e.app ? (
                <button type="button" className="control text-left text-label border-0 bg-transparent p-0"
                  onClick={() => go({ name: "app", id: e.app!.id })}>{e.title} · {e.app.title}</button>
              ) : <span className="text-label">{e.title} <span className="tone-text-quiet">{e.from ?? "From an app that isn't here any more"}</span></span>}
              {e.filter ? <span className="caption tone-text-quiet">Only the ones that fit <code className="font-mono">{e.filter}</code></span> : null}
            </li>
          ))}
        </ul>
      </Section>
      {cue.runs.length ? (
        <Section title="How it's gone">
          <ul className="m-0 p-0 list-none flex flex-col gap-[2px]">
            {cue.runs.slice(0, 5).map((r, at) => (
              <li key={at} className="caption flex justify-between gap-[8px]"><span>{runWhen(r.at, now)}</span>
                <span className={r.worked ? "tone-text-quiet" : "tone-text-failed"}>{r.worked ? "Worked" : "Didn't work"}</span></li>
            ))}
          </ul>
        </Section>
      ) : null}
      <Section title="How Vorn does it" hint="It runs, one at a time"><code className="font-mono caption break-all">{cue.command}</code></Section>
      <p className="m-0 caption tone-text-quiet">{madeLine(cue)}</p>
      <div className="flex flex-wrap gap-[8px]">
        {!failing ? <Button size="sm" tone="secondary" label="Ask Vorn to change it" onClick={() => go({ name: "chat", draft: changeDraft(cue) })} /> : null}
        <Button size="sm" tone="danger" label="Stop watching" busy={busy} onClick={() => { void stop(); }} />
      </div>
      {failed ? <ErrorLine text="That didn't go through. Try again." /> : null}
    </article>
  );
}

export function WatchesScreen({ route }: { route: Route }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const watches = service.vorn.watches.useQuery(undefined);
  const watchStop = service.vorn.watchStop.useMutation();
  const runningStop = service.vorn.watchRunningStop.useMutation();
  const [stopping, setStopping] = useState<string | null>(null);
  const [stopFailed, setStopFailed] = useState(false);
  const open = route.name === "watches" ? route.watch : undefined;
  const take = (answer: WatchesAnswer) => utils.vorn.watches.setData(undefined, answer);
  const cues = watches.data?.watches ?? [];
  const running = watches.data?.running ?? [];
  const shown = open === undefined ? undefined : cues.find((c) => c.id === open);
  const now = new Date();

  const stopRunning = async (item: Running) => {
    if (stopping !== null) return;
    const call = item.kind === "call";
    const yes = await askToConfirm(call
      ? { title: "End this call?", body: "Vorn hangs up now. What it already did stays as it is.", yes: "End the call", destructive: true }
      : { title: "Stop this?", body: "Vorn stops it now, and it won't run again. What it already did stays as it is.", yes: "Stop it", destructive: true });
    if (!yes) return;
    setStopping(item.origin);
    setStopFailed(false);
    try {
      take(await runningStop.mutateAsync({ origin: item.origin }));
    } catch {
      setStopFailed(true);
    } finally {
      setStopping(null);
    }
  };

  let body;
  if (watches.isPending) {
    body = <div role="status" aria-label="Loading what Vorn watches for" className="flex flex-col gap-[10px]">
      {[0, 1, 2].map((i) => <Placeholder key={i} className="h-[56px] w-full rounded-[16px]" />)}
    </div>;
  } else if (!watches.data) {
    body = <div role="alert" className="flex flex-col items-start gap-[8px]">
      <p className="m-0 text-label tone-text-quiet">Couldn't load what Vorn watches for.</p>
      <Button size="sm" tone="secondary" label="Try again" onClick={() => { void watches.refetch(); }} />
    </div>;
  } else if (cues.length === 0 && running.length === 0) {
    body = <p className="m-0 text-label tone-text-quiet">Nothing yet. Ask Vorn to do something whenever something happens in one of your apps or on one of your devices, and it shows here.</p>;
  } else {
    body = (
      <div className="flex gap-[20px]">
        <div className={`flex min-w-0 flex-1 flex-col gap-[20px] ${open !== undefined ? "max-[760px]:hidden" : ""}`}>
          {cueSections(cues, running).map((section) => (
            <Section key={section.title} title={section.title} hint={section.hint}>
              <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
                {"cues" in section ? section.cues.map((c) => {
                  const line = cueLine(c, now);
                  return (
                    <li key={c.id}>
                      <button type="button" aria-current={c.id === open ? "true" : undefined} onClick={() => go({ name: "watches", watch: c.id })}
                        className="control w-full text-left panel pad-12 flex flex-col gap-[2px] border-0">
                        <span className="text-label">{c.description}</span>
                        <span className={`caption ${line.failed ? "tone-text-failed" : "tone-text-quiet"}`}>{line.text}</span>
                      </button>
                    </li>
                  );
                }) : section.running.map((r) => (
                  <RunningRow key={r.origin} item={r} busy={stopping === r.origin} disabled={stopping !== null}
                    onStop={() => { void stopRunning(r); }} />
                ))}
              </ul>
            </Section>
          ))}
          {stopFailed ? <ErrorLine text="That didn't go through. Try again." /> : null}
        </div>
        {open !== undefined ? (
          <div className="flex w-full max-w-[380px] flex-col max-[760px]:max-w-none">
            {shown ? <OpenCue key={shown.id} cue={shown} onStop={async () => {
              take(await watchStop.mutateAsync({ id: shown.id }));
              go({ name: "watches" });
            }} /> : (
              <div role="alert" className="panel pad-16 flex flex-col gap-[8px] items-start">
                <p className="m-0 text-label">Vorn isn't watching for that any more.</p>
                <Button size="sm" tone="secondary" label="Back to what Vorn watches for" onClick={() => go({ name: "watches" })} />
              </div>
            )}
          </div>
        ) : null}
      </div>
    );
  }
  return (
    <PullScroller refetch={[() => watches.refetch()]}>
      <section data-screen="watches" className="mx-auto flex w-full max-w-[900px] flex-col gap-[20px] px-[24px] pt-[56px] pb-[40px]">
        <header className="flex flex-col gap-[6px]">
          <h1 className="m-0 text-title">Cues</h1>
          <p className="m-0 text-label tone-text-quiet">Things Vorn does by itself when something happens in one of your apps or on one of your devices. Open one to see how it's going, or to stop it.</p>
        </header>
        {body}
      </section>
    </PullScroller>
  );
}
