import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { inShell } from "../bridge/shell";
import { Card } from "../card/card";
import { startCovers } from "../overlays/covers";
import { startDrawn } from "../overlays/drawn";

// Outside the shell nothing would ever mask or draw the card, so it shows as it is.
if (inShell) {
  startCovers(document);
  startDrawn(document);
}
createRoot(document.getElementById("root")!).render(<StrictMode><Card /></StrictMode>);
