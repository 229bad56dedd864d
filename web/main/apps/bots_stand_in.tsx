// Stands in for the bots section of the messaging bot app's page until it is built.
export function BotsStandIn() {
  return <section data-stand-in="bots" className="panel p-[16px] text-label">Bots</section>;
}
