// Bringing many items in: the import screen (a picked CSV file), the
// selection, the done screen, the from-another-app screen and the exchange
// (what another application sent). Exports are read and turned into
// candidates here; only sealed items leave the page.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowLeftRight, Check, Lock, Trash2 } from "lucide-react";
import { service } from "../../../bridge/service";
import { Button, ErrorLine, Section, SpinnerStatus, VaultPageFrame } from "../../../kit";
import { useNav } from "../../router";
import { didntOpenVault, placeOf, serviceMessage, type VaultAccess } from "../items/access";
import { ItemTile } from "../items/parts";
import { readAppExport } from "./app_export";
import { sealBatches, sendBatches } from "./batches";
import { toCandidatesInTurns, type Candidate } from "./candidates";
import {
  alreadyLine, exchangeCount, exchangeDoneLine, exchangeTicks, fileDoneLine, fileDoneTitle, firstTicks, foundTitle, kExchangeRows,
  kindTicked, pressKind, roomNote, roomOf, rowLine, skippedLine, stillInLine, tickAll, toAdd,
} from "./choosing";
import { kCsvMostChars, kTooBig, readCsvExportInTurns } from "./csv";

const kExporters: readonly { app: string; letter: string; where: string }[] = [
  { app: "Apple Passwords", letter: "P", where: "On a Mac: File, Export All Passwords" },
  { app: "Chrome", letter: "C", where: "Settings, Passwords, Export passwords" },
  { app: "1Password", letter: "1", where: "File, Export, then CSV" },
  { app: "Bitwarden", letter: "B", where: "Tools, Export vault, .csv" },
  { app: "LastPass", letter: "L", where: "Advanced options, Export" },
];

const textOfFailure = (failure: unknown, fallback: string) =>
  typeof failure === "string" && failure.trim() !== "" ? failure
    : failure instanceof Error && failure.message.trim() !== "" && !failure.message.includes("desktop shell") ? failure.message : fallback;

/** Adding the chosen candidates: open the vault, seal them all, send them 50 at a time. */
function useAdding(vault: VaultAccess) {
  const addItems = service.vorn.apps.vaultAddItems.useMutation();
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const running = useRef(false);
  const add = async (chosen: Candidate[]): Promise<{ added: number[]; codes: number; problem: string | null } | null> => {
    const page = vault.page;
    if (running.current || !page || chosen.length === 0) return null;
    running.current = true;
    setProgress({ done: 0, total: chosen.length });
    try {
      const opened = await vault.open(page);
      if ("problem" in opened) {
        return opened.problem === "cancelled" ? null : { added: [], codes: 0, problem: didntOpenVault(placeOf(vault.holder)) };
      }
      let batches;
      try {
        batches = await sealBatches({ vault: page.vault, vaultKey: opened.vaultKey, candidates: chosen, items: page.items });
      } catch {
        return { added: [], codes: 0, problem: "Couldn't add them. Try again." };
      }
      return await sendBatches(batches, chosen, (items) => addItems.mutateAsync({ items }), serviceMessage,
        (done) => setProgress({ done, total: chosen.length }));
    } finally {
      running.current = false;
      setProgress(null);
      vault.changed();
    }
  };
  return { add, progress };
}

function CandidateRow({ c, ticked, onTick, disabled }: { c: Candidate; ticked: boolean; onTick?: () => void; disabled?: boolean }) {
  const line = rowLine(c);
  return (
    <label className="row px-[12px] py-[8px] rounded-[14px]" style={{ opacity: c.duplicate && !ticked ? 0.55 : 1 }}>
      <input type="checkbox" checked={ticked} disabled={disabled} onChange={onTick} aria-label={c.name} />
      <ItemTile kind={c.kind} name={c.name} />
      <span className="flex-1 flex min-w-0 flex-col">
        <span className="text-label truncate">{c.name}{c.hasCode ? <span className="chip tone-quiet ml-[6px]">Code</span> : null}</span>
        {line ? <span className="caption tone-text-quiet truncate">{line}</span> : null}
      </span>
    </label>
  );
}

function AddFoot({ ticked, room, progress, error, onAdd, lock = false }: { ticked: number; room: number; progress: { done: number; total: number } | null;
  error: string | null; onAdd: () => void; lock?: boolean }) {
  const note = roomNote(room, ticked);
  return (
    <>
      <ErrorLine text={error} />
      <Button size="lg" icon={lock ? <Lock size={16} aria-hidden="true" /> : undefined} busy={progress !== null}
        label={progress ? `Adding ${progress.done} of ${progress.total}` : `Add ${ticked} to vault`}
        disabled={ticked === 0 || note !== null} onClick={onAdd} />
      {note ? <p className="m-0 caption tone-text-quiet">{note}</p> : null}
    </>
  );
}

/** The selection screen: tick what to add. */
export function SelectionScreen({ vault, candidates: given, source, ticks: handed, back, done }: {
  vault: VaultAccess; candidates: Candidate[]; source: string; ticks?: Set<number>; back: () => void;
  done: (added: Candidate[], codes: number) => void;
}) {
  const [candidates, setCandidates] = useState(given);
  const [ticks, setTicks] = useState<Set<number>>(() => handed ?? firstTicks(given));
  const [error, setError] = useState<string | null>(null);
  const { add, progress } = useAdding(vault);
  const place = placeOf(vault.holder);
  const inVault = candidates.filter((c) => c.duplicate === "vault");
  const others = candidates.filter((c) => c.duplicate !== "vault");
  const room = vault.page ? roomOf(vault.page) : 0;
  const start = async () => {
    setError(null);
    const chosen = others.filter((c) => ticks.has(c.line));
    const outcome = await add(chosen);
    if (!outcome) return;
    const added = new Set(outcome.added);
    if (outcome.problem === null) {
      done(chosen, outcome.codes);
      return;
    }
    setCandidates((list) => list.filter((c) => !added.has(c.line)));
    setTicks((t) => new Set([...t].filter((line) => !added.has(line))));
    setError(outcome.problem);
  };
  const toggle = (line: number) => setTicks((t) => {
    const next = new Set(t);
    if (!next.delete(line)) next.add(line);
    return next;
  });
  return (
    <div data-screen="vault-import-selection" className="h-full">
      <VaultPageFrame title={foundTitle(candidates)} line={`From ${source}, read ${place}. Untick any you don't want Vorn to have.`} back={back}
        foot={<AddFoot ticked={others.filter((c) => ticks.has(c.line)).length} room={room} progress={progress} error={error} onAdd={() => void start()} />}>
        <Section title={`To add, ${others.filter((c) => ticks.has(c.line)).length}`}>
          <div className="flex justify-end">
            <Button tone="float" size="sm" label={ticks.size > 0 ? "Untick all" : "Tick all"} onClick={() => setTicks(tickAll(others, ticks))} />
          </div>
          <div className="flex flex-col">
            {others.map((c) => <CandidateRow key={c.line} c={c} ticked={ticks.has(c.line)} onTick={() => toggle(c.line)} disabled={progress !== null} />)}
          </div>
        </Section>
        {inVault.length > 0 ? (
          <Section title={`Already in your vault, ${inVault.length}`} hint="Left as they are. Change one from its own page.">
            <div className="flex flex-col" style={{ opacity: 0.55 }}>
              {inVault.map((c) => <CandidateRow key={c.line} c={c} ticked={false} disabled />)}
            </div>
          </Section>
        ) : null}
      </VaultPageFrame>
    </div>
  );
}

/** After a file: what was added, and the file to delete. */
export function FileDoneScreen({ vault, added, codes, fileName }: { vault: VaultAccess; added: Candidate[]; codes: number; fileName: string | null }) {
  const { go } = useNav();
  const place = placeOf(vault.holder);
  const file = fileName ?? "the file";
  const remove = vault.holder.exportFile?.remove;
  const [removed, setRemoved] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const deleteIt = async () => {
    if (!remove || busy) return;
    setBusy(true);
    setError(null);
    try {
      const answer = await remove();
      if (answer === true) setRemoved(true);
      else setError("Couldn't delete it. Try again.");
    } catch (failure) {
      setError(textOfFailure(failure, "Couldn't delete it. Try again."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-screen="vault-import-done" className="h-full">
      <VaultPageFrame hero icon={<Check size={32} aria-hidden="true" />} title={fileDoneTitle(added)} line={fileDoneLine(place, codes)}
        foot={<Button size="lg" label="Done" onClick={() => go({ name: "vault" })} />}>
        <div className="panel pad-16 flex flex-col gap-[8px]">
          <div className="row">
            <Trash2 size={18} aria-hidden="true" className="tone-text-failed" />
            <span className="font-medium text-body">{removed ? (vault.holder.here === "Mac" ? `Moved ${file} to the Trash` : `Deleted ${file}`) : `Now delete ${file}`}</span>
          </div>
          <p className="m-0 caption tone-text-quiet">{removed ? "Delete any other copy, like the one in Downloads on the computer you exported it from."
            : remove ? "It has every password in plain text. Delete it here, and from Downloads on any other computer you exported it from."
              : "It has every password in plain text. Delete it from where you saved it, and from Downloads on the computer you exported it from."}</p>
          {remove && !removed ? <Button tone="remove" label={`Delete ${file}`} busy={busy} onClick={() => void deleteIt()} /> : null}
          <ErrorLine text={error} />
        </div>
      </VaultPageFrame>
    </div>
  );
}

type FileStage =
  | { at: "choose" }
  | { at: "select"; candidates: Candidate[]; name: string | null }
  | { at: "done"; added: Candidate[]; codes: number; name: string | null };

/** "Import a file": choose the export, then the selection and the done screen. */
export function ImportFileScreen({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const place = placeOf(vault.holder);
  const [stage, setStage] = useState<FileStage>({ at: "choose" });
  const [error, setError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const readText = async (text: string, name: string | null) => {
    const page = vault.page;
    if (!page) return;
    const read = await readCsvExportInTurns(text);
    if ("problem" in read) {
      setError(read.problem);
      return;
    }
    const made = await toCandidatesInTurns(read.read, page.items);
    if ("problem" in made) setError(made.problem);
    else setStage({ at: "select", candidates: made.candidates, name });
  };
  const choose = async () => {
    if (reading || !vault.page) return;
    setError(null);
    const pick = vault.holder.exportFile?.pick;
    if (!pick) {
      input.current?.click();
      return;
    }
    setReading(true);
    try {
      const picked = await pick();
      if (picked) await readText(picked.text, picked.name || null);
    } catch (failure) {
      setError(textOfFailure(failure, "Couldn't read that file. Try again."));
    } finally {
      setReading(false);
    }
  };
  const picked = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    if (file.size > kCsvMostChars) {
      setError(kTooBig);
      return;
    }
    setReading(true);
    try {
      await readText(await file.text(), file.name || null);
    } catch {
      setError("Couldn't read that file. Try again.");
    } finally {
      setReading(false);
      if (input.current) input.current.value = "";
    }
  };
  if (stage.at === "select") {
    return <SelectionScreen vault={vault} candidates={stage.candidates} source={stage.name ?? "the file"} back={() => setStage({ at: "choose" })}
      done={(added, codes) => setStage({ at: "done", added, codes, name: stage.name })} />;
  }
  if (stage.at === "done") return <FileDoneScreen vault={vault} added={stage.added} codes={stage.codes} fileName={stage.name} />;
  return (
    <div data-screen="vault-import" className="h-full">
      <VaultPageFrame title="Import a file" line={`Export your passwords from the app they're in, then choose the file. It's read ${place}, and only sealed items leave it.`}
        back={() => go({ name: "vault", view: "add" })}
        foot={<><ErrorLine text={error} /><Button size="lg" label="Choose file" busy={reading} disabled={!vault.page} onClick={() => void choose()} /></>}>
        <Section title="Where to find the export">
          <ul className="m-0 p-0 list-none flex flex-col gap-[6px]">
            {kExporters.map((e) => (
              <li key={e.app} className="row px-[12px] py-[6px]">
                <span aria-hidden="true" className="tile lg tone-text-quiet font-semibold">{e.letter}</span>
                <span className="flex-1 flex flex-col">
                  <span className="text-label">{e.app}</span>
                  <span className="caption tone-text-quiet">{e.where}</span>
                </span>
              </li>
            ))}
          </ul>
        </Section>
        <p className="m-0 caption tone-text-quiet">Verification codes come across where the export has them. Passkeys can't be put in a file: use From another app for those.</p>
        <input ref={input} type="file" accept=".csv,text/csv" hidden aria-hidden="true" tabIndex={-1}
          onChange={(e) => void picked(e.target.files?.[0])} />
      </VaultPageFrame>
    </div>
  );
}

/** "From another app": how another application sends its passwords here. */
export function FromAppScreen({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const back = () => go({ name: "vault", view: "add" });
  if (!vault.holder.exchange) {
    return (
      <div data-screen="vault-from-app" className="h-full">
        <VaultPageFrame title="From another app" hero icon={<ArrowLeftRight size={32} aria-hidden="true" />} back={back}
          line="Bring them in from another app on your phone or in Vorn for Mac. Passwords, Google and 1Password send them straight to Vorn there, with no file." />
      </div>
    );
  }
  return (
    <div data-screen="vault-from-app" className="h-full">
      <VaultPageFrame title="From another app" line="Passwords sends your passwords, codes, cards and passkeys straight to Vorn. No file is made." back={back}>
        <Section title="In Passwords">
          <p className="m-0 text-label">Open Passwords, then File, Export Data to Another App, and choose Vorn.</p>
        </Section>
        <p className="m-0 caption tone-text-quiet">Vorn opens with what came, so you can choose what to keep.</p>
      </VaultPageFrame>
    </div>
  );
}

type ExchangeStage =
  | { at: "taking" }
  | { at: "nothing"; problem: string }
  | { at: "came"; candidates: Candidate[]; skipped: number; app: string | null; error: string | null }
  | { at: "each"; candidates: Candidate[]; skipped: number; app: string | null }
  | { at: "added"; added: Candidate[]; app: string | null };

const kNothingCame = "Nothing came that the vault keeps: no sign-ins, cards or passkeys.";

function KindRow({ title, line, count, ticked, onPress, disabled }: { title: string; line: string; count: number; ticked: boolean;
  onPress: () => void; disabled: boolean }) {
  return (
    <label className="row px-[12px] py-[8px]">
      <input type="checkbox" checked={ticked} onChange={onPress} disabled={disabled} aria-label={title} />
      <span className="flex-1 flex flex-col">
        <span className="text-label">{title}</span>
        <span className="caption tone-text-quiet">{line}</span>
      </span>
      <span className="text-label tone-text-quiet" aria-hidden="true">{count}</span>
    </label>
  );
}

/** What another application sent: taken once the vault is open, then chosen by kind. */
export function ExchangeScreen({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const [stage, setStage] = useState<ExchangeStage>({ at: "taking" });
  const [ticks, setTicks] = useState<Set<number>>(new Set());
  const [codes, setCodes] = useState(true);
  const taken = useRef(false);
  const { add, progress } = useAdding(vault);
  const exchange = vault.holder.exchange;
  const ready = vault.state === "open" && !!vault.page;
  useEffect(() => {
    if (!exchange || !ready || taken.current || !vault.page) return;
    taken.current = true;
    const items = vault.page.items;
    void (async () => {
      let text: unknown;
      try {
        text = await exchange.take();
      } catch (failure) {
        setStage({ at: "nothing", problem: textOfFailure(failure, "They didn't come across. Try again from Passwords.") });
        return;
      }
      const sent = typeof text === "string" ? text : typeof (text as { text?: unknown } | null)?.text === "string" ? (text as { text: string }).text : "";
      const read = readAppExport(sent);
      if ("problem" in read) {
        setStage({ at: "nothing", problem: read.problem });
        return;
      }
      const made = await toCandidatesInTurns(read.read, items);
      if ("problem" in made) {
        setStage({ at: "nothing", problem: kNothingCame });
        return;
      }
      setTicks(exchangeTicks(made.candidates));
      setStage({ at: "came", candidates: made.candidates, skipped: made.skipped, app: read.read.app, error: null });
    })();
  }, [exchange, ready, vault.page]);

  if (!exchange) return <FromAppScreen vault={vault} />;
  const done = <Button size="lg" label="Done" onClick={() => go({ name: "vault" })} />;
  if (!ready) {
    return (
      <div data-screen="vault-exchange" className="h-full">
        <VaultPageFrame hero title={vault.state === "none" ? "Set up your vault first" : `Open your vault ${placeOf(vault.holder)} first`}
          line="What Passwords sent waits here until then, while Vorn stays open."
          foot={<Button size="lg" label="Go to vault" onClick={() => go({ name: "vault" })} />} />
      </div>
    );
  }
  if (stage.at === "taking") {
    return <div data-screen="vault-exchange" className="h-full"><VaultPageFrame title="From another app"><SpinnerStatus label="Taking what came" /></VaultPageFrame></div>;
  }
  if (stage.at === "nothing") {
    return <div data-screen="vault-exchange" className="h-full"><VaultPageFrame hero title="Nothing came across" line={stage.problem} foot={done} /></div>;
  }
  if (stage.at === "added") {
    const appName = stage.app;
    return (
      <div data-screen="vault-exchange" className="h-full">
        <VaultPageFrame hero icon={<Check size={32} aria-hidden="true" />} title={`${stage.added.length} added to your vault`} line={exchangeDoneLine(stage.added)} foot={done}>
          <Section title={`Still in ${appName ?? "the other app"}`}>
            <p className="m-0 caption tone-text-quiet">{stillInLine(appName)}</p>
          </Section>
        </VaultPageFrame>
      </div>
    );
  }
  const { candidates, app } = stage;
  const chosen = toAdd(candidates, ticks, codes);
  const room = vault.page ? roomOf(vault.page) : 0;
  const start = async (list: Candidate[]) => {
    const outcome = await add(list);
    if (!outcome) return;
    if (outcome.problem === null) {
      setStage({ at: "added", added: list, app });
      return;
    }
    const added = new Set(outcome.added);
    const left = candidates.filter((c) => !added.has(c.line));
    setTicks((t) => new Set([...t].filter((line) => !added.has(line))));
    setStage({ at: "came", candidates: left, skipped: stage.skipped, app, error: outcome.problem });
  };
  if (stage.at === "each") {
    const kept = candidates.map((c) => toAdd([c], new Set([c.line]), codes)[0] ?? null).filter((c): c is Candidate => c !== null);
    return <SelectionScreen vault={vault} candidates={kept} source={app ?? "the other app"} ticks={new Set(ticks)}
      back={() => setStage({ at: "came", candidates, skipped: stage.skipped, app, error: null })}
      done={(added) => setStage({ at: "added", added, app })} />;
  }
  const rows: ReactNode[] = kExchangeRows.filter((r) => exchangeCount(candidates, r.kind) > 0).map((r) => (
    <KindRow key={r.kind} title={r.title} line={r.line} count={exchangeCount(candidates, r.kind)} disabled={progress !== null}
      ticked={kindTicked(candidates, ticks, r.kind, codes)}
      onPress={() => (r.kind === "codes" ? setCodes(!codes) : setTicks(pressKind(candidates, ticks, r.kind, codes)))} />
  ));
  const already = alreadyLine(candidates.filter((c) => c.duplicate === "vault").length);
  const skipped = skippedLine(stage.skipped);
  return (
    <div data-screen="vault-exchange" className="h-full">
      <VaultPageFrame title={`From ${app ?? "another app"}`}
        line={`${app ?? "The app"} sent these straight to Vorn. They're sealed on ${vault.holder.here === "Mac" ? "this Mac" : "this browser"} as they go in.`}
        foot={<AddFoot lock ticked={chosen.length} room={room} progress={progress} error={stage.error} onAdd={() => void start(chosen)} />}>
        <Section title="What came">
          <div className="flex flex-col">
            {rows}
            <button type="button" className="control row w-full text-left px-[12px] py-[8px] rounded-[14px] border-0 bg-transparent tone-text-plain"
              onClick={() => setStage({ at: "each", candidates, skipped: stage.skipped, app })}>
              <span className="flex-1 text-label">See each one</span>
            </button>
          </div>
        </Section>
        {already ? <p className="m-0 caption tone-text-quiet">{already}</p> : null}
        {skipped ? <p className="m-0 caption tone-text-quiet">{skipped}</p> : null}
      </VaultPageFrame>
    </div>
  );
}
