// The watch stream's connection rules on fake timers with a scripted socket,
// the hostile frames it drops, presences and the poll's pace.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WatchConnection, type SocketLike } from "../connection";
import { freshSnapshot, pollEvery } from "../polling";
import { PresenceBoard, streamId } from "../presences";
import { kDroppedPrefix, readFrame, type ServiceFrame } from "../schema";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly url: string, readonly protocols: string[]) {}
  send(data: string) { this.sent.push(data); }
  close() { this.closed = true; this.readyState = 3; }
  opened() { this.readyState = 1; this.onopen?.({}); }
  hear(data: unknown) { this.onmessage?.({ data }); }
  lost() { this.readyState = 3; this.onclose?.({}); }
}

function harness(addressFails = false) {
  const sockets: FakeSocket[] = [];
  const frames: ServiceFrame[] = [];
  const lives: boolean[] = [];
  const warnings: string[] = [];
  let addresses = 0;
  const connection = new WatchConnection({
    address: async () => {
      addresses += 1;
      if (addressFails) throw new Error("no address");
      return { url: "wss://watch.invalid/s", protocols: ["vorn.watch", "bearer.x"] };
    },
    socket: (url, protocols) => {
      const socket = new FakeSocket(url, protocols);
      sockets.push(socket);
      return socket;
    },
    first: { type: "watch", after: 0, device: "web", cards: true, vorn: "v1" },
    onFrame: (frame) => frames.push(frame),
    onLive: (live) => lives.push(live),
    warn: (line) => warnings.push(line),
  });
  return { connection, sockets, frames, lives, warnings, addresses: () => addresses };
}

describe("connection", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("sends watch on open, pings at 15 s, closes at the 30 s check after silence, reconnects after 1 s", async () => {
    const { connection, sockets, lives } = harness();
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(1);
    expect(sockets[0]!.protocols).toEqual(["vorn.watch", "bearer.x"]);
    sockets[0]!.opened();
    expect(JSON.parse(sockets[0]!.sent[0]!)).toEqual({ type: "watch", after: 0, device: "web", cards: true, vorn: "v1" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sockets[0]!.sent.at(-1)).toBe('{"type":"ping"}');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(sockets[0]!.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets[0]!.closed).toBe(true);
    expect(lives).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    connection.stop();
  });

  it("a frame heard keeps the stream open past 25 s", async () => {
    const { connection, sockets } = harness();
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.opened();
    await vi.advanceTimersByTimeAsync(20_000);
    sockets[0]!.hear('{"type":"pong"}');
    await vi.advanceTimersByTimeAsync(25_000);
    expect(sockets[0]!.closed).toBe(false);
    connection.stop();
    expect(sockets[0]!.closed).toBe(true);
  });

  it("consecutive failures wait 1, 2, 5, 15 and 15 s; an open resets the count", async () => {
    const { connection, sockets } = harness();
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let failure = 0; failure < 5; failure += 1) {
      const count = sockets.length;
      sockets.at(-1)!.lost();
      let waited = 0;
      while (sockets.length === count) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1_000, 2_000, 5_000, 15_000, 15_000]);
    sockets.at(-1)!.opened();
    const count = sockets.length;
    sockets.at(-1)!.lost();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sockets.length).toBe(count + 1);
    connection.stop();
  });

  it("a failed address request backs off the same way", async () => {
    const { connection, addresses } = harness(true);
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(addresses()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(addresses()).toBe(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(addresses()).toBe(3);
    connection.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(addresses()).toBe(3);
  });

  it("stop answers false while closed and true while open", async () => {
    const { connection, sockets } = harness();
    expect(connection.send({ type: "stop" })).toBe(false);
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(connection.send({ type: "stop" })).toBe(false);
    sockets[0]!.opened();
    expect(connection.send({ type: "stop" })).toBe(true);
    connection.stop();
    expect(connection.send({ type: "stop" })).toBe(false);
  });

  it("drops frames that do not fit with one warning each and stays open", async () => {
    const { connection, sockets, frames, warnings } = harness();
    connection.start();
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.opened();
    const junk = "x".repeat(5 * 1024 * 1024);
    for (const data of ["not json", new ArrayBuffer(4), '{"type":"event","event":{"type":"delta"}}', '[1,2]',
      JSON.stringify({ type: "ask", id: "a".repeat(65), status: "open" }),
      JSON.stringify({ type: "ask", id: "a1", status: "open", line: "l".repeat(501) }), junk]) {
      sockets[0]!.hear(data);
    }
    sockets[0]!.hear(JSON.stringify({ type: "ask", id: "a".repeat(64), status: "open", line: "l".repeat(500) }));
    expect(warnings).toHaveLength(7);
    for (const line of warnings) {
      expect(line.startsWith(kDroppedPrefix)).toBe(true);
      expect(line.length).toBeLessThanOrEqual(kDroppedPrefix.length + 1 + 120 + 1 + 200);
    }
    expect(frames.map((f) => f.type)).toEqual(["ask"]);
    expect(sockets[0]!.closed).toBe(false);
    connection.stop();
  });
});

describe("frames", () => {
  it("reads each service message", () => {
    const warn = vi.fn();
    expect(readFrame('{"type":"hello","protocol":1,"turn":null}', warn)).toEqual({ type: "hello", protocol: 1, turn: null });
    expect(readFrame('{"type":"senses","senses":[{"presence":"p1","task":null,"kind":"hear","on":"call","leftS":3}]}', warn))
      .toEqual({ type: "senses", senses: [{ presence: "p1", task: null, kind: "hear", on: "call", at: "", leftS: 3, shut: false }] });
    expect(readFrame('{"type":"event","event":{"type":"delta","turn":"t1","seq":0,"text":"x"}}', warn)).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe("presences", () => {
  const presence = (id: string, leftS: number | null) => ({ presence: id, task: null, kind: "hear" as const, on: "call", at: "",
    leftS, shut: false });

  it("a timed presence is gone from the shown list after its seconds", () => {
    const board = new PresenceBoard();
    board.report("vorn:abc", [presence("p1", 3), presence("p2", null)], 1_000);
    expect(board.timed()).toBe(true);
    expect(board.shown(3_999).map((p) => p.presence)).toEqual(["p1", "p2"]);
    expect(board.shown(4_000).map((p) => p.presence)).toEqual(["p2"]);
  });

  it("shows the list of the stream that reported last; a closed stream's list is dropped", () => {
    const board = new PresenceBoard();
    board.report("t1:aaa", [presence("p1", null)], 0);
    board.report("vorn:bbb", [presence("p2", null)], 0);
    expect(board.shown(0).map((p) => p.presence)).toEqual(["p2"]);
    board.closed("vorn:bbb");
    expect(board.shown(0)).toEqual([]);
    expect(streamId("t9", () => 0)).toBe("t9:aaaaaaaa");
    expect(streamId(null, () => 0.999)).toBe("vorn:zzzzzzzz");
  });
});

describe("polling", () => {
  it.each([
    [{ live: true, turnReported: true, newestIsPerson: true, taskScope: true }, null],
    [{ live: false, turnReported: true, newestIsPerson: false, taskScope: false }, 1_500],
    [{ live: false, turnReported: false, newestIsPerson: true, taskScope: false }, 3_000],
    [{ live: false, turnReported: false, newestIsPerson: false, taskScope: true }, 3_000],
    [{ live: false, turnReported: false, newestIsPerson: false, taskScope: false }, null],
  ])("%j polls every %s", (state, every) => {
    expect(pollEvery(state)).toBe(every);
  });

  it("ignores an answer fetched before the stream went down", () => {
    expect(freshSnapshot(999, 1_000)).toBe(false);
    expect(freshSnapshot(1_000, 1_000)).toBe(true);
    expect(freshSnapshot(5, null)).toBe(true);
  });
});
