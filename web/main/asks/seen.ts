// Seen marks: each shown ask of the right form is sent once per window, in
// one call per change, only while the window is visible and focused; a failed
// mark is sent again with the next change.
import { isAskId } from "./ids";

export class SeenMarks {
  private readonly marked = new Set<string>();
  private readonly sending = new Set<string>();

  /** The identifiers to send now for the shown asks (empty: no call). Call `settle` with them after. */
  take(shown: readonly string[], visible: boolean, focused: boolean): string[] {
    if (!visible || !focused) return [];
    const ids = [...new Set(shown)].filter((id) => isAskId(id) && !this.marked.has(id) && !this.sending.has(id));
    for (const id of ids) this.sending.add(id);
    return ids;
  }

  /** The call for `ids` ended; a failed one leaves them to be sent again. */
  settle(ids: readonly string[], ok: boolean): void {
    for (const id of ids) {
      this.sending.delete(id);
      if (ok) this.marked.add(id);
    }
  }
}
