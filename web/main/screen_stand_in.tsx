// What a screen not built yet shows in its place: its name and the fields
// of its route, so the router can be seen and tested end to end.
import type { Route } from "./router";

export function ScreenStandIn({ title, route }: { title: string; route: Route }) {
  const fields = Object.entries(route).filter(([key]) => key !== "name");
  return (
    <section data-screen={route.name} className="p-[24px] flex flex-col gap-[8px]">
      <h1 className="m-0 text-title">{title}</h1>
      <dl className="m-0 caption tone-text-quiet">
        {fields.map(([key, value]) => (
          <div key={key} className="flex gap-[8px]"><dt>{key}</dt><dd className="m-0">{JSON.stringify(value)}</dd></div>
        ))}
      </dl>
    </section>
  );
}
