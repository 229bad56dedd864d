import { clearLayer } from "./frame";

/** The ring around the window Vorn works in; its drawing comes with the activity pages. */
export function startRing(doc: Document): void {
  clearLayer(doc);
  if (navigator.userAgent.includes("Windows")) doc.getElementById("root")?.classList.add("windows");
}
