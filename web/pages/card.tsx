import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { useColourScheme } from "../kit";

// The activity card follows the system's scheme. Its pill comes with the activity pages.
function Card() {
  useColourScheme();
  return <main aria-label="What Vorn is doing" />;
}

createRoot(document.getElementById("root")!).render(<StrictMode><Card /></StrictMode>);
