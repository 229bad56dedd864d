import { describe, expect, it } from "vitest";
import { fileKind, sizeText } from "../kinds";

describe("size text", () => {
  it.each([[0, "0 bytes"], [1, "1 byte"], [999, "999 bytes"], [1000, "1 KB"], [1500, "1.5 KB"], [99_950, "100 KB"],
    [1_500_000, "1.5 MB"], [123_456_789, "123 MB"], [1e12, "1 TB"], [1e15, "1000 TB"]])("%d bytes", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("file kinds, first match wins", () => {
  it.each([
    [{ name: "x", folder: true, mediaType: "image/png" }, "folder"],
    [{ name: "a.pdf", mediaType: "image/png" }, "image"],
    [{ name: "clip.mov", mediaType: "video/quicktime" }, "video"],
    [{ name: "memo.M4A", mediaType: "" }, "sound"],
    [{ name: "paper", mediaType: "application/pdf" }, "pdf"],
    [{ name: "x.csv", mediaType: "text/csv" }, "sheet"],
    [{ name: "budget.xlsx", mediaType: "application/octet-stream" }, "sheet"],
    [{ name: "talk.pptx" }, "document"],
    [{ name: "all.tgz" }, "archive"],
    [{ name: "notes.MD", mediaType: null }, "text"],
    [{ name: "page.html", mediaType: "text/html" }, "text"],
    [{ name: "data", mediaType: "application/json" }, "text"],
    [{ name: "tool.exe", mediaType: "application/x-msdownload" }, "other"],
  ] as const)("%j", (file, kind) => {
    expect(fileKind(file)).toBe(kind);
  });
});
