// The places section of the weather app's page: the watched places, renaming
// and removing them, and adding another.
import { useEffect, useState } from "react";
import { Check, House, MapPin, Navigation, Pencil, Plus, X } from "lucide-react";
import { service } from "../../../bridge/service";
import type { WeatherPlaceRecord } from "../../../bridge/service/plan_procedures";
import { Button, IconButton, LoadFailedRow, PlaceholderLines, Section, TextInput } from "../../../kit";
import { askToConfirm } from "../../confirm";
import { errorText } from "../../plan/purchase";
import { useNav } from "../../router";
import { placeIcon, placeLine } from "./places";

export const kPhoneBlue = "#4D9CFF";

export function PlaceIcon({ place, size = 18 }: { place: { name: string; phone: boolean }; size?: number }) {
  const icon = placeIcon(place);
  if (icon === "arrow") return <Navigation data-icon="arrow" size={size} color={kPhoneBlue} aria-hidden="true" />;
  if (icon === "house") return <House data-icon="house" size={size} aria-hidden="true" />;
  return <MapPin data-icon="pin" size={size} aria-hidden="true" />;
}

function PlaceRow({ place }: { place: WeatherPlaceRecord }) {
  const utils = service.useUtils();
  const rename = service.vorn.apps.weatherRename.useMutation();
  const remove = service.vorn.apps.weatherRemove.useMutation();
  const [naming, setNaming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    const name = (naming ?? "").trim();
    if (name === "") return;
    setError(null);
    try {
      await rename.mutateAsync({ place: place.id, name });
      setNaming(null);
      await utils.vorn.apps.weather.invalidate();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const stop = async () => {
    const yes = await askToConfirm({ title: `Stop watching ${place.name}?`,
      body: "Vorn stops telling you about the weather there. You can add it again any time.", yes: "Stop watching", pose: "wave" });
    if (!yes) return;
    setError(null);
    try {
      await remove.mutateAsync({ place: place.id });
      await utils.vorn.apps.weather.invalidate();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <li className="flex flex-col gap-[4px]" aria-label={place.name}>
      <div className="flex items-center gap-[12px]">
        <PlaceIcon place={place} />
        {naming !== null ? (
          <span className="flex-1 flex items-center gap-[6px]">
            <TextInput aria-label={`A new name for ${place.name}`} autoFocus maxLength={40} value={naming}
              onChange={(e) => setNaming(e.target.value)} onKeyDown={(e) => { if (e.key === "Enter") void save(); if (e.key === "Escape") setNaming(null); }} />
            <IconButton label="Save the name" tone="control" disabled={naming.trim() === "" || rename.isPending} onClick={() => void save()}>
              <Check size={16} aria-hidden="true" />
            </IconButton>
            <IconButton label="Keep the name" tone="control" onClick={() => setNaming(null)}><X size={16} aria-hidden="true" /></IconButton>
          </span>
        ) : (
          <span className="flex-1 flex flex-col min-w-0">
            <span className="text-label truncate">{place.name}</span>
            <span className="caption tone-text-quiet truncate">{placeLine(place)}</span>
          </span>
        )}
        {place.now ? (
          <span className="flex flex-col items-end">
            <span className="text-label">{place.now.temp}</span>
            {place.now.rainSoon ? <strong className="caption">{place.now.rainSoon}</strong> : <span className="caption tone-text-quiet">{place.now.sky}</span>}
          </span>
        ) : null}
        {naming === null ? (
          <>
            <IconButton label={`Rename ${place.name}`} tone="control" onClick={() => setNaming(place.name)}><Pencil size={16} aria-hidden="true" /></IconButton>
            <IconButton label={`Stop watching ${place.name}`} tone="control" onClick={() => void stop()}><X size={16} aria-hidden="true" /></IconButton>
          </>
        ) : null}
      </div>
      {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
    </li>
  );
}

export function PlacesSection() {
  const { go } = useNav();
  const weather = service.vorn.apps.weather.useQuery(undefined);
  useEffect(() => {
    const again = () => void weather.refetch();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [weather]);
  const places = weather.data?.places ?? [];
  const max = weather.data?.max ?? 0;
  const full = weather.data !== undefined && places.length >= max;
  let body;
  if (weather.isPending) body = <PlaceholderLines lines={2} />;
  else if (weather.isError && !weather.data) body = <LoadFailedRow what="your places" onRetry={() => void weather.refetch()} />;
  else if (places.length === 0) body = <p className="m-0 caption tone-text-quiet">No places yet. Add one, or ask Vorn to watch the weather somewhere.</p>;
  else body = <ul className="m-0 p-0 list-none flex flex-col gap-[10px]">{places.map((p) => <PlaceRow key={p.id} place={p} />)}</ul>;
  return (
    <Section title="Places" hint="Vorn watches the weather at these places, and tells you when it changes there.">
      {body}
      <Button size="sm" tone="secondary" className="self-start" icon={<Plus size={16} aria-hidden="true" />} label="Add a place"
        disabled={full} onClick={() => go({ name: "weather-add" })} />
      {full ? <p className="m-0 caption tone-text-quiet">Vorn watches at most {max} places. Remove one to add another.</p> : null}
      <p className="m-0 text-[12px] tone-text-quiet">Forecasts and warnings from MET Norway. Its forecasts cover the whole world; its warnings cover Norway alone.</p>
    </Section>
  );
}
