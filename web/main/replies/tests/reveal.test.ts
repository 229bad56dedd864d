import { describe, expect, it } from "vitest";
import { commonPrefix, kNoReveal, revealFrame, revealLimit, wholeCharacter, type Reveal } from "../reveal";

type Options = { running?: boolean; streaming?: boolean; reduced?: boolean };
/** Frames of `ms` (the first one has no length) until the point stops or `max` frames pass. */
function frames(text: string, options: Options = {}, ms = 16, start: Reveal = kNoReveal, max = 1_000) {
  const seen: number[] = [];
  let state = start;
  for (let i = 0; i < max; i++) {
    const next = revealFrame(state, text, { frameMs: i === 0 && start === kNoReveal ? null : ms, running: options.running ?? true,
      streaming: options.streaming ?? true, reduced: options.reduced ?? false });
    if (next.shown === state.shown && i > 0) return { state: next, seen };
    seen.push(next.shown);
    state = next;
  }
  return { state, seen };
}
const shownText = (text: string, options?: Options) => text.slice(0, frames(text, options).state.shown);

describe("what may show while streaming", () => {
  it.each([
    ["an unclosed pair of asterisks", "Hello **wor", "Hello "],
    ["a closed pair", "Hello **world** and", "Hello **world** and"],
    ["a link without its address", "See [label](", "See "],
    ["a link with half an address", "See [label](https://exa", "See "],
    ["a bracket not yet closed", "See [lab", "See "],
    ["a finished link", "See [label](https://example.com) now", "See [label](https://example.com) now"],
    ["a bracketed word that is no link", "Note [1] more", "Note [1] more"],
    ["an unclosed backtick", "Run `npm i", "Run "],
    ["a closed backtick", "Run `npm i` now", "Run `npm i` now"],
    ["only the last line is cut", "A **b\nnext [x", "A **b\nnext "],
    ["a trailing table row waits for a blank line", "Intro\n\n| a | b", "Intro\n\n"],
    ["a finished table shows", "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter", "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter"],
    ["a trailing list waits", "Here:\n\n- one\n- tw", "Here:\n\n"],
    ["a trailing numbered list waits", "Here:\n\n1. one", "Here:\n\n"],
    ["a bullet line waits", "Here:\n\n• one", "Here:\n\n"],
    ["a hyphen inside a paragraph does not", "Well - yes", "Well - yes"],
  ])("%s", (_, text, expected) => {
    expect(text.slice(0, revealLimit(text, true))).toBe(expected);
    expect(shownText(text)).toBe(expected);
  });

  it("an ended text shows whole, cuts and all", () => {
    expect(revealLimit("Hello **wor", false)).toBe(11);
    expect(shownText("Intro\n\n| a | b", { streaming: false, running: false })).toBe("Intro\n\n| a | b");
  });

  it("the pair shows once it closes", () => {
    const first = frames("Hello **wor").state;
    expect(first.shown).toBe(6);
    expect(frames("Hello **world** done", {}, 16, first).state.shown).toBe(20);
  });
});

describe("the point's pace", () => {
  it("the first frame counts 16 ms and a long frame at most 64", () => {
    const text = "x".repeat(400);
    const opts = { running: false, streaming: false, reduced: false };
    expect(revealFrame(kNoReveal, text, { ...opts, frameMs: null }).shown).toBe(42); // 400 / 150 * 16
    expect(revealFrame(kNoReveal, text, { ...opts, frameMs: 1_000 }).shown).toBe(170); // 400 / 150 * 64
  });

  it("moves at least 0.2 characters per millisecond and carries fractions", () => {
    expect(frames("x".repeat(40), { streaming: false }).seen.slice(0, 4)).toEqual([3, 6, 9, 12]);
  });

  it("2,000 characters are shown within 300 ms of frames while running", () => {
    const text = "word ".repeat(400);
    const { seen, state } = frames(text, { streaming: false });
    expect(state.shown).toBe(2_000);
    expect(seen.length * 16).toBeLessThanOrEqual(300 + 16);
    expect(seen.length).toBeGreaterThan(10);
  });

  it("within 150 ms once the turn has ended", () => {
    const { seen, state } = frames("word ".repeat(400), { streaming: false, running: false });
    expect(state.shown).toBe(2_000);
    expect(seen.length * 16).toBeLessThanOrEqual(150 + 16);
  });

  it("stops at word ends within 12 characters, and takes the rest when less than 12 remain", () => {
    const text = `${"a".repeat(40)} ${"b".repeat(10)} ${"c".repeat(60)} tail`;
    const seen = frames(text, { streaming: false }).seen;
    for (const at of seen) expect(at === text.length || text[at] === " " || text[at - 1] === " " || /[ac]/.test(text[at]!)).toBe(true);
    expect(seen.at(-1)).toBe(text.length);
    expect(revealFrame({ text, shown: text.length - 11, carry: 0, left: 300, target: text.length }, text,
      { frameMs: 1, running: true, streaming: false, reduced: false }).shown).toBe(text.length);
  });

  it.each([["an emoji", "😀".repeat(150)], ["a combining acute", "e\u0301".repeat(150)], ["a joined emoji", "👩\u200d💻".repeat(60)]])(
    "never splits %s", (_, text) => {
      const unit = text.length / (text === "👩\u200d💻".repeat(60) ? 60 : 150);
      for (const ms of [16, 7, 33]) {
        const seen = frames(text, { streaming: false }, ms).seen;
        expect(seen.at(-1)).toBe(text.length);
        for (const at of seen) expect(at % unit).toBe(0);
      }
    });

  it("never moves backwards while the text grows, even when what may show shrinks", () => {
    const first = frames("Intro\n\n-", { streaming: true }).state;
    expect(first.shown).toBe(8);
    const next = revealFrame(first, "Intro\n\n- a", { frameMs: 16, running: true, streaming: true, reduced: false });
    expect(next.shown).toBe(8);
  });

  it("a changed text falls back to the common prefix", () => {
    const old = frames("Hello world, here is the plan", { streaming: false }).state;
    expect(old.shown).toBe(29);
    const changed = revealFrame(old, "Hello there, this is a much longer answer now", { frameMs: 0, running: true, streaming: true, reduced: false });
    expect(changed.shown).toBe(6);
  });

  it("reduced motion shows everything at once", () => {
    const text = "Hello **wor and more text than a frame would show ".repeat(20);
    expect(revealFrame(kNoReveal, text, { frameMs: null, running: true, streaming: true, reduced: true }).shown).toBe(text.length);
  });
});

describe("character edges", () => {
  it.each([["ab😀cd", 3, 4], ["ab😀cd", 2, 2], ["ae\u0301b", 2, 3], ["ae\u0301\u0302b", 2, 4], ["a👩\u200d💻b", 3, 6], ["abc", 9, 3]])(
    "wholeCharacter(%j, %i) = %i", (text, at, expected) => {
      expect(wholeCharacter(text, at)).toBe(expected);
    });

  it.each([["abc", "abd", 2], ["a😀", "a😁", 1], ["same", "same", 4], ["", "x", 0]])("commonPrefix(%j, %j) = %i", (a, b, n) => {
    expect(commonPrefix(a, b)).toBe(n);
  });
});
