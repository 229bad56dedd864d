// Random text made of markdown's own characters: the split never throws, no
// unsafe address becomes a link, and the reveal only moves forwards over whole
// characters.
import { describe, expect, it } from "vitest";
import { replyPieces, sameData, type Inline, type Piece } from "../markdown";
import { kNoReveal, revealFrame } from "../reveal";

function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const kAlphabet = ["*", "**", "_", "[", "]", "(", ")", "`", "```", "#", ">", "- ", "1. ", "|", "\n", "\n\n", " ", "•", ":", "a", "word",
  "https://x.example/", "javascript:alert(1)", "data:text/html,x", "<b>", "😀", "e\u0301", "~~", "![", "\\", "  ", "\t", "[^1]"];

function text(next: () => number, length: number): string {
  let out = "";
  while (out.length < length) out += kAlphabet[Math.floor(next() * kAlphabet.length)];
  return out;
}

function hrefs(parts: Inline[], out: string[] = []): string[] {
  for (const p of parts) {
    if (p.kind === "link") out.push(p.href);
    if (p.kind !== "text") hrefs(p.children, out);
  }
  return out;
}
const allHrefs = (pieces: Piece[]) => pieces.flatMap((p) => (p.kind === "blocks" ? p.blocks.flatMap((b) => hrefs(b.inline))
  : p.output.kind === "links" ? (p.output.links as { url: string }[]).map((l) => l.url) : []));

describe("random markdown", () => {
  it("splits 400 random texts without throwing; every link is http, https or mailto", () => {
    const next = random(7);
    for (let i = 0; i < 400; i++) {
      const pieces = replyPieces(text(next, 1 + Math.floor(next() * 600)));
      for (const href of allHrefs(pieces)) expect(href).toMatch(/^(https?|mailto):/);
    }
  });

  it("the reveal moves forwards, never past the text, never inside a surrogate pair", () => {
    const next = random(11);
    for (let i = 0; i < 100; i++) {
      const full = text(next, 400);
      let state = kNoReveal;
      for (let end = 0; end <= full.length; end += 1 + Math.floor(next() * 30)) {
        const shown = revealFrame(state, full.slice(0, end), { frameMs: 16, running: true, streaming: end < full.length, reduced: false });
        expect(shown.shown).toBeGreaterThanOrEqual(state.shown);
        expect(shown.shown).toBeLessThanOrEqual(end);
        const before = full.charCodeAt(shown.shown - 1);
        if (shown.shown < end) expect(before >= 0xd800 && before <= 0xdbff).toBe(false);
        state = shown;
      }
    }
  });
});

describe("the view's same-data check", () => {
  // The view skips drawing a block or an output again when this says its data
  // is the same: a false "same" leaves stale text on the screen.
  it("agrees with the pieces' JSON for random texts and their streamed prefixes", () => {
    const next = random(23);
    let same = 0;
    for (let i = 0; i < 150; i++) {
      const full = text(next, 300);
      const cut = Math.floor(next() * full.length);
      const a = replyPieces(full.slice(0, cut));
      const b = replyPieces(i % 3 === 0 ? text(next, 300) : full);
      for (let k = 0; k < Math.min(a.length, b.length); k++) {
        const json = JSON.stringify(a[k]) === JSON.stringify(b[k]);
        expect(sameData(a[k], b[k])).toBe(json);
        if (json) same++;
      }
    }
    expect(same).toBeGreaterThan(0);
  });

  it.each([
    ["equal nested data", { a: [1, { b: "x" }] }, { a: [1, { b: "x" }] }, true],
    ["a changed leaf", { a: [1, { b: "x" }] }, { a: [1, { b: "y" }] }, false],
    ["a longer array", [1, 2], [1, 2, 3], false],
    ["an array against an object with its keys", ["x"], { 0: "x" }, false],
    ["a key missing against one undefined", { a: 1 }, { a: 1, b: undefined }, false],
    ["different keys, same count", { a: 1 }, { b: 1 }, false],
    ["two dates of the same time", new Date(0), new Date(0), false],
    ["null against an empty object", null, {}, false],
  ])("%s", (_, a, b, same) => {
    expect(sameData(a, b)).toBe(same);
    expect(sameData(b, a)).toBe(same);
  });

  // What lets the view skip its comparison of the unchanged part at once.
  it("a reply split again as it grows gives back the same objects for what it had before", () => {
    const done = "## Plan\n\nFirst **bold** [here](https://example.com).\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n\n";
    const before = replyPieces(`${done}Then`);
    const after = replyPieces(`${done}Then more`);
    expect(before.map((p) => p.kind)).toEqual(["blocks", "output", "blocks"]);
    const [b0, b1] = [before[0]!, before[1]!];
    const [a0, a1] = [after[0]!, after[1]!];
    expect(a0.kind === "blocks" && b0.kind === "blocks" && a0.blocks.every((block, i) => block === b0.blocks[i])).toBe(true);
    expect(a1.kind === "output" && b1.kind === "output" && a1.output === b1.output).toBe(true);
    // The growing end is made anew.
    expect(after.at(-1)).not.toEqual(before.at(-1));
  });
});
