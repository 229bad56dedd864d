import { startCorner } from "./corner";
import { startCovers } from "./covers";
import { startCursor } from "./cursor";
import { startDrawn } from "./drawn";
import { clearLayer, glow } from "./frame";

const kRingGlow = "inset 0 0 0 2px #ec6a9dd9, inset 0 0 18px 4px #ec6a9d73, inset 0 0 44px 8px #be346d47";

/** The glow round the window Vorn works in, with that window's corners, and Vorn's cursor. */
export function startRing(doc: Document): void {
  clearLayer(doc);
  startCorner(doc);
  const ring = glow(doc, kRingGlow, "var(--corner)");
  ring.classList.add("ring");
  startCovers(doc);
  startCursor(doc);
  startDrawn(doc);
}
