// One watch stream: asks the service for its address, opens the socket,
// sends its first frame, checks for silence every 15 s, and reconnects
// after 1, 2, 5, then 15 s (the count starts again when a socket opens).
import { readFrame, type PageFrame, type ServiceFrame } from "./schema";

export const kBackOffMs = [1_000, 2_000, 5_000, 15_000] as const;
export const kCheckEveryMs = 15_000;
export const kSilenceMs = 25_000;

/** The part of a WebSocket the stream uses. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface ConnectionOptions {
  /** The stream's address and subprotocols (`vorn.watch`). */
  address: () => Promise<{ url: string; protocols: string[] }>;
  socket: (url: string, protocols: string[]) => SocketLike;
  /** The first frame once open: `watch` or, for a presence-only stream, `senses`. */
  first: PageFrame;
  onFrame: (frame: ServiceFrame) => void;
  onLive: (live: boolean) => void;
  now?: () => number;
  warn?: (line: string) => void;
}

const kOpen = 1;

export class WatchConnection {
  private socket: SocketLike | null = null;
  private open = false;
  private stopped = true;
  private failures = 0;
  private lastFrame = 0;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private check: ReturnType<typeof setInterval> | null = null;
  private readonly now: () => number;

  constructor(private readonly options: ConnectionOptions) {
    this.now = options.now ?? Date.now;
  }

  get live(): boolean {
    return this.open;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
    this.drop();
  }

  /** Sends a frame; false when the stream is not open. */
  send(frame: PageFrame): boolean {
    if (!this.open || !this.socket || this.socket.readyState !== kOpen) return false;
    this.socket.send(JSON.stringify(frame));
    return true;
  }

  private connect(): void {
    this.options.address().then(({ url, protocols }) => {
      if (this.stopped) return;
      let socket: SocketLike;
      try {
        socket = this.options.socket(url, protocols);
      } catch {
        this.again();
        return;
      }
      this.socket = socket;
      socket.onopen = () => {
        if (this.socket !== socket) return;
        this.open = true;
        this.failures = 0;
        this.lastFrame = this.now();
        socket.send(JSON.stringify(this.options.first));
        this.check = setInterval(() => this.tick(), kCheckEveryMs);
        this.options.onLive(true);
      };
      socket.onmessage = (event) => {
        if (this.socket !== socket) return;
        this.lastFrame = this.now();
        const frame = readFrame(event.data, this.options.warn);
        if (frame) this.options.onFrame(frame);
      };
      socket.onerror = () => {};
      socket.onclose = () => {
        if (this.socket !== socket) return;
        this.drop();
        this.again();
      };
    }, () => this.again());
  }

  private tick(): void {
    if (this.now() - this.lastFrame > kSilenceMs) {
      const socket = this.socket;
      this.drop();
      socket?.close();
      this.again();
      return;
    }
    this.send({ type: "ping" });
  }

  private drop(): void {
    if (this.check) clearInterval(this.check);
    this.check = null;
    const socket = this.socket;
    this.socket = null;
    const was = this.open;
    this.open = false;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      try { socket.close(); } catch { /* a socket that cannot close is gone */ }
    }
    if (was) this.options.onLive(false);
  }

  private again(): void {
    if (this.stopped || this.retry) return;
    const wait = kBackOffMs[Math.min(this.failures, kBackOffMs.length - 1)]!;
    this.failures += 1;
    this.retry = setTimeout(() => {
      this.retry = null;
      if (!this.stopped) this.connect();
    }, wait);
  }
}
