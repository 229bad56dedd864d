// The glow round the whole screen while Vorn uses this computer, a notice
// near the screen's bottom, and Vorn's cursor.
import { inShell } from "../bridge/shell";
import { listen } from "../bridge/events";
import { startCursor } from "./cursor";
import { startDrawn } from "./drawn";
import { clearLayer, glow, styled } from "./frame";

const kAuraGlow = "inset 0 0 0 2px #ec6a9dd9, inset 0 0 18px 4px #ec6a9d73, inset 0 0 70px 12px #be346d47";

const kNoticeColours = {
  light: { text: "#1a1a1a", ground: "#fffffff5", shadow: "0 0 0 1px #0000001a, 0 8px 24px #0000002e",
    key: "#555", keyBorder: "#0003", then: "#666" },
  dark: { text: "#f2f2f2", ground: "#202020f5", shadow: "0 0 0 1px #ffffff1f, 0 8px 24px #0006",
    key: "#bbb", keyBorder: "#ffffff40", then: "#aaa" },
} as const;

export interface Front {
  glow: boolean;
  taken: boolean;
  note: string | null;
}

function notice(doc: Document): HTMLElement {
  const el = styled(doc.createElement("div"), {
    position: "fixed",
    left: "50%",
    bottom: "28px",
    transform: "translateX(-50%)",
    display: "none",
    "align-items": "center",
    gap: "10px",
    padding: "8px 16px",
    "border-radius": "999px",
    "font-family": "system-ui, sans-serif",
    "font-weight": "500",
    "font-size": "14px",
    "line-height": "1.2",
    "white-space": "nowrap",
    "pointer-events": "none",
  });
  el.className = "front";
  el.setAttribute("role", "status");
  el.setAttribute("aria-live", "polite");
  doc.body.append(el);
  return el;
}

export function startAura(doc: Document): void {
  clearLayer(doc);
  const win = doc.defaultView!;
  const screenGlow = glow(doc, kAuraGlow, "0");
  const front = notice(doc);
  const dark = win.matchMedia("(prefers-color-scheme: dark)");

  // Colours follow the system's scheme, for the notice and whatever it holds.
  const paint = () => {
    const colours = kNoticeColours[dark.matches ? "dark" : "light"];
    styled(front, { color: colours.text, background: colours.ground, "box-shadow": colours.shadow });
    for (const key of front.querySelectorAll<HTMLElement>("kbd")) {
      styled(key, { color: colours.key, "border-color": colours.keyBorder });
    }
    for (const then of front.querySelectorAll<HTMLElement>(".then")) then.style.color = colours.then;
  };

  const show = (payload: unknown) => {
    if (payload === null || typeof payload !== "object") return;
    const { glow: glowing, taken, note } = payload as Record<string, unknown>;
    screenGlow.classList.toggle("off", glowing !== true);
    screenGlow.style.display = glowing === true ? "" : "none";
    front.replaceChildren();
    const text = typeof note === "string" ? note : "";
    if (taken === true) {
      const dot = styled(doc.createElement("span"), {
        width: "14px", height: "14px", "border-radius": "50%", background: "#ec6a9d", flex: "none",
      });
      dot.className = "dot";
      const key = styled(doc.createElement("kbd"), {
        font: "inherit", "font-size": "12px", padding: "1px 6px", "border-radius": "5px",
        border: "1px solid", "line-height": "1.2",
      });
      key.textContent = "esc";
      const then = doc.createElement("span");
      then.className = "then";
      then.textContent = "to take them back";
      front.append(dot, doc.createTextNode("Vorn is using your mouse and keyboard"), key, then);
    } else if (text !== "") {
      front.append(doc.createTextNode(text));
    }
    const on = taken === true || text !== "";
    front.classList.toggle("on", on);
    front.style.display = on ? "flex" : "none";
    paint();
  };

  paint();
  dark.addEventListener("change", paint);
  if (inShell) listen("front", show).catch(() => {});
  startCursor(doc);
  startDrawn(doc);
}
