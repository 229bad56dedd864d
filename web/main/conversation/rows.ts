// The rows of a conversation: the thread's messages, the turn's said
// messages not in it, then the local sends in neither. A failed reply
// followed by a successful one is left out.
import type { Message } from "../live/schema";

export interface LocalSend {
  id: string;
  text: string;
  files: unknown[];
  hasImage: boolean;
  at: Date;
  failed: boolean;
}

export interface Row {
  message: Message;
  local?: LocalSend;
}

export function conversationRows(thread: Message[], said: Message[], locals: LocalSend[]): Row[] {
  const known = new Set(thread.map((m) => m.id));
  const rows: Row[] = thread.map((message) => ({ message }));
  for (const message of said) {
    if (known.has(message.id)) continue;
    known.add(message.id);
    rows.push({ message });
  }
  for (const local of locals) {
    if (known.has(local.id)) continue;
    rows.push({ local, message: { id: local.id, direction: "inbound", source: "owner", text: local.text, output: null,
      trace: null, hasImage: local.hasImage, failed: local.failed, imageUrl: null, recordedAt: local.at } });
  }
  // A failed reply is left out once a successful reply follows it.
  let laterSuccess = false;
  const kept: Row[] = [];
  for (let at = rows.length - 1; at >= 0; at -= 1) {
    const row = rows[at]!;
    const reply = row.message.direction === "outbound";
    if (reply && row.message.failed && laterSuccess) continue;
    if (reply && !row.message.failed) laterSuccess = true;
    kept.unshift(row);
  }
  return kept;
}

/** The ids of the replies still failed, for the `failed` item. */
export function failedReplies(rows: Row[]): string[] {
  return rows.filter((r) => r.message.direction === "outbound" && r.message.failed).map((r) => r.message.id);
}
