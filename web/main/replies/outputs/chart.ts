// A chart output's drawing, worked out without a page: categories, the value
// band and its guides, which categories get a label, slice angles, and the
// values written in British English.
import { currency as currencyOf } from "../../plan/money";

export const kView = { width: 480, height: 176, left: 40, right: 10, top: 12, band: 124 } as const;
export const kDonut = { size: 140, radius: 54, width: 22 } as const;
export const kGroupShare = 0.62;
export const kMaxLabels = 12;

export type ChartKind = "bar" | "area" | "donut" | "line";
export type ValueFormat = "currency" | "percent" | "number";

export interface ChartSeries {
  label: string;
  values: number[];
}

export interface ChartModel {
  kind: ChartKind;
  title: string;
  subtitle?: string;
  source?: string;
  format: ValueFormat;
  currency: string;
  categories: string[];
  series: ChartSeries[];
}

const num = (v: unknown): number => {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (v !== null && typeof v === "object") {
    const inner = (v as Record<string, unknown>).value ?? (v as Record<string, unknown>).y;
    if (typeof inner === "number" && Number.isFinite(inner)) return inner;
  }
  return 0;
};
const label = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const kMaxPoints = 500;
const kMaxSeries = 12;

/** The chart of a (checked) chart output. */
export function chartModel(output: Record<string, unknown>): ChartModel {
  const raw = Array.isArray(output.series) ? output.series.slice(0, kMaxSeries) : [];
  const series = raw.map((s, i) => {
    const rec = s as Record<string, unknown>;
    const data = Array.isArray(rec.data) ? rec.data.slice(0, kMaxPoints) : [];
    const name = typeof rec.name === "string" ? rec.name : typeof rec.label === "string" ? rec.label : `Series ${i + 1}`;
    return { label: name, values: data.map(num), xValues: Array.isArray(rec.xValues) ? rec.xValues : undefined };
  });
  const points = series[0]?.values.length ?? 0;
  const given = Array.isArray(output.categories) ? output.categories.map(label) : [];
  let categories: string[];
  if (given.length >= points && given.length > 0) categories = given.slice(0, Math.max(points, 1));
  else if (series[0]?.xValues && series[0].xValues.length >= points) categories = series[0].xValues.slice(0, points).map(label);
  else categories = Array.from({ length: points }, (_, i) => `#${i + 1}`);
  const kind = output.chartKind === "bar" || output.chartKind === "area" || output.chartKind === "donut" ? output.chartKind : "line";
  const format = output.format === "currency" || output.format === "percent" ? output.format : "number";
  return {
    kind, format,
    title: typeof output.title === "string" ? output.title : "",
    subtitle: typeof output.subtitle === "string" ? output.subtitle : undefined,
    source: typeof output.source === "string" ? output.source : undefined,
    currency: currencyOf(typeof output.currency === "string" ? output.currency : "EUR").code,
    categories,
    series: series.map(({ label: l, values }) => ({ label: l, values })),
  };
}

/** The value band: its minimum and maximum and the three guides. */
export function band(model: ChartModel): { min: number; max: number; guides: [number, number, number] } {
  const all = model.series.flatMap((s) => s.values);
  let min = all.length > 0 ? Math.min(...all) : 0;
  let max = all.length > 0 ? Math.max(...all) : 0;
  if (model.kind === "bar") min = Math.min(min, 0);
  if (max === min) max = min + 1;
  return { min, max, guides: [min, (min + max) / 2, max] };
}

/** The categories that carry a label: every one up to 12, else every ⌈n/12⌉-th. */
export function labelledCategories(count: number): number[] {
  const step = count <= kMaxLabels ? 1 : Math.ceil(count / kMaxLabels);
  return Array.from({ length: count }, (_, i) => i).filter((i) => i % step === 0);
}

/** The view's y of a value. */
export function yOf(value: number, min: number, max: number): number {
  return kView.top + kView.band * (1 - (value - min) / (max - min));
}

/** The view's x at the middle of a category, and a category's width. */
export function categoryWidth(count: number): number {
  return (kView.width - kView.left - kView.right) / Math.max(count, 1);
}
export function xOf(index: number, count: number): number {
  return kView.left + categoryWidth(count) * (index + 0.5);
}

/** The donut's slices: one per positive value of the first series, as fractions of the whole. */
export function slices(model: ChartModel): { index: number; label: string; value: number; start: number; end: number }[] {
  const values = model.series[0]?.values ?? [];
  const total = values.reduce((sum, v) => (v > 0 ? sum + v : sum), 0);
  const out: { index: number; label: string; value: number; start: number; end: number }[] = [];
  let at = 0;
  values.forEach((value, index) => {
    if (!(value > 0)) return;
    out.push({ index, label: model.categories[index] ?? `#${index + 1}`, value, start: at / total, end: (at + value) / total });
    at += value;
  });
  return out;
}

const whole = (v: number) => Number.isInteger(v);

/** A value as written in the chart's legend and labels. */
export function formatValue(value: number, format: ValueFormat, code = "EUR"): string {
  if (format === "percent") {
    const share = value > 1 ? value / 100 : value;
    return new Intl.NumberFormat("en-GB", { style: "percent", minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(share);
  }
  const digits = whole(value) ? 0 : 2;
  if (format === "currency") {
    return new Intl.NumberFormat("en-GB", { style: "currency", currency: currencyOf(code).code, minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
  }
  return new Intl.NumberFormat("en-GB", { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
}

/** A value as written on the axis: compact with one decimal; currencies with their symbol before it. */
export function formatAxis(value: number, format: ValueFormat, code = "EUR"): string {
  const compact = (v: number) => new Intl.NumberFormat("en-GB", { notation: "compact", maximumFractionDigits: 1 }).format(v);
  if (format === "percent") {
    const share = value > 1 ? value / 100 : value;
    return new Intl.NumberFormat("en-GB", { style: "percent", maximumFractionDigits: 1 }).format(share);
  }
  if (format === "currency") {
    const text = compact(Math.abs(value));
    return `${value < 0 ? "-" : ""}${currencyOf(code).symbol}${text}`;
  }
  return compact(value);
}

/** The colour of the n-th series: the foreground first, then the palette in turn. */
export function seriesColour(index: number, palette: readonly string[], foreground: string): string {
  return index === 0 ? foreground : palette[(index - 1) % palette.length]!;
}
