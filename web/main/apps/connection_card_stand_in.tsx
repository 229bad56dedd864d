// Stands in for the needs-a-connection card until it is built.
import type { OutputRecord } from "../conversation/outputs";

export function ConnectionCardStandIn({ output }: { output: OutputRecord }) {
  const org = typeof output.org === "string" ? output.org : "an app";
  return <div data-stand-in="connection" className="panel pad-16 text-label">Vorn needs a connection to {org}.</div>;
}
