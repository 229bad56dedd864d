// The item and import screens on their routes: the `vault-item` route, and
// the `vault` route's views "add", "import", "from-app" and "exchange"
// (every other view is the vault screen's). Each needs the shell's vault
// holder; without one the vault screen shows what it shows without one.
import type { ReactNode } from "react";
import { VaultPageFrame } from "../../../kit";
import { useNav, type Route } from "../../router";
import { useShell } from "../../shell/shell";
import { ExchangeScreen, FromAppScreen, ImportFileScreen } from "../import/screens";
import { useVault } from "../use_vault";
import { VaultScreen } from "../vault_screen";
import { AddScreen } from "./add";
import { ItemPage } from "./item_page";

function NoHolder() {
  const { go } = useNav();
  return <div data-screen="vault-item" className="h-full"><VaultPageFrame title="Vault" back={() => go({ name: "chat" })} /></div>;
}

function ItemRoute({ id }: { id: string }) {
  const vault = useVault();
  return <ItemPage vault={vault} id={id} />;
}

/** The `vault-item` route's screen. */
export function VaultItemScreen({ route }: { route: Route }) {
  const holder = useShell().vault;
  if (!holder || route.name !== "vault-item") return <NoHolder />;
  return <ItemRoute id={route.id} />;
}

function View({ view, kind }: { view: "add" | "import" | "from-app" | "exchange"; kind?: string }) {
  const vault = useVault();
  switch (view) {
    case "add": return <AddScreen vault={vault} kind={kind} />;
    case "import": return <ImportFileScreen vault={vault} />;
    case "from-app": return <FromAppScreen vault={vault} />;
    case "exchange": return <ExchangeScreen vault={vault} />;
  }
}

/** The `vault` route's item and import views, or null for the vault screen's own. */
export function vaultItemView(route: Route): ReactNode {
  if (route.name !== "vault") return null;
  const { view } = route;
  if (view !== "add" && view !== "import" && view !== "from-app" && view !== "exchange") return null;
  return <View view={view} kind={route.kind} />;
}

/** The `vault` route's screen: these views with a holder, else the vault screen. */
export function VaultRouteScreen({ route }: { route: Route }) {
  const holder = useShell().vault;
  return (holder ? vaultItemView(route) : null) ?? <VaultScreen route={route} />;
}
