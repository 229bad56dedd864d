// The computer access panel's readings that need no page.
import type { AppStatus } from "../../bridge";

/** Bytes relayed since local midnight of `now`. */
export function carriedToday(carried: [number, number][], now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000;
  return carried.reduce((sum, [at, bytes]) => (at >= midnight ? sum + bytes : sum), 0);
}

export function amount(bytes: number): string {
  const scaled = (value: number, unit: string) => {
    const shown = value < 10 ? Math.round(value * 10) / 10 : Math.round(value);
    return `${shown} ${unit}`;
  };
  if (bytes >= 1e9) return scaled(bytes / 1e9, "GB");
  if (bytes >= 1e6) return scaled(bytes / 1e6, "MB");
  if (bytes >= 1e3) return scaled(bytes / 1e3, "KB");
  return `${bytes} bytes`;
}

/** A folder's name: the text after its last "/", the whole path when there is none. */
export function folderName(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? path : path.slice(at + 1);
}

/** A folder's path with the person's home written "~". */
export function folderPath(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+(?=\/|$)/, "~");
}

/** A picked application's name: its last "/" segment without ".app" or ".exe". */
export function appName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1).replace(/\.(app|exe)$/i, "");
}

export function noun(status: AppStatus | null): string {
  return status?.noun ?? "Mac";
}
