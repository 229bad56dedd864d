// The access card's words and which control it shows, worked out without a page.

export type AccessWhat = "screen" | "input" | "folders" | "terminal" | "computer" | "location";

export const kAccessFailed = "That didn't go through. Try again.";
export const kReopenFailed = "Couldn't reopen Vorn. Quit it and open it again.";
export const kReopenLine = "Allowed it? macOS turns it on when Vorn reopens";

/** The card's title, line and where-to-fix-it text. */
export function accessTexts(what: AccessWhat, computer: string): { title: string; line: string; where: string } {
  switch (what) {
    case "screen": return { title: `Vorn can't see ${computer}'s screen`, line: "Screen Recording is off for Vorn in macOS",
      where: `On ${computer}: System Settings › Privacy and Security › Screen Recording` };
    case "input": return { title: `Vorn can't click or type on ${computer}`, line: "Accessibility is off for Vorn in macOS",
      where: `On ${computer}: System Settings › Privacy and Security › Accessibility` };
    case "folders": return { title: `Vorn can't open those files on ${computer}`, line: "It may only use the folders you choose",
      where: `In Vorn on ${computer}: You › Files` };
    case "terminal": return { title: `Vorn can't run commands on ${computer}`, line: "Running commands is off for Vorn there",
      where: `In Vorn on ${computer}: You › Run commands in Terminal` };
    case "computer": return { title: `Vorn can't use ${computer}`, line: "You switched it off for Vorn", where: "Under your computers in Vorn" };
    case "location": return { title: "Vorn doesn't know where you are", line: "Your phone doesn't share where it is with Vorn",
      where: "In Vorn on your phone: You › Where you are" };
  }
}

export type AccessControl =
  | { kind: "mark"; text: "On" | "Allowed" }
  | { kind: "button"; text: "Choose folders" | "Turn on" | "Allow" | "Reopen Vorn"; action: "use" | "give" | "reopen" }
  | { kind: "where" };

export interface AccessFacts {
  what: AccessWhat;
  /** The device state's record for `on`, when it names one. */
  device: { id: string; useAllowed: boolean } | null;
  /** `on` is this computer and the shell offers its access. */
  here: boolean;
  /** This computer's access as the shell reads it (null: not known). */
  has: boolean | null;
  /** "screen" was asked for from this card. */
  asked: boolean;
}

/** The control: a mark when it is given, a button when it can be given from here, else the where-text. */
export function accessControl(facts: AccessFacts): AccessControl {
  const { what, device, here, has, asked } = facts;
  if (what === "computer") {
    if (!device) return { kind: "where" };
    return device.useAllowed ? { kind: "mark", text: "On" } : { kind: "button", text: "Turn on", action: "use" };
  }
  if (what === "location" || !here) return { kind: "where" };
  if (has === true) return { kind: "mark", text: what === "terminal" ? "On" : "Allowed" };
  if (what === "screen" && asked) return { kind: "button", text: "Reopen Vorn", action: "reopen" };
  if (what === "folders") return { kind: "button", text: "Choose folders", action: "give" };
  if (what === "terminal") return { kind: "button", text: "Turn on", action: "give" };
  return { kind: "button", text: "Allow", action: "give" };
}
