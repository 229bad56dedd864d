// The agent's cursor: a pink arrow with a "Vorn" label that glides along a
// bent path to where the agent's hands land, and ripples where it presses.
import { emit, listen } from "../bridge/events";
import { finite, reducedMotion, styled } from "./frame";

export interface Point {
  x: number;
  y: number;
}

/** The arrow's tip inside its picture. */
export const kHotSpot: Point = { x: 3, y: 2 };
/** Where the first move starts, from its target. */
export const kFirstStart: Point = { x: -140, y: 90 };
const kMsPerPixel = 0.42;
const kShortest = 260;
const kLongest = 720;
const kBend = 0.18;
const kPressMs = 140;
const kRippleMs = 520;

/** How long a move over `distance` pixels takes, in milliseconds. */
export function travelTime(distance: number): number {
  return Math.min(kLongest, Math.max(kShortest, distance * kMsPerPixel));
}

/** The curve's control point: the middle of the two, moved a little to one side. */
export function controlPoint(start: Point, target: Point): Point {
  const dx = target.x - start.x;
  const dy = target.y - start.y;
  const k = Math.sin(start.x * 12.9898 + target.y * 78.233) > 0 ? kBend : -kBend;
  return { x: (start.x + target.x) / 2 - dy * k, y: (start.y + target.y) / 2 + dx * k };
}

/** Ease in and out, cubic. */
export function eased(t: number): number {
  return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2;
}

/** The point at `e` along the quadratic curve from `start` through `control` to `target`. */
export function along(start: Point, control: Point, target: Point, e: number): Point {
  const u = 1 - e;
  return {
    x: u * u * start.x + 2 * u * e * control.x + e * e * target.x,
    y: u * u * start.y + 2 * u * e * control.y + e * e * target.y,
  };
}

const kArrow = "M3 2 L19.5 14.2 Q20.6 15 19.3 15.4 L12.4 16.6 L8.6 23.2 Q8 24.3 7.4 23.1 L2.3 3.2 Q2 1.6 3 2 Z";
const kSvg = "http://www.w3.org/2000/svg";

function picture(doc: Document): SVGSVGElement {
  const svg = doc.createElementNS(kSvg, "svg");
  svg.setAttribute("width", "22");
  svg.setAttribute("height", "26");
  svg.setAttribute("viewBox", "0 0 22 26");
  svg.setAttribute("aria-hidden", "true");
  const path = doc.createElementNS(kSvg, "path");
  path.setAttribute("d", kArrow);
  path.setAttribute("fill", "#ec6a9d");
  path.setAttribute("stroke", "white");
  path.setAttribute("stroke-width", "1.8");
  path.setAttribute("stroke-linejoin", "round");
  svg.append(path);
  return styled(svg, {
    display: "block",
    overflow: "visible",
    filter: "drop-shadow(0 2px 4px rgba(20, 8, 14, 0.35))",
    "transform-origin": `${kHotSpot.x}px ${kHotSpot.y}px`,
    transition: "transform 120ms ease-out",
  });
}

function nameLabel(doc: Document): HTMLElement {
  const label = styled(doc.createElement("span"), {
    position: "absolute",
    left: "20px",
    top: "20px",
    padding: "2px 8px",
    "border-radius": "999px",
    background: "white",
    color: "#1d1418",
    "font-family": "system-ui, sans-serif",
    "font-weight": "600",
    "font-size": "11px",
    "line-height": "16px",
    "white-space": "nowrap",
    "box-shadow": "0 1px 3px rgba(20, 8, 14, 0.3)",
  });
  label.textContent = "Vorn";
  return label;
}

export interface Cursor {
  /** Handles one `aim` payload; one without finite coordinates is ignored. */
  aim(payload: unknown): void;
}

export function startCursor(doc: Document): Cursor {
  const win = doc.defaultView!;
  const arrow = picture(doc);
  const cursor = styled(doc.createElement("div"), {
    position: "fixed",
    left: "0",
    top: "0",
    "z-index": "2",
    opacity: "0",
    transition: "opacity 220ms ease-out",
    "will-change": "transform",
    "pointer-events": "none",
  });
  cursor.className = "vorn-cursor";
  cursor.append(arrow, nameLabel(doc));
  doc.body.append(cursor);

  let last: Point | null = null;
  let frame = 0;
  let pressTimer: ReturnType<typeof setTimeout> | undefined;

  const place = (p: Point) => {
    cursor.style.transform = `translate(${p.x - kHotSpot.x}px, ${p.y - kHotSpot.y}px)`;
  };

  const press = (p: Point) => {
    const ripple = styled(doc.createElement("div"), {
      position: "fixed",
      left: `${p.x - 22}px`,
      top: `${p.y - 22}px`,
      width: "44px",
      height: "44px",
      "box-sizing": "border-box",
      border: "2px solid rgba(236, 106, 157, 0.9)",
      "border-radius": "50%",
      "z-index": "1",
      "pointer-events": "none",
      opacity: "0",
    });
    ripple.className = "vorn-ripple";
    cursor.before(ripple);
    const animation = ripple.animate(
      [{ transform: "scale(0.3)", opacity: 1 }, { transform: "scale(1.4)", opacity: 0 }],
      { duration: reducedMotion(win) ? 1 : kRippleMs, easing: "ease-out" },
    );
    animation.finished.then(() => ripple.remove(), () => ripple.remove());
    cursor.classList.add("pressing");
    arrow.style.transform = "scale(0.86)";
    clearTimeout(pressTimer);
    pressTimer = setTimeout(() => {
      cursor.classList.remove("pressing");
      arrow.style.transform = "";
    }, kPressMs);
  };

  const aim = (payload: unknown) => {
    if (payload === null || typeof payload !== "object") return;
    const { x, y, press: pressing } = payload as Record<string, unknown>;
    if (!finite(x) || !finite(y)) return;
    const target = { x, y };
    win.cancelAnimationFrame(frame);
    const start = last ?? { x: x + kFirstStart.x, y: y + kFirstStart.y };
    cursor.style.opacity = "1";
    if (reducedMotion(win)) {
      place(target);
      last = target;
      if (pressing === true) press(target);
    } else {
      const control = controlPoint(start, target);
      const duration = travelTime(Math.hypot(target.x - start.x, target.y - start.y));
      const began = win.performance.now();
      place(start);
      const step = () => {
        const t = Math.min(1, (win.performance.now() - began) / duration);
        if (t < 1) {
          place(along(start, control, target, eased(t)));
          frame = win.requestAnimationFrame(step);
          return;
        }
        place(target);
        last = target;
        if (pressing === true) press(target);
      };
      frame = win.requestAnimationFrame(step);
    }
    void emit("aim-seen", payload).catch(() => {});
  };

  listen("aim", aim).catch(() => {});
  return { aim };
}
