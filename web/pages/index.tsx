import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { MainWindow, start } from "../main/window";

createRoot(document.getElementById("root")!).render(<MainWindow started={start()} />);
