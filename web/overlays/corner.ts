// The ring's corner radius: the root's `--corner`, 12 pixels (8 on Windows,
// whose windows are less round) until a `corner` event says otherwise.
import { listen } from "../bridge/events";
import { finite } from "./frame";

export function defaultCorner(userAgent: string): number {
  return userAgent.includes("Windows") ? 8 : 12;
}

export function setCorner(doc: Document, pixels: unknown): void {
  // Anything but a finite, non-negative number leaves the radius as it is.
  if (!finite(pixels) || pixels < 0) return;
  doc.documentElement.style.setProperty("--corner", `${pixels}px`);
}

export function startCorner(doc: Document): void {
  const root = doc.documentElement;
  const userAgent = doc.defaultView!.navigator.userAgent;
  if (userAgent.includes("Windows")) root.classList.add("windows");
  setCorner(doc, defaultCorner(userAgent));
  listen("corner", (payload) => setCorner(doc, payload)).catch(() => {});
}
