import { describe, expect, it } from "vitest";
import { dateText, describeItem, endedText, endText, gridOf, lengthHint, readItem, readItems, sharedText, viewable,
  withoutScheme, type FileItem } from "../describe";

const stored = (over: Partial<FileItem>): FileItem => ({ name: "a.png", source: { from: "storage", key: "k1" }, ...over });
const now = new Date(2026, 11, 28, 15, 0);

describe("item descriptions", () => {
  it.each([
    [stored({ folder: true, files: 3, more: true }), false, "3+ files"],
    [stored({ folder: true, files: 1 }), false, "1 file"],
    [stored({ folder: true, files: 0, bytes: 1500 }), true, "0 files, 1.5 KB, in your files"],
    [stored({ folder: true }), false, "Folder"],
    [stored({ bytes: 999, source: { from: "computer", path: "/a" } }), true, "999 bytes, on Vorn's computer"],
    [stored({ bytes: 1 }), false, "1 byte"],
    [stored({}), false, ""],
  ])("%#", (item, top, text) => {
    expect(describeItem(item, top)).toBe(text);
  });
});

describe("viewable files", () => {
  it.each([
    [stored({ view: "https://v/a", mediaType: "image/png" }), true],
    [stored({ name: "a.pdf", view: "https://v/a" }), true],
    [stored({ name: "notes.TXT", view: "https://v/a", mediaType: "text/plain" }), true],
    [stored({ name: "page.html", view: "https://v/a", mediaType: "text/html" }), false],
    [stored({ name: "a.png", mediaType: "image/png", view: null }), false],
    [stored({ name: "dir", folder: true, view: "https://v/a" }), false],
    [stored({ name: "a.docx", view: "https://v/a" }), false],
  ])("%#", (item, ok) => {
    expect(viewable(item)).toBe(ok);
  });
});

describe("end texts", () => {
  it.each([
    [null, "Until you stop it"],
    [new Date(2026, 11, 28, 23, 0), "Until today"],
    [new Date(2026, 11, 29, 9, 0), "Until tomorrow"],
    [new Date(2026, 11, 31, 9, 0), "Until 31 Dec"],
    [new Date(2027, 0, 4, 9, 0).toISOString(), "Until 4 Jan 2027"],
    ["junk", "Until you stop it"],
  ])("%s", (until, text) => {
    expect(endText(until, now)).toBe(text);
  });
  it("the shared line, the lengths' hints and ended links", () => {
    expect(sharedText({ until: null }, now)).toBe("Shared until you stop it");
    expect(lengthHint("day", now)).toBe("Until tomorrow");
    expect(lengthHint("week", now)).toBe("Until 4 Jan 2027");
    expect(lengthHint("month", new Date(2026, 0, 1))).toBe("Until 31 Jan");
    expect(lengthHint("always", now)).toBeNull();
    expect(endedText({ ended: "stopped", until: new Date(2026, 5, 1) }, now)).toBe("You stopped it");
    expect(endedText({ ended: "expired", until: null }, now)).toBe("You stopped it");
    expect(endedText({ ended: "expired", until: new Date(2026, 5, 1) }, now)).toBe("Ended on 1 Jun");
    expect(dateText(new Date(2025, 1, 3), now)).toBe("3 Feb 2025");
  });
});

describe("picture grid", () => {
  it("seven pictures: six tiles and one left", () => {
    expect(gridOf([1, 2, 3, 4, 5, 6, 7])).toEqual({ tiles: [1, 2, 3, 4, 5, 6], left: 1 });
    expect(gridOf([1, 2, 3, 4, 5, 6])).toEqual({ tiles: [1, 2, 3, 4, 5, 6], left: 0 });
  });
});

describe("reading items (outside input)", () => {
  it("drops items without a name or a known source and clears odd fields", () => {
    expect(readItems([null, 3, { name: "x" }, { name: "y", source: { from: "web", url: "u" } },
      { name: "", source: { from: "storage", key: "k" } }, { name: "z", source: { from: "computer", path: "/z" } }]))
      .toEqual([expect.objectContaining({ name: "z", source: { from: "computer", path: "/z" } })]);
    expect(readItem({ name: "a", source: { from: "storage", key: "k" }, bytes: -1, width: Infinity, view: 7, shared: { id: 1 } }))
      .toEqual(expect.objectContaining({ bytes: undefined, width: undefined, view: null, shared: null }));
    expect(readItems("nope")).toEqual([]);
  });
  it("the address without its scheme", () => {
    expect(withoutScheme("https://vorn.example/s/abc")).toBe("vorn.example/s/abc");
  });
});
