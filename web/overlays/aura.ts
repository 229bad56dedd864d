import { clearLayer } from "./frame";

/** The glow over the whole screen while Vorn uses this computer; its drawing comes with the activity pages. */
export function startAura(doc: Document): void {
  clearLayer(doc);
}
