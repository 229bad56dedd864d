// Stands in for the vault approval body of an ask until the vault's own
// screens are built. With no vault holder here (as on every Windows user
// agent) the body is this one muted line; nothing here approves anything.
export function VaultApproval({ vault }: { vault: Record<string, unknown> }) {
  const answering = vault.answering;
  const label = typeof answering === "object" && answering !== null && typeof (answering as { label?: unknown }).label === "string"
    ? (answering as { label: string }).label : typeof answering === "string" && answering !== "" ? "phone" : null;
  return (
    <p data-stand-in="vault-approval" className="m-0 text-center caption tone-text-quiet">
      {label ? `Your ${label} answers this for you.` : "To say yes, open Vorn on your phone. Your vault opens there."}
    </p>
  );
}
