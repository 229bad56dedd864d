// A Vorn's name and what the Vorn page says about a Vorn: the name cleaning
// rule, the status line, the rename errors and the "Add a Vorn" entry.
import type { VornRecord, VornsAnswer } from "../../bridge/service/procedures";

/** The longest name, in characters (code points, so no pair is ever split). */
export const kNameLength = 32;

/**
 * A name as it is used: trimmed, each run of white space made one space, cut
 * to 32 characters. An empty result is no name ("").
 */
export function cleanName(raw: string): string {
  const spaced = raw.replace(/\s+/gu, " ").trim();
  const chars = Array.from(spaced);
  return chars.length <= kNameLength ? spaced : chars.slice(0, kNameLength).join("").trimEnd();
}

/** The line under a Vorn's name (null: none). */
export function statusLine(vorn: VornRecord): string | null {
  if (vorn.paused) return "Paused. Comes back with Vorn Mega";
  if (vorn.organisation) return vorn.organisation.name;
  if (vorn.main) return "Your main Vorn";
  return null;
}

/** The Vorn a route names: by its id, the main one when none. */
export function routeVorn(vorns: readonly VornRecord[], id: string | undefined): VornRecord | undefined {
  return id === undefined ? vorns.find((v) => v.main) : vorns.find((v) => v.id === id);
}

/** A service error's code and message, as the client reads them. */
export interface ServiceError {
  code?: string;
  message?: string;
}

/** What a failed rename says, by the service's code. */
export function renameError(error: ServiceError): string {
  switch (error.code) {
    case "FORBIDDEN": return "Only its organisation's owner and admins can rename it.";
    case "BAD_REQUEST": return "Give it a name of 32 characters or fewer.";
    case "CONFLICT": return nonEmpty(error.message) ?? "Couldn't rename it. Try again.";
    default: return "Couldn't rename it. Try again.";
  }
}

/** What a failed make says, by the service's code. */
export function makeError(error: ServiceError): string {
  if (error.code === "FORBIDDEN" || error.code === "CONFLICT") return nonEmpty(error.message) ?? "Couldn't make it. Try again.";
  return "Couldn't make it. Try again.";
}

const nonEmpty = (text: string | undefined) => (text && text.trim() !== "" ? text : null);

/** What saving a rename does: nothing to save, only close the form, or call the service with the cleaned name. */
export function renameStep(current: string, typed: string): { kind: "empty" } | { kind: "close" } | { kind: "rename"; name: string } {
  const name = cleanName(typed);
  if (name === "") return { kind: "empty" };
  if (name === current) return { kind: "close" };
  return { kind: "rename", name };
}

/** The "Add a Vorn" entry of the switch menu, when there is one. */
export interface AddEntry {
  line: string | null;
  disabled: boolean;
  opens: "new-vorn" | "plan" | null;
}

export function addEntry(make: VornsAnswer["make"]): AddEntry | null {
  switch (make) {
    case "yes": return { line: null, disabled: false, opens: "new-vorn" };
    case "mega": return { line: "More than one comes with Vorn Mega", disabled: false, opens: "plan" };
    case "full": return { line: "3 of 3. That's as many as there can be", disabled: true, opens: null };
    default: return null;
  }
}

/** Where choosing a Vorn in the switch menu goes. */
export function vornRoute(vorn: VornRecord): { name: "chat" } | { name: "vorn"; vorn: string } {
  return vorn.main ? { name: "chat" } : { name: "vorn", vorn: vorn.id };
}

/** "{n} thing" / "{n} things". */
export const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** What a name input keeps of what is typed: at most 32 characters, no pair split. */
export const typedName = (value: string) => Array.from(value).slice(0, kNameLength).join("");
