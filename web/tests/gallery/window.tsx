// The main window as index.html starts it, with the confirmation dialog and
// the shell's address converter (and the vault's sealing) reachable for the
// page tests.
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { askToConfirm } from "../../main/confirm";
import { shellFileSrc } from "../../main/shell/shell";
import { MainWindow, start } from "../../main/window";
import * as vaultCrypto from "../../main/vault/crypto";

Object.assign(globalThis, { __main__: { askToConfirm, fileSrc: shellFileSrc } });
// The vault's sealing, for the page tests' vaults (Node can't load it as the page does).
Object.assign(globalThis, { __vault__: vaultCrypto });
createRoot(document.getElementById("root")!).render(<MainWindow started={start()} />);
