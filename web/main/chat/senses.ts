// Vorn's senses as the person reads them: which kinds are in use, the senses
// button's label, each presence's line and toggle, and the time left.
import type { Presence } from "../live/schema";

export type SenseKind = Presence["kind"];
type Device = { id: string; name?: string; kind?: string };
export const kSenseOrder: readonly SenseKind[] = ["hear", "see", "speak"];

const kTitles: Record<SenseKind, string> = { hear: "Hearing", see: "Seeing", speak: "Speaking" };
const kWords: Record<SenseKind, string> = { hear: "hearing", see: "seeing", speak: "speaking" };

/** "a", "a and b", "a, b and c". */
export function joinAnd(words: readonly string[]): string {
  if (words.length <= 1) return words.join("");
  return `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

/** The kinds among the presences, in the order hear, see, speak. */
export function senseKinds(presences: readonly Pick<Presence, "kind">[]): SenseKind[] {
  return kSenseOrder.filter((kind) => presences.some((p) => p.kind === kind));
}

export const senseTitle = (kind: SenseKind) => kTitles[kind];

/** A row's senses named: "Hearing", "Hearing and Seeing". */
export function sensesName(kinds: readonly SenseKind[]): string {
  return kinds.map((k) => kTitles[k]).join(" and ");
}

/** The senses button's label: the kinds in use (not shut), or "Vorn is with you". */
export function sensesLabel(presences: readonly Pick<Presence, "kind" | "shut">[]): string {
  const used = senseKinds(presences.filter((p) => !p.shut));
  return used.length === 0 ? "Vorn is with you" : `Vorn is ${joinAnd(used.map((k) => kWords[k]))}`;
}

/** The name of what a presence is on. */
export function computerName(on: string, devices: readonly Device[]): string {
  const device = devices.find((d) => d.id === on);
  if (on.startsWith("pc-") || device?.kind === "cloud") return "the cloud computer";
  if (device?.name) return device.name;
  return "a computer";
}

/** A presence's line. */
export function presenceText(p: Pick<Presence, "kind" | "on" | "shut">, devices: readonly Device[]): string {
  const call = p.on === "call";
  const x = call ? "the call" : computerName(p.on, devices);
  if (p.shut) return p.kind === "hear" ? `Muted on ${x}` : p.kind === "see" ? `Not seeing ${x}` : `Silenced on ${x}`;
  if (call) return p.kind === "speak" ? "Speaking on a call" : p.kind === "hear" ? "Hearing a call" : "Seeing on a call";
  return p.kind === "hear" ? `Hearing ${x}` : p.kind === "see" ? `Seeing ${x}` : `Speaking through ${x}`;
}

/** The toggle's label for a presence. */
export function toggleLabel(p: Pick<Presence, "kind" | "shut">): string {
  if (p.kind === "hear") return p.shut ? "Unmute" : "Mute";
  if (p.kind === "see") return p.shut ? "Show" : "Hide";
  return p.shut ? "Let it talk" : "Silence";
}

/** "{m:ss}" of the milliseconds left, rounded up to whole seconds. */
export function minutesSeconds(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The earliest end among timed presences, or null. */
export function earliestEnd(presences: readonly { endsAt: number | null }[]): number | null {
  let end: number | null = null;
  for (const p of presences) if (p.endsAt !== null && (end === null || p.endsAt < end)) end = p.endsAt;
  return end;
}
