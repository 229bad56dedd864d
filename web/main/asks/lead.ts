// The lead line over the composer while the conversation's end is out of
// view: how many asks need the person, the first one's title, and the
// distinct colours of the first two (the task's, or the brand's without one).
import { askTitle, type AskRecord } from "./records";

export interface Lead { text: string; title: string; colours: string[] }

export function leadLine(asks: readonly AskRecord[], colourOf: (task: string | null) => string): Lead | null {
  const first = asks[0];
  if (!first) return null;
  const colours = [...new Set(asks.slice(0, 2).map((a) => colourOf(a.task)))];
  return { text: asks.length === 1 ? "Needs you" : `${asks.length} need you`, title: askTitle(first), colours };
}
