// Cuts the windows that lie over the agent's window out of the overlay: the
// backend sends their boxes as holes, the page masks itself with one SVG and
// answers "masked" once that mask is on screen.
import { emit, listen } from "../bridge/events";
import { finite, hidePage } from "./frame";

export interface Hole {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** More holes than the backend's walk of the windows above can find; a longer list is refused. */
export const kMostHoles = 4096;

/** The holes of a payload; a hole that is not four finite numbers (or is empty or negative) is dropped. */
export function holesOf(list: unknown[]): Hole[] {
  const holes: Hole[] = [];
  for (const item of list) {
    if (item === null || typeof item !== "object") continue;
    const { x, y, w, h } = item as Record<string, unknown>;
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || w <= 0 || h <= 0) continue;
    holes.push({ x, y, w, h });
  }
  return holes;
}

/**
 * The mask for a page of width by height with these holes: a white
 * rectangle over everything and a black one per hole, applied to the page's
 * white content. Built from numbers only.
 */
export function maskSvg(width: number, height: number, holes: Hole[]): string {
  const size = `width="${width}" height="${height}"`;
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" ${size} viewBox="0 0 ${width} ${height}">`,
    `<mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" ${size}>`,
    `<rect x="0" y="0" ${size} fill="white"/>`,
  ];
  for (const { x, y, w, h } of holes) parts.push(`<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="black"/>`);
  parts.push(`</mask><rect x="0" y="0" ${size} fill="white" mask="url(#m)"/></svg>`);
  return parts.join("");
}

const kMaskProperties = ["mask-image", "-webkit-mask-image", "mask-size", "-webkit-mask-size", "mask-repeat",
  "-webkit-mask-repeat", "mask-mode"];

function applyMask(doc: Document, holes: Hole[]): void {
  const style = doc.documentElement.style;
  if (holes.length === 0) {
    for (const name of kMaskProperties) style.removeProperty(name);
    return;
  }
  const win = doc.defaultView!;
  const width = Math.max(0, Math.round(win.innerWidth));
  const height = Math.max(0, Math.round(win.innerHeight));
  const image = `url("data:image/svg+xml;utf8,${encodeURIComponent(maskSvg(width, height, holes))}")`;
  for (const prefix of ["", "-webkit-"]) {
    style.setProperty(`${prefix}mask-image`, image);
    style.setProperty(`${prefix}mask-size`, `${width}px ${height}px`);
    style.setProperty(`${prefix}mask-repeat`, "no-repeat");
  }
  style.setProperty("mask-mode", "alpha");
}

/** Handles one `covers` payload; a payload without a finite `seq` or a list of holes changes nothing. */
export function onCovers(doc: Document, payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const { holes, seq } = payload as Record<string, unknown>;
  if (!finite(seq) || !Array.isArray(holes) || holes.length > kMostHoles) return;
  applyMask(doc, holesOf(holes));
  hidePage(doc, "covers", false);
  // Two frames: the first paints this mask, the second starts after it is on screen.
  const win = doc.defaultView!;
  win.requestAnimationFrame(() => win.requestAnimationFrame(() => { void emit("masked", seq).catch(() => {}); }));
}

/** Hides the page until the first mask and follows `covers` from then on. */
export function startCovers(doc: Document): void {
  hidePage(doc, "covers", true);
  listen("covers", (payload) => onCovers(doc, payload)).catch(() => {});
}
