// Stands in for the structured outputs until they are built: the output's kind by name.
import type { OutputRecord } from "../conversation/outputs";

export function OutputStandIn({ output }: { output: OutputRecord }) {
  return <div data-stand-in="output" data-kind={output.kind} className="panel pad-16 text-label tone-text-quiet">{output.kind}</div>;
}
