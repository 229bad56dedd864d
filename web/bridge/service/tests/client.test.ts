// The service client against the stand-in service (wire, answers) and
// against a scripted carrier on a fake clock (retries, session recovery).
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import superjson from "superjson";
import { createServiceClient, type ServiceClient } from "../client";
import type { RequestCarrier } from "../transport";
import type { ApiAnswer, ApiCall } from "../../commands";
import { startStandInService, type StandInService } from "../../../tests/service/service_stand_in";

let service: StandInService;
let scenarioCount = 0;

beforeAll(async () => { service = await startStandInService(); });
afterAll(async () => { await service.close(); });

/** A carrier to the stand-in under its own scenario, as a browser would fetch the page's origin. */
function toStandIn(scenario: string): RequestCarrier & { sent: ApiCall[] } {
  const sent: ApiCall[] = [];
  return {
    sent,
    async call(request) {
      sent.push(request);
      const answer = await fetch(service.origin + request.path, {
        method: request.method,
        headers: { ...request.headers, cookie: `scenario=${scenario}` },
        body: request.body,
      });
      const headers: Record<string, string> = {};
      answer.headers.forEach((value, key) => { headers[key] = value; });
      return { status: answer.status, headers, body: await answer.text() };
    },
  };
}

function fresh(inShell = false): { scenario: string; api: ServiceClient; carrier: ReturnType<typeof toStandIn> } {
  const scenario = `client-${++scenarioCount}`;
  const carrier = toStandIn(scenario);
  return { scenario, api: createServiceClient({ carrier, inShell, warn: () => {} }), carrier };
}

const messageOf = (outcome: PromiseSettledResult<unknown>) =>
  outcome.status === "rejected" ? (outcome.reason as Error).message : "fulfilled";

describe("wire", () => {
  it("sends the queries of one turn as one GET with positional members", async () => {
    const { scenario, api } = fresh();
    const [vorns, tasks] = await Promise.all([api.client.vorn.vorns.query(), api.client.vorn.tasks.query({ scheduled: true })]);
    expect(vorns.vorns[0]!.id).toBe("v-main");
    expect(tasks.tasks[0]!.at).toBeInstanceOf(Date);
    expect(tasks.tasks[0]!.at.toISOString()).toBe("2026-12-01T09:30:00.000Z");
    const requests = service.control.requestsOf(scenario);
    expect(requests).toHaveLength(1);
    const [request] = requests;
    expect(request!.method).toBe("GET");
    expect(request!.path).toBe("/api/trpc/vorn.vorns,vorn.tasks");
    const query = new URL(request!.url, "http://x").searchParams;
    expect(query.get("batch")).toBe("1");
    const input = JSON.parse(query.get("input")!) as Record<string, unknown>;
    expect(Object.keys(input).sort()).toEqual(["0", "1"]);
    expect(input["1"]).toEqual({ json: { scheduled: true } });
  });

  it("sends the mutations of one turn as one POST with a JSON body", async () => {
    const { scenario, api } = fresh();
    await Promise.all([api.client.vorn.rename.mutate({ name: "Pip" }), api.client.vorn.seen.mutate({ upTo: new Date(0) })]);
    const [request, ...rest] = service.control.requestsOf(scenario);
    expect(rest).toHaveLength(0);
    expect(request!.method).toBe("POST");
    expect(request!.url).toBe("/api/trpc/vorn.rename,vorn.seen?batch=1");
    expect(request!.headers["content-type"]).toBe("application/json");
    const body = JSON.parse(request!.body) as Record<string, { json: unknown; meta?: unknown }>;
    expect(body["0"]).toEqual({ json: { name: "Pip" } });
    expect(body["1"]).toEqual({ json: { upTo: "1970-01-01T00:00:00.000Z" }, meta: { values: { upTo: ["Date"] }, v: 1 } });
  });

  it("keeps dates, maps, sets, big integers and undefined members through an answer", async () => {
    const { scenario, api } = fresh();
    service.control.answer(scenario, "vorn.vorns", {
      m: new Map([["a", 1]]), s: new Set(["x", "y"]), n: 12345678901234567890n, u: undefined, d: new Date(86_400_000),
    });
    const answer = (await api.client.vorn.vorns.query()) as unknown as Record<string, unknown>;
    expect(answer.m).toEqual(new Map([["a", 1]]));
    expect(answer.s).toEqual(new Set(["x", "y"]));
    expect(answer.n).toBe(12345678901234567890n);
    expect("u" in answer && answer.u === undefined).toBe(true);
    expect(answer.d).toEqual(new Date("1970-01-02T00:00:00.000Z"));
  });

  it("refuses an input with a __proto__ member before anything is sent", async () => {
    const { scenario, api, carrier } = fresh();
    const hostile = JSON.parse('{"name":"x","__proto__":{"polluted":true}}') as { name: string };
    await expect(api.client.vorn.rename.mutate(hostile)).rejects.toThrow(/__proto__/);
    expect(carrier.sent).toHaveLength(0);
    expect(service.control.requestsOf(scenario)).toHaveLength(0);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    [true, { "x-vorn-platform": "macos", "x-vorn-app-version": "0.1.68", "x-vorn-app": "vorn-desktop", "x-vorn-files-pass": "1" }],
    [false, { "x-vorn-platform": "macos", "x-vorn-app-version": "0.1.68", "x-vorn-app": undefined, "x-vorn-files-pass": undefined }],
  ])("carries the fixed headers (in the shell: %s)", async (inShell, expected) => {
    const { scenario, api } = fresh(inShell);
    await api.client.vorn.vorns.query();
    await api.client.vorn.rename.mutate({ name: "Pip" });
    const requests = service.control.requestsOf(scenario);
    expect(requests).toHaveLength(2);
    for (const request of requests) {
      for (const [name, value] of Object.entries(expected)) expect(request.headers[name]).toBe(value);
    }
  });

  it("carries a batch of 40 queries in one long GET", async () => {
    const { scenario, api } = fresh();
    const answers = await Promise.all(Array.from({ length: 40 }, (_, at) =>
      at % 2 === 0 ? api.client.vorn.vorns.query() : api.client.vorn.tasks.query({ vorn: `v-${"x".repeat(50)}-${at}` })));
    expect(answers).toHaveLength(40);
    const requests = service.control.requestsOf(scenario);
    expect(requests).toHaveLength(1);
    expect(requests[0]!.url.length).toBeGreaterThan(3000);
  });
});

describe("answers", () => {
  it("fails only the item the service failed, also under a 500", async () => {
    const { scenario, api } = fresh();
    service.control.fail(scenario, "vorn.tasks", "BAD_REQUEST", "That task is gone.");
    service.control.breakAnswer(scenario, "vorn.tasks", "status-500");
    const [vorns, tasks] = await Promise.allSettled([api.client.vorn.vorns.query(), api.client.vorn.tasks.query()]);
    expect(vorns.status).toBe("fulfilled");
    expect(messageOf(tasks)).toBe("That task is gone.");
    expect(((tasks as PromiseRejectedResult).reason as { data: unknown }).data).toMatchObject({ code: "BAD_REQUEST", httpStatus: 400 });
  });

  it.each([
    ["no-result", "vorn.vorns", ["Unable to transform response from server", "fulfilled"]],
    ["missing", "vorn.tasks", ["fulfilled", "Missing result"]],
    ["not-json", "vorn.vorns", ["failed", "failed"]],
  ] as const)("a broken answer (%s of %s)", async (breakage, procedure, expected) => {
    const { scenario, api } = fresh();
    service.control.breakAnswer(scenario, procedure, breakage);
    const outcomes = await Promise.allSettled([api.client.vorn.vorns.query(), api.client.vorn.tasks.query()]);
    const messages = outcomes.map(messageOf);
    expected.forEach((want, at) => {
      if (want === "failed") expect(messages[at]).not.toBe("fulfilled");
      else expect(messages[at]).toBe(want);
    });
  });

  it("takes a single object as the answer to every call of the batch", async () => {
    const { scenario, api } = fresh();
    service.control.breakAnswer(scenario, "vorn.vorns", "single");
    const [first, second] = await Promise.all([api.client.vorn.vorns.query(), api.client.vorn.tasks.query()]);
    expect(first).toEqual(second);
    expect(first.vorns[0]!.id).toBe("v-main");
  });

  it("fails an aborted call with Aborted and still answers the rest of its batch", async () => {
    const { scenario, api } = fresh();
    const abort = new AbortController();
    const aborted = api.client.vorn.vorns.query(undefined, { signal: abort.signal });
    const kept = api.client.vorn.tasks.query();
    abort.abort();
    const [a, k] = await Promise.allSettled([aborted, kept]);
    expect(messageOf(a)).toBe("Aborted");
    expect(k.status).toBe("fulfilled");
    expect(service.control.requestsOf(scenario).map((r) => r.path)).toEqual(["/api/trpc/vorn.tasks"]);
  });

  it("fails the whole batch when the carrier fails", async () => {
    const api = createServiceClient({ carrier: { call: () => Promise.reject(new Error("Only Vorn's own API")) },
      inShell: true, warn: () => {} });
    const outcomes = await Promise.allSettled([api.client.vorn.vorns.query(), api.client.vorn.tasks.query()]);
    expect(outcomes.map(messageOf)).toEqual(["Only Vorn's own API", "Only Vorn's own API"]);
  });
});

// A carrier that answers each item from a list of scripted outcomes, per procedure.
function scriptedCarrier(outcome: (name: string) => "ok" | "UNAUTHORIZED" | "BAD_REQUEST", hold?: Promise<void>) {
  const sent: ApiCall[] = [];
  const carrier: RequestCarrier = {
    async call(request): Promise<ApiAnswer> {
      sent.push(request);
      if (hold) await hold;
      const names = request.path.split("?")[0]!.slice("/api/trpc/".length).split(",");
      const items = names.map((name) => {
        const kind = outcome(name);
        if (kind === "ok") return { result: { data: superjson.serialize({ ok: name }) } };
        const status = kind === "UNAUTHORIZED" ? 401 : 400;
        return { error: superjson.serialize({ message: kind, code: kind === "UNAUTHORIZED" ? -32001 : -32600,
          data: { code: kind, httpStatus: status, path: name } }) };
      });
      return { status: 200, headers: { "content-type": "application/json" }, body: JSON.stringify(items) };
    },
  };
  return { carrier, sent };
}

describe("retries", () => {
  afterEach(() => { vi.useRealTimers(); });

  it("tries a failed query once more 1 s later and never retries a mutation", async () => {
    vi.useFakeTimers();
    const { carrier, sent } = scriptedCarrier(() => "BAD_REQUEST");
    const api = createServiceClient({ carrier, inShell: true, warn: () => {} });
    const query = api.queries.fetchQuery({ queryKey: ["vorns"], queryFn: () => api.client.vorn.vorns.query() });
    query.catch(() => {});
    await vi.advanceTimersByTimeAsync(10);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(980);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent).toHaveLength(2);
    await expect(query).rejects.toThrow("BAD_REQUEST");

    const mutation = api.queries.getMutationCache().build(api.queries, {
      mutationFn: () => api.client.vorn.rename.mutate({ name: "Pip" }),
    });
    const done = mutation.execute(undefined);
    done.catch(() => {});
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(done).rejects.toThrow("BAD_REQUEST");
    expect(sent).toHaveLength(3);
  });
});

describe("session recovery", () => {
  function recovering(outcome: (name: string) => "ok" | "UNAUTHORIZED" | "BAD_REQUEST") {
    let clock = 1_000_000;
    const warnings: [string, unknown][] = [];
    const { carrier, sent } = scriptedCarrier(outcome);
    const api = createServiceClient({ carrier, inShell: true, now: () => clock, warn: (l, f) => warnings.push([l, f]) });
    const signOuts: number[] = [];
    api.session.setOnUnauthorized(() => signOuts.push(clock));
    return { api, warnings, sent, signOuts, at: (ms: number) => { clock = 1_000_000 + ms; } };
  }
  const refuse = (api: ServiceClient) => api.client.vorn.vorns.query().catch(() => {});
  const succeed = (api: ServiceClient) => api.client.vorn.tasks.query().catch(() => {});
  const fired = (warnings: [string, unknown][]) => warnings.filter(([line]) => line === "auth.session_recovery_fired");

  it.each([
    // [what happens, after the mark was set at 0 ms, signed out?]
    ["two refusals within the first 10 s", [[1_000, refuse], [9_000, refuse]], false],
    ["two refusals after the first 10 s", [[10_500, refuse], [11_000, refuse]], true],
    ["a success between two late refusals", [[10_500, refuse], [10_700, succeed], [11_000, refuse]], false],
    ["one refusal inside, one after the first 10 s", [[9_000, refuse], [10_500, refuse]], true],
  ] as const)("%s", async (_, steps, signedOut) => {
    const { api, warnings, signOuts, at } = recovering((name) => (name === "vorn.vorns" ? "UNAUTHORIZED" : "ok"));
    at(0);
    api.session.set("mark-a");
    for (const [ms, step] of steps) {
      at(ms);
      await step(api);
    }
    expect(signOuts.length > 0).toBe(signedOut);
    expect(fired(warnings)).toEqual(signedOut ? [["auth.session_recovery_fired", { path: "vorn.vorns" }]] : []);
  });

  it("does not count a refusal of a call started under the previous mark", async () => {
    let release!: () => void;
    const hold = new Promise<void>((resolve) => { release = resolve; });
    let clock = 0;
    const { carrier } = scriptedCarrier(() => "UNAUTHORIZED", hold);
    const api = createServiceClient({ carrier, inShell: true, now: () => clock, warn: () => {} });
    const signOuts: number[] = [];
    api.session.setOnUnauthorized(() => signOuts.push(clock));
    api.session.set("mark-a");
    clock = 20_000;
    const old = api.client.vorn.vorns.query().catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 5));
    api.session.set("mark-b");
    clock = 40_000;
    release();
    await old;
    await api.client.vorn.vorns.query().catch(() => {});
    expect(signOuts).toEqual([]);
    await api.client.vorn.vorns.query().catch(() => {});
    expect(signOuts).toEqual([40_000]);
  });

  it("logs failures, except a refusal while nobody is signed in", async () => {
    const { api, warnings } = recovering((name) => (name === "vorn.vorns" ? "UNAUTHORIZED" : "BAD_REQUEST"));
    await refuse(api);
    await succeed(api);
    expect(warnings).toEqual([["api.request_failed",
      { path: "vorn.tasks", type: "query", code: "BAD_REQUEST", httpStatus: 400 }]]);
    api.session.set("mark-a");
    await refuse(api);
    expect(warnings.at(-1)).toEqual(["api.request_failed",
      { path: "vorn.vorns", type: "query", code: "UNAUTHORIZED", httpStatus: 401 }]);
  });
});
