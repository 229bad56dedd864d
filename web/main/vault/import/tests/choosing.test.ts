// The import's choosing: titles, the room rule, row lines, ticks of the
// selection and exchange screens, codes off, and the done lines.
import { describe, expect, it } from "vitest";
import type { Candidate } from "../candidates";
import {
  alreadyLine, exchangeCount, exchangeDoneLine, exchangeTicks, fileDoneLine, fileDoneTitle, firstTicks, foundTitle, kindTicked,
  pressKind, roomNote, roomOf, rowLine, skippedLine, stillInLine, tickAll, toAdd,
} from "../choosing";

let line = 0;
const c = (kind: Candidate["kind"], extra: Partial<Candidate> = {}): Candidate => ({
  line: ++line, duplicate: null, kind, name: `N${line}`, detail: kind === "card" ? "ending 4242" : "ann", site: "", hasCode: false,
  values: kind === "sign-in" ? { password: "pw" } : {}, ...extra });

describe("the selection screen", () => {
  it("titles what was found", () => {
    expect(foundTitle([c("sign-in")])).toBe("1 sign-in found");
    expect(foundTitle([c("sign-in"), c("sign-in")])).toBe("2 sign-ins found");
    expect(foundTitle([c("sign-in"), c("card")])).toBe("2 found");
  });

  it("disables adding past the vault's room, at the edge", () => {
    expect(roomOf({ items: [1, 2], max: { items: 5 } })).toBe(3);
    expect(roomOf({ items: [1, 2, 3], max: { items: 2 } })).toBe(0);
    expect(roomNote(3, 3)).toBeNull();
    expect(roomNote(3, 4)).toBe("Your vault has room for 3 more. Untick some to import the rest.");
    expect(roomNote(0, 0)).toBeNull();
    expect(roomNote(0, 1)).toBe("Your vault is full. Remove something to import more.");
  });

  it("lines each row and ticks all but duplicates", () => {
    const list = [c("sign-in"), c("passkey", { duplicate: "file" }), c("card", { duplicate: "vault" }), c("sign-in", { detail: "" })];
    expect(list.map(rowLine)).toEqual(["ann", "Passkey, ann, in the file twice", "ending 4242, the same", ""]);
    const ticks = firstTicks(list);
    expect([...ticks]).toEqual([list[0]!.line, list[3]!.line]);
    expect(tickAll(list, ticks).size).toBe(0);
    expect(tickAll(list, new Set())).toEqual(ticks);
  });
});

describe("the exchange screen", () => {
  const signIn = c("sign-in");
  const coded = c("sign-in", { hasCode: true, values: { password: "pw", totp: "otpauth://totp/?secret=X" } });
  const codeOnly = c("sign-in", { hasCode: true, values: { username: "ann", totp: "otpauth://totp/?secret=Y" } });
  const card = c("card");
  const passkey = c("passkey");
  const dupCard = c("card", { duplicate: "vault" });
  const all = [signIn, coded, codeOnly, card, passkey, dupCard];

  it("counts kinds without duplicates and ticks all but passkeys at first", () => {
    expect((["sign-in", "codes", "card", "passkey"] as const).map((k) => exchangeCount(all, k))).toEqual([3, 2, 1, 1]);
    const ticks = exchangeTicks(all);
    expect([...ticks]).toEqual([signIn.line, coded.line, codeOnly.line, card.line]);
    expect(kindTicked(all, ticks, "passkey", true)).toBe(false);
    expect(kindTicked(all, ticks, "card", true)).toBe(true);
    expect(kindTicked(all, ticks, "codes", false)).toBe(false);
  });

  it("ticks or unticks a whole kind, never its duplicates", () => {
    const ticks = exchangeTicks(all);
    const noCards = pressKind(all, ticks, "card", true);
    expect(noCards.has(card.line)).toBe(false);
    const cardsAgain = pressKind(all, noCards, "card", true);
    expect(cardsAgain.has(card.line)).toBe(true);
    expect(cardsAgain.has(dupCard.line)).toBe(false);
    expect(pressKind(all, ticks, "passkey", true).has(passkey.line)).toBe(true);
  });

  it("adds sign-ins without their codes when codes are off, dropping those left with no password", () => {
    const ticks = exchangeTicks(all);
    expect(toAdd(all, ticks, true)).toEqual([signIn, coded, codeOnly, card]);
    const off = toAdd(all, ticks, false);
    expect(off.map((x) => x.line)).toEqual([signIn.line, coded.line, card.line]);
    expect(off[1]).toEqual({ ...coded, hasCode: false, values: { password: "pw" } });
    expect(coded.values.totp).toBeDefined();
  });

  it("says what was left and what was added", () => {
    expect([alreadyLine(0), alreadyLine(1), alreadyLine(3)]).toEqual([null, "1 is already in your vault and is left as it is.",
      "3 are already in your vault and are left as they are."]);
    expect(skippedLine(1)).toBe("1 other thing, like notes or Wi-Fi, isn't brought in. The vault keeps sign-ins, cards and passkeys.");
    expect(skippedLine(2)).toBe("2 other things, like notes or Wi-Fi, aren't brought in. The vault keeps sign-ins, cards and passkeys.");
    expect(exchangeDoneLine([signIn, coded, card, passkey, c("passkey")]))
      .toBe("2 sign-ins, 1 with its verification code, 1 card, and 2 passkeys. No file was made, so there's nothing to clean up.");
    expect(exchangeDoneLine([coded, codeOnly])).toBe("2 sign-ins, and 2 with their verification code. No file was made, so there's nothing to clean up.");
    expect(exchangeDoneLine([card])).toBe("1 card. No file was made, so there's nothing to clean up.");
    expect(stillInLine("Passwords")).toBe("Passwords keeps its own copy. Vorn works from the vault now, so you can keep both or tidy Passwords later.");
    expect(stillInLine(null)).toBe("The other app keeps its own copy. Vorn works from the vault now, so you can keep both or tidy it later.");
  });

  it("titles and lines the file's done screen", () => {
    expect(fileDoneTitle([signIn])).toBe("1 sign-in added");
    expect(fileDoneTitle([signIn, card])).toBe("2 added");
    expect(fileDoneLine("on this Mac", 0)).toBe("Each was sealed on this Mac before it left.");
    expect(fileDoneLine("on this Mac", 1)).toBe("Each was sealed on this Mac before it left. 1 has a verification code, so Vorn can get past that step too, with your yes.");
    expect(fileDoneLine("in this browser", 2)).toBe("Each was sealed in this browser before it left. 2 have a verification code, so Vorn can get past that step too, with your yes.");
  });
});
