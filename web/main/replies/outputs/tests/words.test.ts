import { describe, expect, it } from "vitest";
import { columnWidths, count, hostOf, tableCells } from "../words";

describe("output words", () => {
  it.each([[0, "0 items"], [1, "1 item"], [2, "2 items"]])("%i", (n, text) => expect(count(n, "item")).toBe(text));
  it.each([["https://www.example.com/a", "example.com"], ["https://www2.example.com", "www2.example.com"], ["nope", ""]])("host of %s", (url, host) => {
    expect(hostOf(url)).toBe(host);
  });
});

describe("tables", () => {
  it("missing cells are empty, records read by column", () => {
    expect(tableCells(["Name", "Price"], [["Tea", 2], ["Cake"], { Name: "Pie", Price: 3 }, null]).body)
      .toEqual([["Tea", "2"], ["Cake", ""], ["Pie", "3"], ["", ""]]);
  });
  it("column widths: 7 per character plus 28, at least 72, at most 200", () => {
    // 6 chars → 70 → 72; 7 → 77; 24 → 196; 25 → 203 → 200.
    expect(columnWidths(["abcdef", "abcdefg", "x".repeat(24), "y"], [["", "", "", "z".repeat(25)]])).toEqual([72, 77, 196, 200]);
  });
});
