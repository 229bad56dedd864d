// Shows or hides the whole overlay as the backend says: the answer of
// `overlay_drawn` at load, then every `drawn` event, which wins over that
// answer however late it comes.
import { call } from "../bridge/commands";
import { listen } from "../bridge/events";
import { hidePage } from "./frame";

function setDrawn(doc: Document, drawn: boolean): void {
  doc.documentElement.dataset.drawn = String(drawn);
  hidePage(doc, "drawn", !drawn);
}

export function startDrawn(doc: Document): void {
  let heard = false;
  listen<unknown>("drawn", (payload) => {
    if (typeof payload !== "boolean") return;
    heard = true;
    setDrawn(doc, payload);
  }).catch(() => {});
  call<unknown>("overlay_drawn").then((drawn) => {
    if (!heard && typeof drawn === "boolean") setDrawn(doc, drawn);
  }, () => {});
}
