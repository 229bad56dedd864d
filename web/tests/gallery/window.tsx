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
const started = start();
// "?keeper": the vault holder also keeps items on the device; what it keeps and forgets goes to __kept__ (plain as base64url).
if (new URL(location.href).searchParams.has("keeper") && started.shell.vault) {
  const kept: unknown[] = [];
  Object.assign(globalThis, { __kept__: kept });
  started.shell = { ...started.shell, vault: { ...started.shell.vault, keeper: {
    keep: async (vault, { item, payload, plain }) => { kept.push({ keep: { vault, item, payload, plain: vaultCrypto.base64url(plain) } }); },
    forget: async (vault, item) => { kept.push({ forget: { vault, item } }); },
  } } };
}
createRoot(document.getElementById("root")!).render(<MainWindow started={started} />);
