// The overlay windows load no style sheet, font, kit or component renderer:
// their styles are set from script, through the elements' style objects.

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

// Each module that may hide the whole page says so under its own reason; the
// page shows only while no reason holds, so no module's "show" overrides
// another's "hide".
const hidden = new WeakMap<Document, Set<string>>();

export function hidePage(doc: Document, reason: string, hide: boolean): void {
  let reasons = hidden.get(doc);
  if (!reasons) {
    reasons = new Set();
    hidden.set(doc, reasons);
  }
  if (hide) reasons.add(reason);
  else reasons.delete(reason);
  doc.documentElement.style.visibility = reasons.size > 0 ? "hidden" : "";
}

/** True for a number that is not NaN or infinite. */
export function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Whether the person asked for reduced motion. */
export function reducedMotion(win: Window): boolean {
  return win.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Sets several style properties at once, by their CSS names. */
export function styled<E extends HTMLElement | SVGElement>(el: E, properties: Record<string, string>): E {
  for (const [name, value] of Object.entries(properties)) el.style.setProperty(name, value);
  return el;
}

/**
 * The pink glow drawn inward from the page's edge, in `layers` (box shadows):
 * it fades in, then breathes for as long as it is shown; with reduced motion
 * it stands still.
 */
export function glow(doc: Document, layers: string, radius: string): HTMLElement {
  const el = styled(doc.createElement("div"), {
    position: "fixed",
    inset: "0",
    "box-shadow": layers,
    "border-radius": radius,
    "pointer-events": "none",
  });
  el.className = "glow";
  doc.body.append(el);
  if (!reducedMotion(doc.defaultView!)) {
    el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 400, easing: "ease-out" });
    el.animate([{ opacity: 1 }, { opacity: 0.72 }, { opacity: 1 }],
      { duration: 3200, delay: 400, easing: "ease-in-out", iterations: Infinity });
  }
  return el;
}
