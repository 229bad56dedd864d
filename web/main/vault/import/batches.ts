// Sealing the chosen candidates and sending them: every item is sealed
// before the first request, in batches of 50, and the vault key is zeroed
// right after sealing.
import { wipe } from "../crypto";
import { newItem, type NewItemRecord } from "../items/operations";
import { importNames, type Candidate, type ItemLike } from "./candidates";

export const kBatch = 50;

export interface SealedBatch {
  items: NewItemRecord[];
  lines: number[];
}

/** The chosen candidates sealed under the names they are saved with, 50 to a batch. */
export async function sealBatches(args: { vault: string; vaultKey: Uint8Array<ArrayBuffer>; candidates: readonly Candidate[];
  items: readonly ItemLike[] }): Promise<SealedBatch[]> {
  try {
    const names = importNames(args.candidates, args.items);
    const batches: SealedBatch[] = [];
    for (let at = 0; at < args.candidates.length; at += 1) {
      const candidate = args.candidates[at]!;
      if (at % kBatch === 0) batches.push({ items: [], lines: [] });
      const batch = batches.at(-1)!;
      batch.items.push(await newItem({ vault: args.vault, vaultKey: args.vaultKey, kind: candidate.kind, name: names[at]!,
        site: candidate.place, values: candidate.values, face: candidate.face }));
      batch.lines.push(candidate.line);
    }
    return batches;
  } finally {
    wipe(args.vaultKey);
  }
}

export interface SendOutcome {
  /** The lines added, batch by batch. */
  added: number[];
  /** How many of those had a verification code. */
  codes: number;
  /** The problem text when a batch failed. */
  problem: string | null;
}

/**
 * Sends the batches one after another; a failure stops the rest. `send`
 * makes one request; `message` gives a failure's service message, or null.
 */
export async function sendBatches(batches: readonly SealedBatch[], candidates: readonly Candidate[],
  send: (items: NewItemRecord[]) => Promise<unknown>, message: (error: unknown) => string | null,
  progress: (done: number) => void = () => {}): Promise<SendOutcome> {
  const total = batches.reduce((n, b) => n + b.items.length, 0);
  const byLine = new Map(candidates.map((c) => [c.line, c]));
  const outcome: SendOutcome = { added: [], codes: 0, problem: null };
  for (const batch of batches) {
    try {
      await send(batch.items);
    } catch (error) {
      const said = message(error);
      outcome.problem = outcome.added.length > 0
        ? `Added ${outcome.added.length} of ${total}. ${said ?? "The rest didn't go through. Try again."}`
        : said ?? "Couldn't add them. Try again.";
      return outcome;
    }
    outcome.added.push(...batch.lines);
    outcome.codes += batch.lines.filter((line) => byLine.get(line)?.hasCode).length;
    progress(outcome.added.length);
  }
  return outcome;
}
