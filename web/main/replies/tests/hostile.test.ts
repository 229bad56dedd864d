// Random text made of markdown's own characters: the split never throws, no
// unsafe address becomes a link, and the reveal only moves forwards over whole
// characters.
import { describe, expect, it } from "vitest";
import { replyPieces, type Inline, type Piece } from "../markdown";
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
