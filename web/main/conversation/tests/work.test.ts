// Work groups, tool glyphs and trace rows.
import { describe, expect, it } from "vitest";
import { messageSchema } from "../../live/schema";
import { readTrace, spreadCalls, stepGlyph, toolCalls, toolGlyph, workGroups, type GroupItem, type RecordedStep, type ToolCall,
  type TurnAsk } from "../work";

const at = (minute: number) => new Date(Date.parse("2026-12-28T09:00:00Z") + minute * 60_000);
const message = (id: string, direction: "inbound" | "outbound", minute: number, extra: Record<string, unknown> = {}) =>
  messageSchema.parse({ id, direction, text: id, recordedAt: at(minute).toISOString(), ...extra });
const step = (id: string, minute: number, pose?: string): RecordedStep => ({ id, text: id, past: id, pose, at: at(minute) });
const call = (name: string) => ({ type: "tool_call", name, input: {} });

describe("glyphs", () => {
  it.each([
    ["web__search", "web"], ["tools__search_web", "web"], ["x__browse", "web"], ["a__web", "web"],
    ["system__output", "computer"], ["computer__click", "computer"], ["box__read_screen", "computer"], ["x__files", "computer"],
    ["shop__lookup", "shop"], ["mind__recall", "memory"], ["phone__notify", "messages"], ["maps__route", null], ["websearch", null],
  ])("%s", (name, glyph) => {
    expect(toolGlyph(name)).toBe(glyph);
  });

  it.each([["lookup", "search"], ["computer", "computer"], ["starting", "computer"], ["reading", "web"], ["learning", "learning"],
    [undefined, null]] as const)("pose %s", (pose, glyph) => {
    expect(stepGlyph(pose)).toBe(glyph);
  });
});

const toolCall = (name: string, input: number): ToolCall => ({ name, input, facts: [], error: null, inputText: String(input), result: "(no result)" });

describe("tool calls over steps", () => {
  it("pairs each call with the result after it: facts, a failure's text, the result as text", () => {
    expect(toolCalls([
      { type: "tool_call", name: "db__query", input: { sql: "select 1" } },
      { type: "tool_result", name: "db__query", ok: true, data: [{ a: 1 }], ms: 12, rowCount: 1 },
      { type: "thinking", text: "hmm" },
      { type: "tool_call", name: "web__search", input: { q: "x" } },
      { type: "tool_result", name: "web__search", ok: false, data: { error: "timed out" } },
      { type: "tool_call", name: "lone", input: null },
      { type: "tool_call", input: {} },
    ])).toEqual([
      { name: "db__query", input: { sql: "select 1" }, facts: ["12 ms", "1 row"], error: null, inputText: "select 1",
        result: JSON.stringify([{ a: 1 }], null, 2) },
      { name: "web__search", input: { q: "x" }, facts: [], error: "timed out", inputText: "{\"q\":\"x\"}", result: "{\n  \"error\": \"timed out\"\n}" },
      { name: "lone", input: null, facts: [], error: null, inputText: "null", result: "(no result)" },
    ]);
  });

  it("skips starting and learning steps; surplus calls go to the last taker", () => {
    const spread = spreadCalls([step("s1", 1, "starting"), step("s2", 2), step("s3", 3, "learning"), step("s4", 4)],
      [toolCall("a", 1), toolCall("b", 2), toolCall("c", 3)], at(5));
    expect(spread.map((s) => s.calls.map((c) => c.name))).toEqual([[], ["a"], [], ["b", "c"]]);
  });

  it("with only starting or learning steps the calls are not shown; with no steps each call is a step", () => {
    expect(spreadCalls([step("s1", 1, "starting")], [toolCall("a", 1)], at(2)).flatMap((s) => s.calls)).toEqual([]);
    expect(spreadCalls([], [toolCall("a", 1), toolCall("b", 2)], at(2)).map((s) => s.text)).toEqual(["a", "b"]);
  });
});

describe("work groups", () => {
  it("attaches steps to the first reply after them and folds the run before an update", () => {
    const messages = [message("in", "inbound", 0), message("up", "outbound", 3, { source: "update" }),
      message("re", "outbound", 6, { trace: [call("web__search"), { type: "tool_result", name: "web__search", ok: true, data: "x" }] }),
      message("in2", "inbound", 7)];
    const groups = workGroups(messages, [step("a", 1, "lookup"), step("b", 2), step("c", 4, "reading"), step("d", 8, "computer")], true);
    expect(groups.get("up")?.steps.map((s) => s.id)).toEqual(["a", "b"]);
    expect(groups.get("re")?.steps.map((s) => s.id)).toEqual(["c"]);
    expect(groups.get("re")?.kinds).toEqual(["web"]);
    expect(groups.get("pending")).toMatchObject({ state: "running", kinds: ["computer"] });
  });

  it("a reply with tool calls and no steps gets a group; a failed reply's group is open", () => {
    const groups = workGroups([message("in", "inbound", 0), message("re", "outbound", 2, { failed: true, trace: [call("mind__recall")] })], [], false);
    expect(groups.get("re")).toMatchObject({ state: "open", stepCount: 1, kinds: ["memory"] });
  });
});

describe("a turn's computer asks among its work", () => {
  const turnStep = (id: string, minute: number, pose?: string): RecordedStep => ({ ...step(id, minute, pose), turn: "t1" });
  const ask = (id: string, after: number, minute: number, turn = "t1"): TurnAsk => ({ id, turn, after, at: at(minute) });
  const rows = (items: GroupItem[] | undefined) => (items ?? []).map((i) => (i.kind === "step" ? i.step.id : i.kind === "ask" ? `ask:${i.id}` : `update:${i.text}`));
  const thread = [message("in", "inbound", 0, { turnStartedAt: at(0).toISOString() }),
    message("up", "outbound", 4, { source: "update", text: "Halfway **there**" }), message("re", "outbound", 9)];
  const steps = [turnStep("a", 1, "lookup"), turnStep("b", 2), turnStep("c", 5, "reading"), turnStep("d", 7)];

  it.each<[string, TurnAsk[], Record<string, string[]>]>([
    ["just after the step it came after, whatever the time it was heard",
      [ask("k1", 1, 30)], { up: ["a", "ask:k1", "b"], re: ["update:Halfway **there**", "c", "d"] }],
    ["after the run's last step, before the update that ends it", [ask("k1", 2, 3)], { up: ["a", "b", "ask:k1"] }],
    ["in the reply's group after an update", [ask("k1", 3, 6), ask("k2", 3, 6)], { re: ["update:Halfway **there**", "c", "ask:k1", "ask:k2", "d"] }],
    ["before every step, by the time it was heard", [ask("k1", 0, 0.5)], { up: ["ask:k1", "a", "b"] }],
    ["more steps than the turn has: after its last", [ask("k1", 9, 8)], { re: ["update:Halfway **there**", "c", "d", "ask:k1"] }],
    ["of a turn with no steps here: by its time", [ask("k1", 2, 6, "t0")], { re: ["update:Halfway **there**", "c", "ask:k1", "d"] }],
  ])("%s", (_name, asks, expected) => {
    const groups = workGroups(thread, steps, false, asks);
    for (const [at, ids] of Object.entries(expected)) expect(rows(groups.get(at)?.items)).toEqual(ids);
  });

  it("an ask is work on the computer, yet not a step; times count from the turn's start", () => {
    const groups = workGroups(thread, steps, false, [ask("k1", 3, 6)]);
    expect(groups.get("re")).toMatchObject({ stepCount: 2, kinds: ["web", "computer"], startedAt: at(0).getTime() });
    expect(groups.get("up")).toMatchObject({ kinds: [] });
    // A run that holds only an ask still shows before the update.
    const lone = workGroups(thread, [turnStep("c", 5)], false, [ask("k1", 0, 2)]);
    expect(rows(lone.get("up")?.items)).toEqual(["ask:k1"]);
    expect(lone.get("up")).toMatchObject({ stepCount: 0, kinds: ["computer"] });
  });

  it("while the turn runs the pending group holds the ask", () => {
    const groups = workGroups([message("in", "inbound", 0)], [turnStep("a", 1), turnStep("b", 2)], true, [ask("k1", 1, 1.5)]);
    expect(rows(groups.get("pending")?.items)).toEqual(["a", "ask:k1", "b"]);
    expect(groups.get("pending")).toMatchObject({ state: "running", stepCount: 2, startedAt: at(0).getTime() });
  });

  it("a flood of asks is bounded", () => {
    const flood = Array.from({ length: 5_000 }, (_, i) => ask(`k${i}`, 1, 1));
    const items = workGroups([message("in", "inbound", 0)], [turnStep("a", 1)], true, flood).get("pending")!.items;
    expect(items.filter((i) => i.kind === "ask")).toHaveLength(200);
  });
});

describe("a group's key across the fold", () => {
  // Each case: the thread while the turn runs, then once its reply came; the key must stay.
  const running = (messages: ReturnType<typeof message>[], steps: RecordedStep[], at: string) =>
    workGroups(messages, steps, true).get(at)!;
  it.each([
    ["a reply folds the running steps", [message("in", "inbound", 0)], "pending",
      [message("in", "inbound", 0), message("re", "outbound", 5)], "re", [step("a", 1), step("b", 2)]],
    ["the running steps since an update go above the reply", [message("in", "inbound", 0), message("up", "outbound", 2, { source: "update" })],
      "pending", [message("in", "inbound", 0), message("up", "outbound", 2, { source: "update" }), message("re", "outbound", 5)], "re",
      [step("a", 1), step("b", 3)]],
    ["all steps before the update: the run before it carries on", [message("in", "inbound", 0), message("up", "outbound", 3, { source: "update" })],
      "pending", [message("in", "inbound", 0), message("up", "outbound", 3, { source: "update" }), message("re", "outbound", 5)], "up",
      [step("a", 1), step("b", 2)]],
    ["a second reply folds the steps after the first", [message("in", "inbound", 0), message("r1", "outbound", 2)], "pending",
      [message("in", "inbound", 0), message("r1", "outbound", 2), message("r2", "outbound", 5)], "r2", [step("a", 1), step("b", 3)]],
  ] as const)("%s", (_name, before, beforeAt, after, afterAt, steps) => {
    const live = running([...before], [...steps], beforeAt);
    const folded = workGroups([...after], [...steps], false).get(afterAt)!;
    expect(folded.state).toBe("folded");
    expect(folded.key).toBe(live.key);
  });

  it("keys stay unique over a thread of turns with updates, replies and trailing work", () => {
    const messages = [message("i1", "inbound", 0), message("u1", "outbound", 2, { source: "update" }), message("r1", "outbound", 4),
      message("r2", "outbound", 6), message("i2", "inbound", 10), message("r3", "outbound", 12), message("i3", "inbound", 20),
      message("u3", "outbound", 22, { source: "update" })];
    const steps = [1, 3, 5, 7, 11, 13, 21, 23].map((minute) => step(`s${minute}`, minute));
    const keys = [...workGroups(messages, steps, false).values()].map((g) => g.key);
    expect(keys).toHaveLength(7);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("trace rows", () => {
  it("reads thinking, raws but the last, model, stops and tool rows", () => {
    const rows = readTrace([
      { type: "thinking", text: "hmm" }, { type: "raw", text: "r1" }, { type: "raw", text: "r2" }, { type: "emit" },
      { type: "model", ms: 420 }, { type: "stop", reason: "end_turn" }, { type: "stop", reason: "max_tokens" },
      { type: "tool_call", name: "db__query", input: { sql: "select 1" } },
      { type: "tool_result", name: "db__query", ok: true, data: { truncated: true, preview: "1 | a" }, ms: 12, rowCount: 1 },
      { type: "tool_call", name: "x__y", input: { a: 1 } }, { type: "tool_result", name: "x__y", ok: false, data: { error: "denied" } },
      { type: "tool_call", name: "z", input: null },
    ]);
    expect(rows).toEqual([
      { kind: "thinking", text: "hmm" },
      { kind: "raw", label: "raw (dropped)", text: "r1" },
      { kind: "note", text: "model: 420 ms" },
      { kind: "note", text: "stop: max_tokens" },
      { kind: "tool", name: "db__query", facts: ["12 ms", "1 row"], error: null, input: "select 1",
        result: "… truncated (server-side cap) …\n1 | a" },
      { kind: "tool", name: "x__y", facts: [], error: "denied", input: '{"a":1}', result: '{\n  "error": "denied"\n}' },
      { kind: "tool", name: "z", facts: [], error: null, input: "null", result: "(no result)" },
    ]);
  });
});
