// The main window as index.html starts it, with the confirmation dialog and
// the shell's address converter reachable for the page tests.
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { askToConfirm } from "../../main/confirm";
import { shellFileSrc } from "../../main/shell/shell";
import { MainWindow, start } from "../../main/window";

Object.assign(globalThis, { __main__: { askToConfirm, fileSrc: shellFileSrc } });
createRoot(document.getElementById("root")!).render(<MainWindow started={start()} />);
