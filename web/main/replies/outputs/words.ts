// Small readings shared by the output views.

/** "{n} item" / "{n} items". */
export function count(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? "" : "s"}`;
}

/** An address's host without its leading www label ("" when it is no address). */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return "";
  }
}

/** A table cell's text. */
export function cellText(cell: unknown): string {
  if (typeof cell === "string") return cell;
  if (typeof cell === "number" && Number.isFinite(cell)) return String(cell);
  if (typeof cell === "boolean") return cell ? "Yes" : "No";
  return "";
}

/** A table's rows as texts, each as long as the columns (missing cells are empty). */
export function tableCells(columns: unknown[], rows: unknown[]): { head: string[]; body: string[][] } {
  const head = columns.map((c) => (c !== null && typeof c === "object" ? cellText((c as Record<string, unknown>).label ?? (c as Record<string, unknown>).name) : cellText(c)));
  const body = rows.map((row) => {
    if (Array.isArray(row)) return head.map((_, i) => cellText(row[i]));
    if (row !== null && typeof row === "object") return head.map((h) => cellText((row as Record<string, unknown>)[h]));
    return head.map(() => "");
  });
  return { head, body };
}

export const kColumnMin = 72;
export const kColumnMax = 200;

/** Each column's width: 7 pixels per character of its longest cell or header, plus 28, within 72 to 200. */
export function columnWidths(head: string[], body: string[][]): number[] {
  return head.map((h, i) => {
    const longest = Math.max([...h].length, ...body.map((row) => [...(row[i] ?? "")].length));
    return Math.min(kColumnMax, Math.max(kColumnMin, longest * 7 + 28));
  });
}
