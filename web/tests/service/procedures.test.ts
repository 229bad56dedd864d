// The stand-in serves exactly the procedures of the pages' table.
import { describe, expect, it } from "vitest";
import { procedureList } from "../../bridge/service/procedures";
import { defaultFixtures } from "./fixtures";

describe("the procedure table and the stand-in", () => {
  it("has a fixture for every listed procedure and none for an unlisted one", () => {
    const listed = procedureList().map((p) => p.name).sort();
    expect(Object.keys(defaultFixtures).sort()).toEqual(listed);
  });

  it("lists every name once, each a query or a mutation", () => {
    const names = procedureList().map((p) => p.name);
    expect(new Set(names).size).toBe(names.length);
    for (const { def } of procedureList()) expect(["query", "mutation"]).toContain(def.kind);
  });
});
