// The use rule's steps: going back to asking, and letting this device answer
// (its keeper keeps the item's values) with the vault key zeroed on every path.
import { wipe, type VaultPage } from "../crypto";
import type { HolderLike, OpenResult } from "./access";
import { keeperEntry, openValues } from "./operations";

export const kGoneNow = "That isn't in your vault any more.";
export const kCantAnswer = "This device can't open your vault, so it can't answer for you.";
export const kCouldntOpenItem = "Your vault couldn't open this sign-in. Ask Vorn to try again.";

export type RuleInput = { item: string; rule: "ask" } | { item: string; rule: "dont-ask"; by: string };

/** The outcome: done, ended quietly (cancelled), or a problem text; a failure of `setRule` is thrown on. */
export type RuleOutcome = "done" | "cancelled" | { problem: string };

export async function askEveryTime(holder: HolderLike, vault: string, item: string, setRule: (rule: RuleInput) => Promise<unknown>): Promise<void> {
  await holder.keeper?.forget(vault, item);
  await setRule({ item, rule: "ask" });
}

/** "Don't ask again" on a device with a keeper: a fresh page, the item's values kept, then the rule. */
export async function stopAsking(args: { holder: HolderLike; mine: string | null; item: string; readPage: () => Promise<VaultPage>;
  open: (page: VaultPage) => Promise<OpenResult>; setRule: (rule: RuleInput) => Promise<unknown> }): Promise<RuleOutcome> {
  const keeper = args.holder.keeper;
  if (!keeper || !args.mine) return { problem: kCantAnswer };
  const page = await args.readPage();
  const fresh = page.items.find((i) => i.id === args.item);
  if (!fresh) return { problem: kGoneNow };
  const opened = await args.open(page);
  if ("problem" in opened) return opened.problem === "cancelled" ? "cancelled" : { problem: kCantAnswer };
  let values: Record<string, string> | null;
  try {
    values = await openValues(page.vault, opened.vaultKey, fresh);
  } finally {
    wipe(opened.vaultKey);
  }
  if (!values) return { problem: kCouldntOpenItem };
  const kept = await keeperEntry(fresh, values);
  try {
    await keeper.keep(page.vault, kept);
  } finally {
    wipe(kept.plain);
  }
  try {
    await args.setRule({ item: args.item, rule: "dont-ask", by: args.mine });
  } catch (failure) {
    await keeper.forget(page.vault, args.item).catch(() => {});
    throw failure;
  }
  return "done";
}
