// Stands in for the ask cards until they are built: one line per ask.
export function AskCardStandIn({ kind, resolved = false }: { kind: "ask" | "computer"; resolved?: boolean }) {
  return (
    <div data-stand-in="ask-card" data-kind={kind} className="panel pad-16 text-label tone-text-quiet">
      {kind === "computer" ? "Asked you on its computer" : resolved ? "Answered" : "Vorn asked you something"}
    </div>
  );
}
