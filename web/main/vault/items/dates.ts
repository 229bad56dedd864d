// The dates of the item screens, in the page's locale.

const dayMonth = (at: Date, locale?: string) => new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(at);

const dayStart = (at: Date) => new Date(at.getFullYear(), at.getMonth(), at.getDate()).getTime();

/** 0 for today, 1 for yesterday, else more. */
const daysAgo = (at: Date, now: Date) => Math.round((dayStart(now) - dayStart(at)) / 86_400_000);

export function savedLine(createdAt: string | undefined, locale?: string): string {
  const at = createdAt ? new Date(createdAt) : null;
  return at && !Number.isNaN(at.getTime()) ? `Saved ${dayMonth(at, locale)}` : "Saved";
}

/** "Last used today." and the like, or "Not used yet.". */
export function lastUsedLine(usedAt: string | null | undefined, now: Date, locale?: string): string {
  const at = usedAt ? new Date(usedAt) : null;
  if (!at || Number.isNaN(at.getTime())) return "Not used yet.";
  const ago = daysAgo(at, now);
  return `Last used ${ago === 0 ? "today" : ago === 1 ? "yesterday" : dayMonth(at, locale)}.`;
}

/** The item page's last use row: "Today at 09:05" and the like, or "Not used yet". */
export function lastUsedRow(usedAt: string | null | undefined, now: Date, locale?: string): string {
  const at = usedAt ? new Date(usedAt) : null;
  if (!at || Number.isNaN(at.getTime())) return "Not used yet";
  const ago = daysAgo(at, now);
  const time = `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
  return `${ago === 0 ? "Today" : ago === 1 ? "Yesterday" : dayMonth(at, locale)} at ${time}`;
}

/** An item's line in lists. */
export function summaryLine(item: { kind: string; face?: Record<string, string>; createdAt?: string }, locale?: string): string {
  const face = item.face ?? {};
  const saved = savedLine(item.createdAt, locale);
  if (item.kind === "card") {
    const parts = [face.last4 ? `ending ${face.last4}` : "", face.expiry ? `expires ${face.expiry}` : ""].filter((p) => p !== "");
    if (parts.length === 0) return saved;
    const joined = parts.join(", ");
    return joined.charAt(0).toUpperCase() + joined.slice(1);
  }
  if (item.kind === "passkey") {
    const joined = [face.username ?? "", face.site ?? ""].filter((p) => p !== "").join(", ");
    return joined || saved;
  }
  if (item.kind === "sign-in" && face.username) return face.username;
  return saved;
}
