// The weather places' icons and lines, and the search's settling.

export interface Place {
  id: string;
  name: string;
  phone: boolean;
  area: string;
  now?: { temp: string | number; sky: string; rainSoon?: string | null } | null;
}

export type PlaceIcon = "arrow" | "house" | "pin";

/** A phone place keeps the arrow; a place called home (any case) gets the house; else a pin. */
export function placeIcon(place: { name: string; phone: boolean }): PlaceIcon {
  if (place.phone) return "arrow";
  return place.name.trim().toLowerCase() === "home" ? "house" : "pin";
}

/** The line under a place's name. */
export function placeLine(place: { phone: boolean; area: string }): string {
  if (!place.phone) return place.area;
  const area = place.area.split(",").map((s) => s.trim()).filter((s) => s !== "").slice(0, 2).join(", ");
  return area === "" ? "Follows your phone" : `Follows your phone, now in ${area}`;
}

export const kSettleMs = 350;
export const kMinQuery = 2;

/** The query a settled search text gives, or null when it sends nothing. */
export function searchQuery(text: string): string | null {
  const q = text.trim().slice(0, 200);
  return Array.from(q).length >= kMinQuery ? q : null;
}

/** The area a found place is added with. */
export const foundArea = (found: { name: string; area: string }) => (found.area ? `${found.name}, ${found.area}` : found.name);
