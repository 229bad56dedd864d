// The conversation model's pure parts: pages, rows, relative times, outputs.
import { describe, expect, it } from "vitest";
import { headInput, kOpening, takeHead, takeOlder, threadMessages, type PageList, type ThreadPage } from "../pages";
import { conversationRows, failedReplies } from "../rows";
import { dayLabel, relativeTime, shortTime } from "../times";
import { validOutput } from "../outputs";
import { messageSchema } from "../../live/schema";

// Local times are read in a zone away from UTC, with a daylight change.
process.env.TZ = "America/New_York";

const message = (id: string, extra: Record<string, unknown> = {}) => messageSchema.parse({
  id, direction: "outbound", text: id, recordedAt: "2026-12-28T09:00:00.000Z", ...extra });
const page = (ids: string[], extra: Partial<ThreadPage> = {}): ThreadPage => ({
  messages: ids.map((id) => message(id)), moments: [], resolutions: {}, steps: [], nextCursor: `before-${ids[0] ?? ""}`, ...extra });

describe("thread pages", () => {
  it("opens from the first head page, asks since it, keeps older pages while the head starts there", () => {
    expect(headInput(kOpening)).toEqual({ limit: 30 });
    expect(takeHead(kOpening, page([]), null)).toBe(kOpening);
    const open = takeHead(kOpening, page(["m30", "m31"]), null);
    expect(headInput(open)).toEqual({ since: "m30", limit: 100 });
    const older = takeOlder(open, page(["m0", "m1"]), "m30");
    const refreshed = takeHead(older, page(["m30", "m31", "m32"]), "m30");
    expect(threadMessages(refreshed).map((m) => m.id)).toEqual(["m0", "m1", "m30", "m31", "m32"]);
  });

  it("a head page with cut drops the older pages and starts again from 30", () => {
    const open = takeOlder(takeHead(kOpening, page(["m30"]), null), page(["m0"]), "m30");
    const cut = takeHead(open, page(["m40"], { cut: true }), "m30");
    expect(cut).toEqual(kOpening);
    expect(headInput(cut)).toEqual({ limit: 30 });
  });

  it("a head page starting elsewhere reopens from it", () => {
    const open = takeOlder(takeHead(kOpening, page(["m30"]), null), page(["m0"]), "m30");
    const moved = takeHead(open, page(["m35", "m36"]), "m30") as Extract<PageList, { phase: "open" }>;
    expect(moved.from).toBe("m35");
    expect(moved.older).toEqual([]);
  });

  it("ignores late answers asked for an earlier from", () => {
    const first = takeHead(kOpening, page(["m30"]), null);
    const moved = takeHead(first, page(["m50"]), "m30");
    expect(takeOlder(moved, page(["m0"]), "m30")).toBe(moved);
    expect(takeHead(moved, page(["m99"]), "m30")).toBe(moved);
    expect(takeHead(moved, page(["m99"]), null)).toBe(moved);
  });
});

describe("rows", () => {
  it("leaves out a failed reply followed by a successful one; the failed item lists the rest", () => {
    const thread = [message("in-1", { direction: "inbound" }), message("r-1", { failed: true }), message("r-2"),
      message("in-2", { direction: "inbound" }), message("r-3", { failed: true })];
    const rows = conversationRows(thread, [message("r-2"), message("said-1", { direction: "inbound" })],
      [{ id: "local-1", text: "hi", files: [], hasImage: false, at: new Date(0), failed: true },
        { id: "in-2", text: "dup", files: [], hasImage: false, at: new Date(0), failed: false }]);
    expect(rows.map((r) => r.message.id)).toEqual(["in-1", "r-2", "in-2", "r-3", "said-1", "local-1"]);
    expect(failedReplies(rows)).toEqual(["r-3"]);
    expect(rows.at(-1)!.message).toMatchObject({ direction: "inbound", source: "owner", failed: true });
  });
});

describe("relative times", () => {
  const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s);
  it.each([
    [at(2026, 12, 28, 10, 0, 1), at(2026, 12, 28, 10, 1, 0), "just now", "Now"],
    [at(2026, 12, 28, 9, 1), at(2026, 12, 28, 10, 0), "59 min ago", "59 min"],
    [at(2026, 12, 28, 8, 5), at(2026, 12, 28, 10, 0), "at 08:05", "08:05"],
    [at(2026, 12, 27, 23, 59), at(2026, 12, 28, 0, 1), "2 min ago", "2 min"],
    [at(2026, 12, 27, 22, 59), at(2026, 12, 28, 0, 1), "yesterday at 22:59", "Sun"],
    [at(2026, 12, 22, 12, 0), at(2026, 12, 28, 12, 0), "on Tue", "Tue"],
    [at(2026, 12, 20, 12, 0), at(2026, 12, 28, 12, 0), "on 20 Dec", "20 Dec"],
    [at(2026, 3, 7, 23, 30), at(2026, 3, 8, 23, 0), "yesterday at 23:30", "Sat"],
  ])("%s seen at %s", (then, now, long, short) => {
    expect(relativeTime(then, now)).toBe(long);
    expect(shortTime(then, now)).toBe(short);
  });

  it("23:59 yesterday seen an hour or more later reads as yesterday", () => {
    expect(relativeTime(at(2026, 12, 27, 23, 59), at(2026, 12, 28, 1, 1))).toBe("yesterday at 23:59");
  });

  it.each([
    [at(2026, 12, 28, 7, 5), "Today, 07:05"], [at(2026, 12, 27, 7, 5), "Yesterday"], [at(2026, 12, 24, 7, 5), "Thursday"],
    [at(2026, 11, 2, 7, 5), "2 Nov"],
  ])("day label of %s", (then, label) => {
    expect(dayLabel(then, at(2026, 12, 28, 12, 0))).toBe(label);
  });
});

describe("output records", () => {
  it.each([
    [{ kind: "text", text: "hi" }, true],
    [{ kind: "text" }, false],
    [{ kind: "mystery", text: "hi" }, false],
    [{ kind: "chips", chips: [" ", ""] }, false],
    [{ kind: "chips", chips: ["ok"] }, true],
    [{ kind: "links", links: [] }, false],
    [{ kind: "links", links: [{ url: "https://a", title: "A" }] }, true],
    [{ kind: "needsAccess", what: "screen" }, true],
    [{ kind: "needsAccess", what: "camera" }, false],
    [{ kind: "needsConnection", connection: "google/mail", org: "o", title: "Mail" }, true],
    [{ kind: "needsConnection", connection: "Google/Mail", org: "o", title: "Mail" }, false],
    [{ kind: "files", items: [{ name: "a", folder: false, bytes: 3, source: { from: "storage", key: "k" } }] }, true],
    [{ kind: "files", items: [{ name: "a", folder: false, bytes: 3, source: { from: "web", url: "u" } }] }, false],
    [{ kind: "ask", ask: { kind: "buttons", id: "a1", text: "Pick", buttons: [{ text: "Yes" }, { text: "No" }] } }, true],
    [{ kind: "ask", ask: { kind: "buttons", id: "a1", text: "Pick", buttons: [{ text: "Yes" }, { text: " " }] } }, false],
    [{ kind: "ask", ask: { kind: "buttons", id: "", text: "Pick", buttons: [{ text: "Yes" }, { text: "No" }] } }, false],
    [{ kind: "call", call: "c1", phase: "started", startedAt: "2026-12-28T09:00:00Z" }, true],
    [null, false], ["text", false], [[{ kind: "text", text: "x" }], false],
  ])("%j kept: %s", (output, kept) => {
    expect(validOutput(output) !== null).toBe(kept);
  });

  // Each kind: a well-formed record, kept as it is, and the same record with
  // one member malformed, dropped as if the reply had no output.
  const file = { name: "a.pdf", folder: false, bytes: 3, source: { from: "computer", path: "C:/a.pdf" } };
  it.each<[string, string, Record<string, unknown>, Record<string, unknown>]>([
    ["text", "its text is a number",
      { kind: "text", text: "hi" },
      { kind: "text", text: 4 }],
    ["cards", "a card's content is a number",
      { kind: "cards", cards: [{ content: "Flat white", title: "Coffee" }, { content: "" }] },
      { kind: "cards", cards: [{ content: "Flat white" }, { content: 7 }] }],
    ["cards", "a card without content",
      { kind: "cards", cards: [{ content: "x" }] },
      { kind: "cards", cards: [{ title: "x" }] }],
    ["cards", "its title is a number",
      { kind: "cards", cards: [{ content: "x" }], title: "T" },
      { kind: "cards", cards: [{ content: "x" }], title: 3 }],
    ["table", "rows that are not a list",
      { kind: "table", title: "T", columns: ["a"], rows: [["1"]] },
      { kind: "table", title: "T", columns: ["a"], rows: "1" }],
    ["links", "a link without its address",
      { kind: "links", links: [{ url: "https://a.example/", title: "A" }, { url: "https://b.example/", title: "B", note: "n" }] },
      { kind: "links", links: [{ url: "https://a.example/", title: "A" }, { title: "B" }] }],
    ["chart", "a series without data",
      { kind: "chart", title: "C", series: [{ data: [1, 2] }] },
      { kind: "chart", title: "C", series: [{ data: [1, 2] }, { xValues: [1] }] }],
    ["chips", "no chip with text",
      { kind: "chips", chips: ["Yes"] },
      { kind: "chips", chips: [""] }],
    ["tasks", "no task id",
      { kind: "tasks", tasks: ["t1"] },
      { kind: "tasks", tasks: [""] }],
    ["files", "a file without its source",
      { kind: "files", items: [file, { ...file, name: "b", source: { from: "storage", key: "k" } }] },
      { kind: "files", items: [file, { name: "b", folder: false, bytes: 1 }] }],
    ["files", "a file whose size is text",
      { kind: "files", items: [file] },
      { kind: "files", items: [{ ...file, bytes: "3" }] }],
    ["call", "a phase of its own",
      { kind: "call", call: "c1", phase: "ended", startedAt: 5 },
      { kind: "call", call: "c1", phase: "ringing", startedAt: 5 }],
    ["email", "an empty email id",
      { kind: "email", email: "e1", from: "a", subject: "s", preview: "p" },
      { kind: "email", email: "", from: "a", subject: "s", preview: "p" }],
    ["needsAccess", "an empty computer",
      { kind: "needsAccess", what: "folders", on: "pc1" },
      { kind: "needsAccess", what: "folders", on: "" }],
    ["needsConnection", "an empty reason",
      { kind: "needsConnection", connection: "google/mail", org: "o", title: "Mail", why: "w" },
      { kind: "needsConnection", connection: "google/mail", org: "o", title: "Mail", why: "" }],
    ["query", "an empty path",
      { kind: "query", element: "e", path: "p", input: {} },
      { kind: "query", element: "e", path: "", input: {} }],
    ["ask", "a form without a field",
      { kind: "ask", ask: { kind: "form", id: "a1", text: "Who?", fields: [{ element: "input", name: "n", label: "Name" }] } },
      { kind: "ask", ask: { kind: "form", id: "a1", text: "Who?", fields: [{ element: "input", name: "n" }] } }],
  ])("%s: kept well formed, dropped with %s", (_kind, _what, good, bad) => {
    expect(validOutput(good)).toEqual(good);
    expect(validOutput(bad)).toBeNull();
  });

  it("a plan request is kept with nothing of its own to check", () => {
    expect(validOutput({ kind: "needsPlan" })).toEqual({ kind: "needsPlan" });
    expect(validOutput({ kind: "needsPlan", plan: "pro" })).toEqual({ kind: "needsPlan", plan: "pro" });
  });

  it("a query's input becomes a record; an action card keeps only its known fields", () => {
    expect(validOutput({ kind: "query", element: "e", path: "p", input: 5 })).toEqual({ kind: "query", element: "e", path: "p", input: {} });
    const kept = validOutput({ kind: "ask", ask: { kind: "action", id: "a", action: "send", params: {},
      card: { title: "Send it", rows: [{ kind: "line" }], button: "Send", secret: "drop me" } } });
    expect((kept!.ask as { card: unknown }).card).toEqual({ title: "Send it", description: "", rows: [{ kind: "line" }], button: "Send" });
  });
});
