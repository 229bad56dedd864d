// The stand-in's vault item procedures over the wire: the service's checks
// and texts, batches whole or not at all, a scripted failure in a chosen
// batch, and the request log's times.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { TRPCClientError } from "@trpc/client";
import { createServiceClient, type ServiceClient } from "../../bridge/service/client";
import type { RequestCarrier } from "../../bridge/service/transport";
import { startStandInService, type StandInService } from "./service_stand_in";
import { vaultItemsState } from "./vault_item_fixtures";

let service: StandInService;
let count = 0;

beforeAll(async () => { service = await startStandInService(); });
afterAll(async () => { await service.close(); });

function fresh(): { scenario: string; api: ServiceClient } {
  const scenario = `vault-items-${++count}`;
  const carrier: RequestCarrier = {
    async call(request) {
      const answer = await fetch(service.origin + request.path, {
        method: request.method, headers: { ...request.headers, cookie: `scenario=${scenario}` }, body: request.body });
      const headers: Record<string, string> = {};
      answer.headers.forEach((value, key) => { headers[key] = value; });
      return { status: answer.status, headers, body: await answer.text() };
    },
  };
  return { scenario, api: createServiceClient({ carrier, inShell: false, warn: () => {} }) };
}

const id = (n: number) => `vi_${String(n).padStart(22, "0")}`;
const item = (n: number, extra: Record<string, unknown> = {}) => ({
  id: id(n), kind: "sign-in" as const, name: `Item ${n}`, places: [], fields: ["password"], payload: "vi1.AAAA", ...extra });
const refusal = async (call: Promise<unknown>) => {
  try {
    await call;
    return "fulfilled";
  } catch (error) {
    return error instanceof TRPCClientError ? `${(error.data as { code?: string } | undefined)?.code}: ${error.message}` : String(error);
  }
};
const itemsOf = (scenario: string) => vaultItemsState(service.control.scenario(scenario).state).items;

describe("the stand-in's vault items", () => {
  it("adds, changes, sets the rule of and removes an item", async () => {
    const { scenario, api } = fresh();
    const apps = api.client.vorn.apps;
    await apps.vaultAddItem.mutate(item(1, { face: { username: "ann" } }));
    await apps.vaultUpdateItem.mutate({ item: id(1), name: "Renamed" });
    await apps.vaultUpdateItem.mutate({ item: id(1), fields: ["username", "password"], payload: "vi1.BBBB" });
    await apps.vaultSetRule.mutate({ item: id(1), rule: "dont-ask", by: `vw_${"w".repeat(22)}` });
    expect(itemsOf(scenario)).toMatchObject([{ id: id(1), name: "Renamed", fields: ["username", "password"], payload: "vi1.BBBB",
      face: {}, rule: "dont-ask", ruleBy: `vw_${"w".repeat(22)}` }]);
    await apps.vaultSetRule.mutate({ item: id(1), rule: "ask" });
    expect(itemsOf(scenario)[0]).toMatchObject({ rule: "ask", ruleBy: null });
    await apps.vaultRemoveItem.mutate({ item: id(1) });
    expect(itemsOf(scenario)).toEqual([]);
    expect(await refusal(apps.vaultRemoveItem.mutate({ item: id(1) }))).toBe("BAD_REQUEST: That isn't in your vault any more.");
  });

  it("refuses with the service's texts", async () => {
    const { api } = fresh();
    const apps = api.client.vorn.apps;
    await apps.vaultAddItem.mutate(item(1));
    const cases: [Promise<unknown>, string][] = [
      [apps.vaultAddItem.mutate(item(2, { fields: ["password", "password"] })), "A field is there twice."],
      [apps.vaultAddItem.mutate(item(1)), "That item is already in your vault."],
      [apps.vaultUpdateItem.mutate({ item: id(1), payload: "vi1.X" }), "New values come with their fields."],
      [apps.vaultUpdateItem.mutate({ item: id(1), fields: ["password"] }), "New values come with their fields."],
      [apps.vaultUpdateItem.mutate({ item: id(1), name: "N", face: { username: "x" } }), "An item's face changes with its values."],
      [apps.vaultUpdateItem.mutate({ item: id(1) }), "Nothing about it changed."],
    ];
    for (const [call, message] of cases) expect(await refusal(call)).toBe(`BAD_REQUEST: ${message}`);
    // The shape: a payload not sealed as an item, a 61-character name.
    expect(await refusal(apps.vaultAddItem.mutate(item(3, { payload: "plain" })))).toMatch(/^BAD_REQUEST/);
    expect(await refusal(apps.vaultAddItem.mutate(item(3, { name: "n".repeat(61) })))).toMatch(/^BAD_REQUEST/);
  });

  it("takes 1 to 100 items a batch, each batch whole or not at all", async () => {
    const { scenario, api } = fresh();
    const batch = (from: number, n: number) => Array.from({ length: n }, (_, i) => item(from + i));
    expect(await refusal(api.client.vorn.apps.vaultAddItems.mutate({ items: [] }))).toMatch(/^BAD_REQUEST/);
    expect(await refusal(api.client.vorn.apps.vaultAddItems.mutate({ items: batch(0, 101) }))).toMatch(/^BAD_REQUEST/);
    await api.client.vorn.apps.vaultAddItems.mutate({ items: batch(0, 100) });
    await api.client.vorn.apps.vaultAddItems.mutate({ items: batch(100, 1) });
    expect(await refusal(api.client.vorn.apps.vaultAddItems.mutate({ items: [item(200), item(5)] })))
      .toBe("BAD_REQUEST: That item is already in your vault.");
    expect(itemsOf(scenario)).toHaveLength(101);
    vaultItemsState(service.control.scenario(scenario).state).most = 102;
    expect(await refusal(api.client.vorn.apps.vaultAddItems.mutate({ items: batch(300, 2) }))).toBe("BAD_REQUEST: Your vault is full.");
    expect(itemsOf(scenario)).toHaveLength(101);
  });

  it("fails a chosen batch as scripted and logs when each came", async () => {
    const { scenario, api } = fresh();
    service.control.fail(scenario, "vorn.apps.vaultAddItems", "BAD_REQUEST", "The vault is busy.", 1, 1);
    const before = Date.now();
    await api.client.vorn.apps.vaultAddItems.mutate({ items: [item(1)] });
    expect(await refusal(api.client.vorn.apps.vaultAddItems.mutate({ items: [item(2)] }))).toBe("BAD_REQUEST: The vault is busy.");
    await api.client.vorn.apps.vaultAddItems.mutate({ items: [item(3)] });
    expect(itemsOf(scenario).map((i) => i.id)).toEqual([id(1), id(3)]);
    const log = service.control.requestsOf(scenario);
    expect(log).toHaveLength(3);
    for (const [at, entry] of log.entries()) {
      expect(entry.at).toBeGreaterThanOrEqual(at === 0 ? before : log[at - 1]!.at);
      expect(entry.at).toBeLessThanOrEqual(Date.now());
    }
  });
});
