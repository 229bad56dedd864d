// The thread's pages: the head query from an opening point, older pages by
// cursor, and the stale answers recognised by the `from` they were asked for.
import type { Message } from "../live/schema";

export interface ThreadPage {
  messages: Message[];
  moments: { id: string; task: string; kind: string; title: string; at: string }[];
  resolutions: Record<string, unknown>;
  steps: { id: string; turn: string; text: string; past: string; pose: string; skill?: string; note?: string; recordedAt: string }[];
  nextCursor: string | null;
  cut?: boolean;
}

export type PageList =
  | { phase: "opening" }
  | { phase: "open"; from: string; head: ThreadPage; older: ThreadPage[]; cursor: string | null };

export const kOpening: PageList = { phase: "opening" };
export const kFirstLimit = 30;
export const kSinceLimit = 100;

/** The head query's input for the list as it is. */
export function headInput(list: PageList): { limit: number; since?: string } {
  return list.phase === "opening" ? { limit: kFirstLimit } : { since: list.from, limit: kSinceLimit };
}

/** A head page arrived for the input asked with `askedFrom` (null: the opening query). */
export function takeHead(list: PageList, page: ThreadPage, askedFrom: string | null): PageList {
  const current = list.phase === "open" ? list.from : null;
  if (askedFrom !== current) return list;
  if (list.phase === "open" && page.cut) return kOpening;
  const first = page.messages[0]?.id;
  if (first === undefined) return list;
  if (list.phase === "open" && first === list.from) return { ...list, head: page };
  return { phase: "open", from: first, head: page, older: [], cursor: page.nextCursor };
}

/** An older page arrived for the list opened at `askedFrom`. */
export function takeOlder(list: PageList, page: ThreadPage, askedFrom: string): PageList {
  if (list.phase !== "open" || list.from !== askedFrom) return list;
  return { ...list, older: [...list.older, page], cursor: page.nextCursor };
}

/** The pages from oldest to newest. */
export function pagesInOrder(list: PageList): ThreadPage[] {
  return list.phase === "open" ? [...list.older].reverse().concat([list.head]) : [];
}

export function threadMessages(list: PageList): Message[] {
  const seen = new Set<string>();
  const messages: Message[] = [];
  for (const page of pagesInOrder(list)) {
    for (const message of page.messages) {
      if (seen.has(message.id)) continue;
      seen.add(message.id);
      messages.push(message);
    }
  }
  return messages;
}
