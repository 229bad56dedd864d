// The main window as index.html starts it, with the confirmation dialog and
// the shell's address converter (and the vault's sealing) reachable for the
// page tests.
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { askToConfirm } from "../../main/confirm";
import { shellFileSrc } from "../../main/shell/shell";
import { MainWindow, start } from "../../main/window";
import * as vaultCrypto from "../../main/vault/crypto";
import { readCsvExportInTurns } from "../../main/vault/import/csv";
import { toCandidatesInTurns } from "../../main/vault/import/candidates";

Object.assign(globalThis, { __main__: { askToConfirm, fileSrc: shellFileSrc } });
// The vault's sealing, for the page tests' vaults (Node can't load it as the page does), and
// the import's readers for its benchmark.
Object.assign(globalThis, { __vault__: vaultCrypto, __vaultImport__: { readCsvExportInTurns, toCandidatesInTurns } });
createRoot(document.getElementById("root")!).render(<MainWindow started={start()} />);
