// Adding a weather place: a search that waits for the typing to settle, the
// phone's own place, and what to call it.
import { useState } from "react";
import { Check, MapPin, Navigation } from "lucide-react";
import { service } from "../../bridge/service";
import type { FoundPlace } from "../../bridge/service/plan_procedures";
import { AppPageFrame, Button, Placeholder, TextInput } from "../../kit";
import { foundArea, kSettleMs, searchQuery } from "../apps/weather/places";
import { kPhoneBlue } from "../apps/weather/places_section";
import { useSettled } from "../apps/weather/use_settled";
import { errorText } from "../plan/purchase";
import { useNav, type Route } from "../router";

export const kWeatherApp = "weather/weather";

type Choice = { kind: "phone" } | { kind: "found"; place: FoundPlace };

export function WeatherAddScreen(_: { route: Route }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const weather = service.vorn.apps.weather.useQuery(undefined);
  const add = service.vorn.apps.weatherAdd.useMutation();
  const [text, setText] = useState("");
  const query = searchQuery(useSettled(text, kSettleMs));
  const found = service.vorn.apps.weatherFind.useQuery({ query: query ?? "" }, { enabled: query !== null, staleTime: 60_000 });
  const [choice, setChoice] = useState<Choice | null>(null);
  const [name, setName] = useState("");
  const [typed, setTyped] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const phoneTaken = weather.data?.places.some((p) => p.phone) ?? false;
  const back = () => go({ name: "app", id: kWeatherApp });

  const choose = (next: Choice) => {
    setChoice(next);
    if (!typed) setName(next.kind === "phone" ? "Where you are" : next.place.name);
  };
  const trimmed = name.trim();
  const submit = async () => {
    if (!choice || trimmed === "" || add.isPending) return;
    setError(null);
    try {
      if (choice.kind === "phone") await add.mutateAsync({ phone: true, ...(trimmed ? { name: trimmed } : {}) });
      else {
        const p = choice.place;
        await add.mutateAsync({ name: trimmed, latitude: p.lat, longitude: p.lng, area: foundArea(p), zone: p.zone });
      }
      await utils.vorn.apps.weather.invalidate();
      back();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const rowClass = (on: boolean) => `control row w-full text-left px-[12px] py-[10px] rounded-[14px] border-0 ${on ? "tone-inset" : "bg-transparent"} tone-text-plain`;
  const results = found.data?.found ?? [];
  return (
    <div data-screen="weather-add" className="h-full">
      <AppPageFrame title="Add a place" line="Vorn watches its weather and tells you when it changes." back={back}
        foot={<div className="flex flex-col gap-[6px]">
          {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
          <Button size="lg" label={trimmed ? `Add ${trimmed}` : "Add a place"} disabled={!choice || trimmed === ""} busy={add.isPending}
            onClick={() => void submit()} />
        </div>}>
        <label className="flex flex-col gap-[6px]">
          <span className="text-label font-medium">Where</span>
          <TextInput type="search" placeholder="Search for a place" aria-label="Search for a place" value={text}
            onChange={(e) => setText(e.target.value)} />
        </label>
        <div role="listbox" aria-label="Places" className="flex flex-col gap-[4px]">
          <button type="button" role="option" aria-selected={choice?.kind === "phone"} disabled={phoneTaken} className={rowClass(choice?.kind === "phone")}
            onClick={() => choose({ kind: "phone" })}>
            <Navigation size={18} color={kPhoneBlue} aria-hidden="true" />
            <span className="flex-1 flex flex-col">
              <span className="text-label">Where you are</span>
              <span className="caption tone-text-quiet">{phoneTaken ? "Follows your phone. You're watching it already." : "Follows your phone, wherever it goes."}</span>
            </span>
            {choice?.kind === "phone" ? <Check size={16} aria-hidden="true" /> : null}
          </button>
          {query !== null && found.isFetching && !found.data ? <div role="status" aria-label="Searching"><Placeholder className="h-[44px]" /></div> : null}
          {results.map((p) => {
            const on = choice?.kind === "found" && choice.place === p;
            return (
              <button key={`${p.name}|${p.lat}|${p.lng}`} type="button" role="option" aria-selected={on} className={rowClass(on)}
                onClick={() => choose({ kind: "found", place: p })}>
                <MapPin size={18} aria-hidden="true" />
                <span className="flex-1 flex flex-col">
                  <span className="text-label">{p.name}</span>
                  <span className="caption tone-text-quiet">{p.area}</span>
                </span>
                {on ? <Check size={16} aria-hidden="true" /> : null}
              </button>
            );
          })}
        </div>
        {query !== null && found.isError ? <p role="alert" className="m-0 caption tone-text-failed">Places couldn't be searched just now. Try again.</p> : null}
        {query !== null && found.isSuccess && results.length === 0 ? <p className="m-0 caption tone-text-quiet">No place called "{query}". Try its town and country.</p> : null}
        <label className="flex flex-col gap-[6px]">
          <span className="text-label font-medium">Call it</span>
          <span className="caption tone-text-quiet">What you call it is what Vorn calls it, and what a watch picks it by.</span>
          <TextInput maxLength={40} placeholder="Home, The shop, Mum's" aria-label="Call it" value={name}
            onChange={(e) => { setTyped(true); setName(e.target.value); }} />
        </label>
      </AppPageFrame>
    </div>
  );
}
