import { describe, expect, it } from "vitest";
import { band, chartModel, formatAxis, formatValue, labelledCategories, seriesColour, slices, yOf, kView } from "../chart";

const chart = (extra: Record<string, unknown>) => chartModel({ kind: "chart", title: "T", ...extra });

describe("chart categories", () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ["the given categories when there are enough", { categories: ["a", "b", "c"], series: [{ data: [1, 2] }] }, ["a", "b"]],
    ["else the first series' xValues", { categories: ["a"], series: [{ data: [1, 2], xValues: ["Mon", "Tue"] }] }, ["Mon", "Tue"]],
    ["else numbered", { series: [{ data: [1, 2, 3] }] }, ["#1", "#2", "#3"]],
  ])("%s", (_, output, expected) => {
    expect(chart(output).categories).toEqual(expected);
  });

  it.each([[12, 12], [13, 7], [24, 12], [25, 9], [1, 1]])("%i categories label %i of them", (n, labelled) => {
    const shown = labelledCategories(n);
    expect(shown).toHaveLength(labelled);
    expect(shown[0]).toBe(0);
  });

  it("13 categories label every second one", () => {
    expect(labelledCategories(13)).toEqual([0, 2, 4, 6, 8, 10, 12]);
  });
});

describe("the value band", () => {
  it.each<[string, Record<string, unknown>, [number, number, number]]>([
    ["all values 5", { series: [{ data: [5, 5, 5] }] }, [5, 5.5, 6]],
    ["bars with positive values start at 0", { chartKind: "bar", series: [{ data: [4, 8] }] }, [0, 4, 8]],
    ["bars with a negative value", { chartKind: "bar", series: [{ data: [-2, 6] }] }, [-2, 2, 6]],
    ["lines keep their own minimum", { series: [{ data: [4, 8] }, { data: [10] }] }, [4, 7, 10]],
    ["no values", { series: [] }, [0, 0.5, 1]],
  ])("%s", (_, output, guides) => {
    expect(band(chart(output)).guides).toEqual(guides);
  });

  it("maps the band onto 124 view units", () => {
    expect(yOf(0, 0, 10)).toBe(kView.top + 124);
    expect(yOf(10, 0, 10)).toBe(kView.top);
  });
});

describe("the donut", () => {
  it("skips values that are not positive", () => {
    const model = chart({ chartKind: "donut", categories: ["a", "b", "c", "d"], series: [{ data: [1, 0, -3, 3] }] });
    expect(slices(model).map((s) => [s.label, s.value, s.start, s.end])).toEqual([["a", 1, 0, 0.25], ["d", 3, 0.25, 1]]);
  });
});

describe("values in British English", () => {
  it.each<[number, "currency" | "percent" | "number", string | undefined, string]>([
    [1234, "number", undefined, "1,234"],
    [1234.5, "number", undefined, "1,234.50"],
    [40, "currency", undefined, "€40"],
    [40.5, "currency", "EUR", "€40.50"],
    [12, "currency", "gbp", "£12"],
    [12, "currency", "nope", "€12"],
    [0.125, "percent", undefined, "12.5%"],
    [12.5, "percent", undefined, "12.5%"],
    [1, "percent", undefined, "100.0%"],
  ])("%d as %s (%s) is %s", (value, format, code, expected) => {
    expect(formatValue(value, format, code)).toBe(expected);
  });

  it.each<[number, "currency" | "percent" | "number", string]>([
    [1500, "number", "1.5k"], [5.5, "number", "5.5"], [2_340_000, "currency", "€2.3m"], [-1500, "currency", "-€1.5k"], [25, "percent", "25%"],
  ])("axis %d as %s is %s", (value, format, expected) => {
    expect(formatAxis(value, format)).toBe(expected);
  });
});

describe("series colours", () => {
  it("the first is the foreground, then the palette in turn", () => {
    const palette = ["p1", "p2", "p3", "p4", "p5", "p6"];
    expect([0, 1, 6, 7].map((i) => seriesColour(i, palette, "fg"))).toEqual(["fg", "p1", "p6", "p1"]);
  });
});
