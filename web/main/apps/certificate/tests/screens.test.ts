// The certificate connection's screens, sizes, bytes and progress rows.
import { describe, expect, it } from "vitest";
import type { Certificate } from "../../model";
import { base64Of, fileSize, followingScreen, nextScreen, position, previousScreen, progressRows, readScreen, screenNames } from "../screens";

const cert = (going?: Certificate["going"]): Certificate => ({
  files: [
    { id: "sign", title: "Signing certificate", line: "", passwordNow: true },
    { id: "extra", title: "Second certificate", line: "", optional: true },
  ],
  number: "Your tax number",
  going,
});

describe("screens", () => {
  it("go file, its password when asked now, then the number", () => {
    expect(screenNames(cert())).toEqual(["file:sign", "password:sign", "file:extra", "number"]);
  });

  it.each<[string, string]>([
    ["file:sign", "1 of 4"],
    ["password:sign", "2 of 4"],
    ["file:extra", "3 of 4, optional"],
    ["number", "4 of 4"],
  ])("%s shows %s", (name, text) => {
    expect(position(cert(), name)).toBe(text);
  });

  it.each<[Certificate["going"], string]>([
    [undefined, "file:sign"],
    [{ stage: "password", file: "sign", held: [] }, "password:sign"],
    [{ stage: "number", held: [] }, "number"],
    [{ stage: "password", file: "extra", held: [] }, "file:sign"],
    [{ stage: "file", file: "ghost", held: [] }, "file:sign"],
  ])("carries on at the stage in progress, else the first (%j)", (going, name) => {
    expect(nextScreen(cert(going))).toBe(name);
  });

  it("reads only the screens of the sequence; previous and following", () => {
    expect(readScreen(cert(), "password:extra")).toBeNull();
    expect(readScreen(cert(), "file:ghost")).toBeNull();
    expect(readScreen(cert(), "nonsense")).toBeNull();
    expect(readScreen(cert(), "file:sign")?.kind).toBe("file");
    expect(previousScreen(cert(), "file:sign")).toBeNull();
    expect(previousScreen(cert(), "file:extra")).toBe("password:sign");
    expect(followingScreen(cert(), "number")).toBeNull();
  });
});

describe("sizes and bytes", () => {
  it.each([[0, "0 bytes"], [1023, "1023 bytes"], [1024, "1 KB"], [1536, "2 KB"], [1535, "1 KB"], [10_485_760, "10240 KB"]])(
    "%d is %s", (bytes, text) => { expect(fileSize(bytes)).toBe(text); });

  it("base64 of the exact bytes, every byte value and past one chunk", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64Of(all)).toBe(Buffer.from(all).toString("base64"));
    const long = Uint8Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 31) & 0xff);
    expect(base64Of(long)).toBe(Buffer.from(long).toString("base64"));
    expect(base64Of(new Uint8Array())).toBe("");
  });
});

describe("the progress card", () => {
  it("one row per file and the number, the next one marked", () => {
    const rows = progressRows(cert({ stage: "password", file: "sign",
      held: [{ id: "sign", held: "picked", name: "me.p12", bytes: 2000 }] }), "Your tax number");
    expect(rows).toEqual([
      { key: "sign", title: "Signing certificate", line: "me.p12, its password next", checked: false, next: true },
      { key: "extra", title: "Second certificate", line: "Optional, not added yet", checked: false, next: false },
      { key: "number", title: "Your tax number", line: "Not added yet", checked: false, next: false },
    ]);
  });

  it("kept and skipped are checked; a kept file without a name reads In", () => {
    const rows = progressRows(cert({ stage: "number", held: [{ id: "sign", held: "kept" }, { id: "extra", held: "skipped" }] }), "N");
    expect(rows.map((r) => [r.line, r.checked, r.next])).toEqual([["In", true, false], ["Skipped", true, false], ["Not added yet", false, true]]);
  });
});
