import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { Tray } from "../tray/tray";

createRoot(document.getElementById("root")!).render(<StrictMode><Tray /></StrictMode>);
