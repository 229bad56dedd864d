// The overlay windows load no style sheet, font, kit or component renderer:
// their styles are set from script.

/** Makes the page a transparent, untouchable layer over the whole window. */
export function clearLayer(doc: Document): void {
  for (const el of [doc.documentElement, doc.body]) {
    el.style.margin = "0";
    el.style.width = "100%";
    el.style.height = "100%";
    el.style.background = "transparent";
    el.style.overflow = "hidden";
    el.style.pointerEvents = "none";
  }
}
