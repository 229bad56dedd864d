// Presences heard on the streams: each stream keeps its own list; the window
// shows the list of the stream that reported last, without the timed ones
// past their end.
import type { Presence } from "./schema";

export interface HeardPresence extends Presence {
  /** When a timed presence ends (ms), or null. */
  endsAt: number | null;
}

export class PresenceBoard {
  private readonly lists = new Map<string, HeardPresence[]>();
  private last: string | null = null;

  /** A stream's new list, heard at `now`. */
  report(stream: string, senses: Presence[], now: number): void {
    this.lists.set(stream, senses.map((p) => ({ ...p, endsAt: p.leftS === null ? null : now + p.leftS * 1000 })));
    this.last = stream;
  }

  /** A closed stream's list is dropped. */
  closed(stream: string): void {
    this.lists.delete(stream);
    if (this.last === stream) this.last = null;
  }

  /** The stream whose list is shown. */
  get shownStream(): string | null {
    return this.last;
  }

  shown(now: number): HeardPresence[] {
    if (this.last === null) return [];
    return (this.lists.get(this.last) ?? []).filter((p) => p.endsAt === null || p.endsAt > now);
  }

  /** Whether the shown list must be refreshed every second. */
  timed(): boolean {
    return this.last !== null && (this.lists.get(this.last) ?? []).some((p) => p.endsAt !== null);
  }
}

export function streamId(task: string | null, random: () => number = Math.random): string {
  const letters = Array.from({ length: 8 }, () => String.fromCharCode(97 + Math.floor(random() * 26))).join("");
  return `${task ?? "vorn"}:${letters}`;
}
