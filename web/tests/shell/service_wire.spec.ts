import type { Page } from "@playwright/test";
import { createServiceClient, type ServiceClient } from "../../bridge/service/client";
import type { ApiAnswer, ApiCall } from "../../bridge/commands";
import { invoke, test, expect, type Program } from "./program";

// The service client's wire through the program: the client (the pages' own
// module, run here in the test's process) carries each request with the
// main window's `api` command, so the backend sends it to the worker's
// stand-in service, whose request log shows the batching, the encoding and
// the headers: the page's fixed ones and the device's the backend adds.

function throughTheProgram(page: Page): ServiceClient {
  return createServiceClient({
    inShell: true,
    warn: () => {},
    carrier: {
      async call(request: ApiCall): Promise<ApiAnswer> {
        const answer = await invoke(page, "api", { call: request });
        if (answer !== null && typeof answer === "object" && "rejected" in answer) {
          throw new Error(String((answer as { rejected: unknown }).rejected));
        }
        return answer as ApiAnswer;
      },
    },
  });
}

/** The stand-in's log of the program's calls to the procedures since `from`. */
const procedures = (program: Program, from: number) =>
  program.service.control.requestsOf("default").slice(from).filter((r) => r.path.startsWith("/api/trpc/"));

test("queries and mutations of one turn are one request each, encoded, with the page's and the device's headers",
  async ({ open, program }) => {
    const page = await open("main");
    const api = throughTheProgram(page);
    let from = program.service.control.requestsOf("default").length;

    const [vorns, tasks] = await Promise.all([api.client.vorn.vorns.query(), api.client.vorn.tasks.query({ scheduled: true })]);
    expect(vorns.vorns[0]!.id).toBe("v-main");
    expect(tasks.tasks[0]!.at).toBeInstanceOf(Date);
    const [get, ...noMore] = procedures(program, from);
    expect(noMore).toEqual([]);
    expect(get!.method).toBe("GET");
    expect(get!.path).toBe("/api/trpc/vorn.vorns,vorn.tasks");
    const query = new URL(get!.url, "http://x").searchParams;
    expect(query.get("batch")).toBe("1");
    expect(Object.keys(JSON.parse(query.get("input")!) as object).sort()).toEqual(["0", "1"]);
    expect(get!.headers).toMatchObject({ "x-vorn-platform": "macos", "x-vorn-app-version": "0.1.68",
      "x-vorn-app": "vorn-desktop", "x-vorn-files-pass": "1" });
    expect(get!.headers["x-vorn-device-id"]).toMatch(/.+/);

    from = program.service.control.requestsOf("default").length;
    await Promise.all([api.client.vorn.rename.mutate({ name: "Pip" }), api.client.vorn.seen.mutate({ upTo: new Date(0) })]);
    const [post, ...none] = procedures(program, from);
    expect(none).toEqual([]);
    expect(post!.method).toBe("POST");
    expect(post!.url).toBe("/api/trpc/vorn.rename,vorn.seen?batch=1");
    expect(post!.headers["content-type"]).toBe("application/json");
    expect(post!.headers["x-vorn-device-id"]).toMatch(/.+/);
    expect(JSON.parse(post!.body)).toEqual({ 0: { json: { name: "Pip" } },
      1: { json: { upTo: "1970-01-01T00:00:00.000Z" }, meta: { values: { upTo: ["Date"] }, v: 1 } } });
  });

test("an answer's dates, maps, sets, big integers and undefined members come through; a hostile input is never sent",
  async ({ open, program }) => {
    const page = await open("main");
    const api = throughTheProgram(page);
    const fixture = program.service.control.scenario("default").fixtures["vorn.vorns"];
    program.service.control.answer("default", "vorn.vorns", {
      m: new Map([["a", 1]]), s: new Set(["x", "y"]), n: 12345678901234567890n, u: undefined, d: new Date(86_400_000),
    });
    try {
      const answer = (await api.client.vorn.vorns.query()) as unknown as Record<string, unknown>;
      expect(answer.m).toEqual(new Map([["a", 1]]));
      expect(answer.s).toEqual(new Set(["x", "y"]));
      expect(answer.n).toBe(12345678901234567890n);
      expect("u" in answer && answer.u === undefined).toBe(true);
      expect(answer.d).toEqual(new Date(86_400_000));
    } finally {
      program.service.control.answer("default", "vorn.vorns", fixture);
    }
    const from = program.service.control.requestsOf("default").length;
    const hostile = JSON.parse('{"name":"x","__proto__":{"polluted":true}}') as { name: string };
    await expect(api.client.vorn.rename.mutate(hostile)).rejects.toThrow(/__proto__/);
    expect(procedures(program, from)).toEqual([]);
  });

test("a batch of 40 queries is one long GET the backend carries; a failed item fails alone", async ({ open, program }) => {
  const page = await open("main");
  const api = throughTheProgram(page);
  let from = program.service.control.requestsOf("default").length;
  const answers = await Promise.all(Array.from({ length: 40 }, (_, at) =>
    at % 2 === 0 ? api.client.vorn.vorns.query() : api.client.vorn.tasks.query({ vorn: `v-${"x".repeat(50)}-${at}` })));
  expect(answers).toHaveLength(40);
  const [long, ...rest] = procedures(program, from);
  expect(rest).toEqual([]);
  expect(long!.url.length).toBeGreaterThan(3000);

  from = program.service.control.requestsOf("default").length;
  // The next call of vorn.tasks fails; the other item of its batch is answered.
  program.service.control.fail("default", "vorn.tasks", "FORBIDDEN", "Not yours", 1);
  const [vorns, tasks] = await Promise.allSettled([api.client.vorn.vorns.query(), api.client.vorn.tasks.query({})]);
  expect(vorns.status).toBe("fulfilled");
  expect(tasks.status === "rejected" && (tasks.reason as Error).message).toBe("Not yours");
  expect(procedures(program, from)).toHaveLength(1);
});
