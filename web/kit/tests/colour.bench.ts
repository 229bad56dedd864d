import { bench } from "vitest";
import { identifierColour } from "../tokens";

// The colour is computed on every render of every list row with an avatar.
const ids = Array.from({ length: 1000 }, (_, i) => `task-${i.toString(16).padStart(8, "0")}-${"x".repeat(i % 40)}`);

bench("identifier colour, 1000 identifiers", () => {
  for (const id of ids) identifierColour(id);
});
