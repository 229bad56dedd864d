// Stands in for the heard-asks store until the asks' own screens arrive: the
// asks heard on the watch stream, kept in memory in the order heard.
import type { HeardAsk } from "../live/schema";

export interface HeardAsks {
  hear(ask: Omit<HeardAsk, "type">): void;
  list(): Omit<HeardAsk, "type">[];
}

const heard: Omit<HeardAsk, "type">[] = [];

export const heardAsks: HeardAsks = {
  hear(ask) {
    const at = heard.findIndex((a) => a.id === ask.id);
    if (at >= 0) heard[at] = ask;
    else heard.push(ask);
  },
  list: () => [...heard],
};
