// Stands in for the places section of the weather app's page until it is built.
export function WeatherStandIn() {
  return <section data-stand-in="weather" className="panel p-[16px] text-label">Places</section>;
}
