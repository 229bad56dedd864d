// The live screen's rules without a page: when a viewer link is asked for
// again, the viewer's address and page identity, the window messages the
// viewer frame sends (outside input), what Vorn holds with its 20 s keep,
// and the one live claim per device.

export const kHeldEveryMs = 3_000;
export const kHeldKeepMs = 20_000;
export const kLinkEarlyMs = 180_000;
export const kLinkLeastMs = 30_000;
export const kFrameLoadMostMs = 20_000;

/** A link counts as fresh until 180 s before it expires. */
export function linkFresh(expiresAt: Date, now: number): boolean {
  return now < expiresAt.getTime() - kLinkEarlyMs;
}

/** How long until the link is asked for again: the larger of 30 s and the time left while fresh. */
export function askAgainIn(expiresAt: Date, now: number): number {
  const left = expiresAt.getTime() - kLinkEarlyMs - now;
  return Number.isFinite(left) ? Math.max(kLinkLeastMs, left) : kLinkLeastMs;
}

export interface Held {
  screen: boolean;
  windows: string[];
}

export const kNothingHeld: Held = { screen: false, windows: [] };
export const heldEmpty = (held: Held) => !held.screen && held.windows.length === 0;

/** Reads `vorn.computer.inUse`'s answer; anything unexpected holds nothing. */
export function readHeld(answer: unknown): Held {
  if (answer === null || typeof answer !== "object") return kNothingHeld;
  const { screen, windows } = answer as { screen?: unknown; windows?: unknown };
  const ids = Array.isArray(windows)
    ? windows.slice(0, 256).map((w) => (w !== null && typeof w === "object" ? (w as { id?: unknown }).id : undefined))
      .filter((id): id is string | number => typeof id === "string" || typeof id === "number").map(String)
    : [];
  return { screen: screen === true, windows: ids };
}

/** What the view shows of Vorn's hold: the last held value stays 20 s after the hold becomes empty. */
export interface HeldKeep {
  shown: Held;
  /** When the hold was last seen non-empty. */
  lastAt: number | null;
}

export function keepHeld(previous: HeldKeep, read: Held, now: number): HeldKeep {
  if (!heldEmpty(read)) return { shown: read, lastAt: now };
  if (previous.lastAt !== null && now - previous.lastAt < kHeldKeepMs && !heldEmpty(previous.shown)) return previous;
  return { shown: kNothingHeld, lastAt: previous.lastAt };
}

/** The frame's address: the link plus what Vorn holds and the words it uses. */
export function viewerAddress(url: string, held: Held): string {
  const what = held.screen ? "screen" : held.windows.map((w) => encodeURIComponent(w)).join(",");
  return `${url}&held=${what}&words=app`;
}

/** The address up to "#", then "#c=" and the fragment's `c`: a change outside it needs no reload. */
export function pageIdentity(url: string): string {
  const hash = url.indexOf("#");
  const base = hash < 0 ? url : url.slice(0, hash);
  let c = "";
  if (hash >= 0) {
    try {
      c = new URLSearchParams(url.slice(hash + 1)).get("c") ?? "";
    } catch {
      c = "";
    }
  }
  return `${base}#c=${encodeURIComponent(c)}`;
}

export type ConnectionState = "connecting" | "live" | "reconnecting" | "refused";

export type ViewerMessage =
  | { type: "connection"; state: ConnectionState; why?: string }
  | { type: "renew" }
  | { type: "displays"; displays: number[]; shown: number | null };

export const kMostMessageChars = 16 * 1024;
const kMostDisplays = 16;
const kStates = new Set(["connecting", "live", "reconnecting", "refused"]);

function displaysOf(value: unknown, shown: unknown): ViewerMessage | null {
  if (!Array.isArray(value) || value.length > kMostDisplays) return null;
  if (!value.every((n) => typeof n === "number" && Number.isInteger(n) && n >= 0 && n < 1_000)) return null;
  const picked = typeof shown === "number" && Number.isInteger(shown) && value.includes(shown) ? shown : null;
  return { type: "displays", displays: [...new Set(value as number[])], shown: picked };
}

/** A message from the viewer frame, as an object or as JSON text; anything else is null. */
export function parseViewerMessage(data: unknown): ViewerMessage | null {
  let value = data;
  if (typeof value === "string") {
    if (value.length > kMostMessageChars) return null;
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const m = value as Record<string, unknown>;
  if (m.vorn === "connection") {
    if (typeof m.state !== "string" || !kStates.has(m.state)) return null;
    const why = typeof m.why === "string" && m.why.trim() !== "" ? m.why.slice(0, 500) : undefined;
    return { type: "connection", state: m.state as ConnectionState, ...(why ? { why } : {}) };
  }
  if (m.vorn === "renew") return { type: "renew" };
  if (m.vorn === "displays") return displaysOf(m.displays, m.shown);
  if (m.vorn === undefined) {
    if (m.renew === true) return { type: "renew" };
    if ("displays" in m) return displaysOf(m.displays, m.shown);
  }
  return null;
}

/** The origin of a link's address, or null for one that is not http(s). */
export function linkOrigin(url: string): string | null {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.origin : null;
  } catch {
    return null;
  }
}

/**
 * Whether a window message is the viewer's: from the frame's own window and
 * from the link's origin. Everything else is ignored.
 */
export function fromViewer(event: { source: unknown; origin: string }, frame: unknown, origin: string | null): boolean {
  return frame !== null && frame !== undefined && event.source === frame && origin !== null && event.origin === origin;
}

/** The next display for Tab (step 1) or Shift+Tab (step -1), wrapping round. */
export function stepDisplay(displays: readonly number[], shown: number | null, step: 1 | -1): number | null {
  if (displays.length === 0) return null;
  const at = shown === null ? -1 : displays.indexOf(shown);
  const from = at < 0 ? (step === 1 ? -1 : 0) : at;
  return displays[(from + step + displays.length) % displays.length]!;
}

/**
 * The claims on devices' screens in one window: every view that shows a
 * screen claims its device; the most recent claimer shows the viewer.
 */
export class ScreenClaims {
  private readonly claims = new Map<string, number[]>();
  private readonly listeners = new Set<() => void>();
  private next = 1;

  claim(device: string): number {
    const token = this.next++;
    this.claims.set(device, [...(this.claims.get(device) ?? []), token]);
    this.changed();
    return token;
  }

  release(device: string, token: number): void {
    const left = (this.claims.get(device) ?? []).filter((t) => t !== token);
    if (left.length === 0) this.claims.delete(device);
    else this.claims.set(device, left);
    this.changed();
  }

  live(device: string): number | null {
    return this.claims.get(device)?.at(-1) ?? null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
