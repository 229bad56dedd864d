// Relative times used across the main window, in the page's local time.
const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const kDays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

const pad = (n: number) => String(n).padStart(2, "0");
const clock = (at: Date) => `${pad(at.getHours())}:${pad(at.getMinutes())}`;

/** Calendar days from `at` to `now`, in local time. */
export function calendarDays(at: Date, now: Date): number {
  const start = new Date(at.getFullYear(), at.getMonth(), at.getDate());
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((end.getTime() - start.getTime()) / 86_400_000);
}

export function relativeTime(at: Date, now: Date): string {
  const ms = now.getTime() - at.getTime();
  if (ms < 60_000) return "just now";
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)} min ago`;
  const days = calendarDays(at, now);
  if (days <= 0) return `at ${clock(at)}`;
  if (days === 1) return `yesterday at ${clock(at)}`;
  if (days < 7) return `on ${kDays[at.getDay()]}`;
  return `on ${at.getDate()} ${kMonths[at.getMonth()]}`;
}

export function shortTime(at: Date, now: Date): string {
  const ms = now.getTime() - at.getTime();
  if (ms < 60_000) return "Now";
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)} min`;
  const days = calendarDays(at, now);
  if (days <= 0) return clock(at);
  if (days < 7) return kDays[at.getDay()]!;
  return `${at.getDate()} ${kMonths[at.getMonth()]}`;
}

/** The label of a day divider. */
export function dayLabel(at: Date, now: Date): string {
  const days = calendarDays(at, now);
  if (days <= 0) return `Today, ${clock(at)}`;
  if (days === 1) return "Yesterday";
  if (days < 7) return ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"][at.getDay()]!;
  return `${at.getDate()} ${kMonths[at.getMonth()]}`;
}
