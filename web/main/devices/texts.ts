// What the device screens say about a device, the adding steps' code field
// and the other texts that follow from the service's records. Every record
// is outside input: unknown values read as the plainest text.

export type Platform = "macos" | "windows" | "linux" | "androidtv" | "ios" | "android";
export type DeviceStateName = "new" | "awake" | "asleep" | "put away" | "online" | "offline";

export interface Device {
  id: string;
  name?: string;
  kind?: "cloud" | "personal";
  platform?: Platform;
  state?: DeviceStateName;
  useAllowed: boolean;
  online?: boolean;
}

export type DeviceIcon = "cloud" | "tv" | "phone" | "laptop";

const isTv = (d: Pick<Device, "platform">) => d.platform === "androidtv";
const isPhone = (d: Pick<Device, "platform">) => d.platform === "ios" || d.platform === "android";

export function deviceName(device: Pick<Device, "name">): string {
  return typeof device.name === "string" && device.name.trim() !== "" ? device.name : "This device";
}

export function whereText(device: Pick<Device, "kind" | "platform">): string {
  if (device.kind === "cloud") return "In the cloud";
  const thing: Record<string, string> = { macos: "Mac", windows: "Windows PC", linux: "Linux computer", androidtv: "TV",
    ios: "phone", android: "phone" };
  return `Your ${thing[device.platform ?? ""] ?? "computer"}`;
}

const kStateText: Record<DeviceStateName, string> = {
  "new": "Starting", "awake": "Awake", "asleep": "Asleep", "put away": "Put away", "online": "Connected",
  "offline": "Not connected",
};

export function stateText(device: Pick<Device, "kind" | "state" | "useAllowed">): string {
  if (device.kind !== "cloud" && !device.useAllowed) return "Off for Vorn";
  return kStateText[device.state ?? "offline"] ?? "Not connected";
}

export function deviceIcon(device: Pick<Device, "kind" | "platform">): DeviceIcon {
  if (device.kind === "cloud") return "cloud";
  if (isTv(device)) return "tv";
  if (isPhone(device)) return "phone";
  return "laptop";
}

export function descriptionText(device: Pick<Device, "kind" | "platform">, noun: string): string {
  if (device.kind === "cloud") return `Vorn's own desktop. It stays on when your ${noun} is off.`;
  if (isTv(device)) return "Your TV. Vorn looks at it, shows things on it and plays through it when you ask, while it's on.";
  if (isPhone(device)) {
    return "Your phone. Vorn hears you and talks to you through it, in your Meta glasses while you wear them, and sees what they see, while Vorn's app is open on it.";
  }
  return "Your own computer. Vorn works on it while it's on and connected.";
}

export function platformWord(platform: string | undefined): string {
  if (platform === "macos") return "Mac";
  if (platform === "windows") return "PC";
  if (platform === "androidtv") return "TV";
  if (platform === "ios" || platform === "android") return "phone";
  return "computer";
}

/** Whether a device's screen can be shown here: the cloud computer, or another personal computer. */
export function screenCanShow(device: Pick<Device, "id" | "kind" | "platform">, isThisComputer: (id: string) => boolean): boolean {
  if (device.kind === "cloud") return true;
  return !isTv(device) && !isPhone(device) && !isThisComputer(device.id);
}

/** The waiting text in place of the viewer, by what is known of the device. */
export function waitingText(deviceId: string | null, device: Device | undefined): string {
  if (deviceId === null) return "Vorn's computer isn't connected.";
  if (!device) return "Connecting to the screen";
  const name = deviceName(device);
  switch (device.state) {
    case "asleep": return `${name} is asleep. It wakes when Vorn needs it.`;
    case "put away": return `${name} is put away.`;
    case "new": return `${name} is starting for the first time.`;
    case "offline": return `${name} isn't connected.`;
    default: return `Connecting to ${name}…`;
  }
}

export const canWake = (device: Device | undefined) => device?.state === "asleep" || device?.state === "put away";

/** The TV code field's text: letters and digits in upper case, at most six, a blank after the third. */
export function codeText(typed: string): string {
  const kept = typed.replace(/[^A-Za-z0-9]/g, "").toUpperCase().slice(0, 6);
  return kept.length > 3 ? `${kept.slice(0, 3)} ${kept.slice(3)}` : kept;
}

export const codeComplete = (text: string) => text.replace(/ /g, "").length === 6;

/** A service error's text where the service gives one ("BAD_REQUEST"), else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  const data = (error as { data?: { code?: unknown } } | null)?.data;
  const message = (error as { message?: unknown } | null)?.message;
  if (data?.code === "BAD_REQUEST" && typeof message === "string" && message.trim() !== "") return message;
  return fallback;
}

/**
 * The device the "computer" step waits for: the first personal device that
 * was not there at the first reading. `known` is null before that reading.
 */
export function newComputer(known: ReadonlySet<string> | null, devices: readonly Device[]): Device | undefined {
  if (known === null) return undefined;
  return devices.find((d) => d.kind === "personal" && !known.has(d.id));
}

export const kWakeEveryMs = 2_000;
export const kWakeMostMs = 60_000;
export const kWakeFailed = "It didn't wake. Try again in a moment.";

/** Where waking a device stands `now`, given when it was asked and the device as last read. */
export function wakeState(askedAt: number, now: number, device: Device | undefined): "waiting" | "woke" | "failed" {
  if (device?.state === "awake" || device?.state === "online") return "woke";
  return now - askedAt >= kWakeMostMs ? "failed" : "waiting";
}

const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "{HH:MM}" today, else "{day} {Mon}" (local time). */
export function sinceText(since: Date, now: Date): string {
  if (Number.isNaN(since.getTime())) return "";
  const today = since.getFullYear() === now.getFullYear() && since.getMonth() === now.getMonth() && since.getDate() === now.getDate();
  if (today) return `${String(since.getHours()).padStart(2, "0")}:${String(since.getMinutes()).padStart(2, "0")}`;
  return `${since.getDate()} ${kMonths[since.getMonth()]}`;
}

/** The use card's line for this computer. */
export function useLine(noun: string, facts: { allowed: boolean; asksPermissions: boolean; screen: boolean; input: boolean; connected: boolean }): string {
  if (!facts.allowed) return `Off: Vorn won't touch this ${noun}`;
  const missing = [facts.screen ? null : "see the screen", facts.input ? null : "click and type"].filter((x) => x !== null);
  if (facts.asksPermissions && missing.length > 0) return `Let it ${missing.join(" and ")} below, then it can work here`;
  if (facts.connected) return "Ready when a task needs your own computer";
  return `Connecting this ${noun} to Vorn…`;
}
