// The values of a date field: "YYYY-MM-DD", or with a time "YYYY-MM-DDTHH:MM".
import { format, isValid, parse } from "date-fns";

export const kFirstMonth = new Date(1900, 0, 1);
/** The last month shown: December ten years after `now`'s year. */
export const lastMonth = (now: Date) => new Date(now.getFullYear() + 10, 11, 1);

/** The day a value names (null when none or not a day). */
export function valueDay(value: string): Date | null {
  const day = /^(\d{4}-\d{2}-\d{2})/.exec(value)?.[1];
  if (!day) return null;
  const parsed = parse(day, "yyyy-MM-dd", new Date(2000, 0, 1));
  return isValid(parsed) && format(parsed, "yyyy-MM-dd") === day ? parsed : null;
}

/** The time part of a date-time value, "09:00" when there is none. */
export function valueTime(value: string): string {
  return /T(\d{2}:\d{2})/.exec(value)?.[1] ?? "09:00";
}

/** The value after choosing `day`; a date-time keeps the time already chosen. */
export function chooseDay(day: Date, withTime: boolean, before: string): string {
  const date = format(day, "yyyy-MM-dd");
  return withTime ? `${date}T${valueTime(before)}` : date;
}

/** The value after changing the time of a date-time value (nothing without a day). */
export function chooseTime(time: string, before: string): string {
  const day = valueDay(before);
  return day && /^\d{2}:\d{2}$/.test(time) ? `${format(day, "yyyy-MM-dd")}T${time}` : before;
}

/** The button's words: the chosen day (day, short month, year) or "Choose a date". */
export function dayWords(value: string): string {
  const day = valueDay(value);
  return day ? format(day, "d MMM yyyy") : "Choose a date";
}
