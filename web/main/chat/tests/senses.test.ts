import { describe, expect, it } from "vitest";
import { computerName, earliestEnd, joinAnd, minutesSeconds, presenceText, senseKinds, sensesLabel, sensesName, toggleLabel } from "../senses";

const devices = [{ id: "mac-1", name: "Ana's Mac" }, { id: "box-9", kind: "cloud" }];
type Kind = "hear" | "see" | "speak";
const p = (kind: Kind, on: string, shut = false) => ({ kind, on, shut });

describe("senses words", () => {
  it("kinds in order, the row's name and the button's label", () => {
    expect(senseKinds([p("speak", "mac-1"), p("hear", "mac-1"), p("speak", "x")])).toEqual(["hear", "speak"]);
    expect(sensesName(["hear", "see"])).toBe("Hearing and Seeing");
    expect(sensesName(["hear", "see", "speak"])).toBe("Hearing and Seeing and Speaking");
    expect(sensesLabel([])).toBe("Vorn is with you");
    expect(sensesLabel([p("see", "mac-1"), p("hear", "mac-1")])).toBe("Vorn is hearing and seeing");
    expect(sensesLabel([p("speak", "a"), p("see", "a"), p("hear", "a")])).toBe("Vorn is hearing, seeing and speaking");
    // A shut sense is not in use.
    expect(sensesLabel([p("hear", "mac-1", true)])).toBe("Vorn is with you");
    expect(joinAnd(["a"])).toBe("a");
  });

  it.each<[string, ReturnType<typeof p>, string, string]>([
    ["hearing a named computer", p("hear", "mac-1"), "Hearing Ana's Mac", "Mute"],
    ["seeing a cloud computer by kind", p("see", "box-9"), "Seeing the cloud computer", "Hide"],
    ["speaking through a pc- id", p("speak", "pc-42"), "Speaking through the cloud computer", "Silence"],
    ["an unknown device", p("hear", "zz"), "Hearing a computer", "Mute"],
    ["muted", p("hear", "mac-1", true), "Muted on Ana's Mac", "Unmute"],
    ["not seeing", p("see", "zz", true), "Not seeing a computer", "Show"],
    ["silenced on the call", p("speak", "call", true), "Silenced on the call", "Let it talk"],
    ["speaking on a call", p("speak", "call"), "Speaking on a call", "Silence"],
    ["hearing a call", p("hear", "call"), "Hearing a call", "Mute"],
    ["seeing on a call", p("see", "call"), "Seeing on a call", "Hide"],
  ])("%s", (_, presence, line, toggle) => {
    expect(presenceText(presence, devices)).toBe(line);
    expect(toggleLabel(presence)).toBe(toggle);
  });

  it("names computers and counts time left", () => {
    expect(computerName("mac-1", devices)).toBe("Ana's Mac");
    expect(minutesSeconds(125_000)).toBe("2:05");
    expect(minutesSeconds(124_100)).toBe("2:05");
    expect(minutesSeconds(-5)).toBe("0:00");
    expect(earliestEnd([{ endsAt: null }, { endsAt: 9 }, { endsAt: 4 }])).toBe(4);
    expect(earliestEnd([{ endsAt: null }])).toBeNull();
  });
});
