import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { useColourScheme, Wordmark } from "../kit";

// The tray's card: always in the dark scheme. Its contents come with the tray page.
function Tray() {
  useColourScheme("dark");
  return <main className="m-[10px] panel pad-16"><Wordmark /></main>;
}

createRoot(document.getElementById("root")!).render(<StrictMode><Tray /></StrictMode>);
