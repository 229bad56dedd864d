import { describe, expect, it } from "vitest";
import { askDescription, askRecord, askTitle, headPlace, pileAsks, readField, siteName } from "../records";

const row = (over: Record<string, unknown>) => ({ id: "ak_1", tool: "ask__new", card: {}, answer: {}, input: {},
  createdAt: "2026-12-28T09:00:00.000Z", task: "t-1", taskTitle: "Trip", ...over });

describe("ask records from pile rows", () => {
  it("a question by its answer: options, buttons, fields, and a reply otherwise", () => {
    const options = askRecord(row({ card: { title: "Which?", description: "  pick one  " },
      answer: { choose: [{ value: "a", label: "A", detail: "first" }, { value: "b" }], many: true } }));
    expect(options).toMatchObject({ kind: "ask", task: "t-1", taskTitle: "Trip", ask: {
      kind: "options", text: "Which?", description: "pick one", multiple: true,
      options: [{ value: "a", label: "A", detail: "first" }, { value: "b", label: "b" }] } });
    expect(options?.at?.toISOString()).toBe("2026-12-28T09:00:00.000Z");

    expect(askRecord(row({ answer: { confirm: { yes: "Book it", no: "Not now" } } }))?.ask).toMatchObject({
      kind: "buttons", text: "", buttons: [{ value: "yes", label: "Book it" }, { value: "no", label: "Not now" }] });

    expect(askRecord(row({ answer: { fields: [{ name: "when", type: "DATE", label: "When" }, { name: "why", type: "long" },
      { type: "text" }] } }))?.ask).toEqual({ kind: "form", id: "ak_1", text: "", fields: [
      { element: "input", type: "date", name: "when", label: "When", required: true },
      { element: "textarea", name: "why", label: "why", required: true }] });

    expect(askRecord(row({ answer: { reply: { placeholder: "  Say where  " } } }))?.ask).toMatchObject({
      kind: "form", fields: [{ element: "textarea", name: "reply", label: "Say where", required: true }] });
    expect(askRecord(row({ answer: null }))?.ask).toMatchObject({ fields: [{ name: "reply", label: "Your answer" }] });
  });

  it("a computer ask over the defaults, its computer from the take-over answer when the card has none", () => {
    const record = askRecord(row({ tool: "computer__ask", card: { mode: "confirm", title: "Approve", code: "42",
      buttons: { primary: "Done", skip: 7 } }, answer: { take_over: { computer: "c-9" } } }));
    expect(record).toMatchObject({ kind: "computer", computerName: null, ask: {
      askId: "ak_1", mode: "confirm", title: "Approve", message: "", fields: [], code: "42", buttons: { primary: "Done" },
      computerId: "c-9" } });
    expect(askRecord(row({ tool: "computer__ask", card: { mode: "hack", computerId: "c-1" } }))?.ask)
      .toMatchObject({ mode: "form", computerId: "c-1" });
  });

  it("any other tool is an action with its card", () => {
    const record = askRecord(row({ tool: "mail__send", input: { to: "x" }, card: { title: "Send it?", button: "Send",
      danger: true, hold: "yes", rows: [{ kind: "change", label: "Date", from: "Mon", to: "Tue" }, { kind: "bogus" }, 5,
        { kind: "record" }, { kind: "quote", text: "hi" }], link: { url: 3 }, auto: { status: "done" } } }));
    expect(record?.ask).toEqual({ kind: "action", id: "ak_1", action: "mail__send", params: { to: "x" }, text: "Send it?",
      card: { title: "Send it?", button: "Send", danger: true, auto: { status: "done" },
        rows: [{ kind: "change", label: "Date", from: "Mon", to: "Tue" }, { kind: "quote", label: "", text: "hi" }] } });
    expect(record && askTitle(record)).toBe("Send it?");
    expect(record && askTitle(record, "Visa 4242")).toBe("Pay with Visa 4242?");
  });

  it.each([null, 5, "x", [], {}, { id: "" }, { id: "   " }, { id: 7 }])("hostile row %j is dropped", (bad) => {
    expect(askRecord(bad)).toBeNull();
  });

  it("hostile values inside a row are left out, never thrown on", () => {
    const record = askRecord({ id: "ak_2", tool: "ask__new", card: { title: 5, description: ["x"] },
      answer: { choose: [null, "a", { value: 1, label: {} }] }, createdAt: "not a time", task: 9 });
    expect(record).toMatchObject({ task: null, at: null, ask: { kind: "options", text: "", options: [{ value: "", label: "" }] } });
    expect(record && askDescription(record)).toBeUndefined();
    expect(readField({ name: "n", element: "script", maxlength: -3, min: {}, max: "5", value: [1, "a"] }))
      .toEqual({ element: "input", name: "n", label: "n", max: "5", value: ["a"] });
  });

  it("the pile's asks leave out those being answered", () => {
    const rows = [row({ id: "a" }), row({ id: "b" }), { id: "" }, row({ id: "c" })];
    expect(pileAsks(rows, new Set(["b"])).map((r) => r.id)).toEqual(["a", "c"]);
    expect(pileAsks("not a list", new Set())).toEqual([]);
  });
});

describe("where an ask's head says it stands", () => {
  const use = (extra: Record<string, unknown>) => ({ kind: "use", vault: "v1", item: "i1", use: "u1", place: "web:https://shop.example/",
    recipient: "AAAA", ...extra });
  const action = (card: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    askRecord({ id: "ak_1", tool: "vault__use", input: {}, taskTitle: "Buy the tickets", card: { title: "Use your card?", ...card }, ...extra });
  it.each<[string, ReturnType<typeof askRecord>, string]>([
    ["a vault use sealed to Vorn's computer", action({ vault: use({ to: "computer:pc_1" }) }), "On Vorn's computer"],
    ["a vault use for this device", action({ vault: use({ to: "device:web" }) }), "On your device"],
    ["a vault use without a recipient it names", action({ vault: use({}) }), "On your device"],
    ["an action of a task", action({}), "Buy the tickets"],
    ["a vault record that is no use", action({ vault: { kind: "add", to: "computer:pc_1" } }), "Buy the tickets"],
    ["an action of no task", action({}, { taskTitle: undefined }), "Vorn"],
    ["a computer ask on a site", askRecord({ id: "ak_2", tool: "computer__ask",
      card: { askId: "c1", mode: "form", title: "Sign in", message: "", computerName: "Studio PC", address: "https://accounts.example.co.uk/login" } }), "On Studio PC, Example"],
  ])("%s", (_name, record, where) => {
    expect(record).not.toBeNull();
    expect(headPlace(record!)).toBe(where);
  });
});

describe("a computer ask's site name", () => {
  it.each([
    ["https://accounts.example.com/login", "Example"],
    ["https://www.example.co.uk/", "Example"],
    ["https://example.com", "Example"],
    ["http://192.168.1.20:8080/", "192.168.1.20"],
    ["http://localhost/", "Localhost"],
    ["not an address", null],
    [undefined, null],
    ["file:///tmp/x", null],
  ])("%j -> %j", (address, name) => expect(siteName(address)).toBe(name));
});
