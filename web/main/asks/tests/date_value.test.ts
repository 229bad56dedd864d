import { describe, expect, it } from "vitest";
import { chooseDay, chooseTime, dayWords, lastMonth, valueDay, valueTime } from "../date_value";

describe("date field values", () => {
  it.each([
    ["2026-12-28", "28 Dec 2026"], ["2026-12-28T14:30", "28 Dec 2026"], ["", "Choose a date"], ["2026-02-30", "Choose a date"],
    ["nonsense", "Choose a date"], ["1900-01-01", "1 Jan 1900"],
  ])("%j reads %j", (value, words) => expect(dayWords(value)).toBe(words));

  it("choosing a day: a date alone, or with the time chosen before (09:00 by default)", () => {
    const day = new Date(2027, 0, 4);
    expect(chooseDay(day, false, "")).toBe("2027-01-04");
    expect(chooseDay(day, true, "")).toBe("2027-01-04T09:00");
    expect(chooseDay(day, true, "2026-12-28T17:45")).toBe("2027-01-04T17:45");
    expect(chooseTime("08:15", "2027-01-04T09:00")).toBe("2027-01-04T08:15");
    expect(chooseTime("08:15", "")).toBe("");
    expect(chooseTime("8", "2027-01-04T09:00")).toBe("2027-01-04T09:00");
    expect(valueTime("2027-01-04")).toBe("09:00");
    expect(valueDay("2027-01-04x")?.getDate()).toBe(4);
    expect(lastMonth(new Date(2026, 5, 1))).toEqual(new Date(2036, 11, 1));
  });
});
