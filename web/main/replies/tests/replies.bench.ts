// A long reply parsed and split cold, and the work of one streaming frame.
import { bench, describe } from "vitest";
import { forgetParsed, replyPieces } from "../markdown";
import { kNoReveal, revealFrame, type Reveal } from "../reveal";

const section = (i: number) => [
  `## Part ${i}`, "",
  `Here is a **bold** point and a [link](https://example.com/${i}) with *some* text, then more words to read about item ${i}.`, "",
  "- **First:** the first thing to know", "- **Second.** another thing", "",
  "| Name | Price |", "|---|---|", `| Tea ${i} | 2 |`, "| Cake | 3 |", "", "",
].join("\n");
let reply = "";
for (let i = 0; reply.length < 50_000; i++) reply += section(i);

describe("replies", () => {
  bench("parse and split a 50 KB reply (cold)", () => {
    forgetParsed();
    replyPieces(reply);
  });

  // While streaming, each frame reveals a little more and splits the visible text again; the finished chunks come from the cache.
  let state: Reveal = kNoReveal;
  let length = 1_000;
  bench("one streaming frame of a 50 KB reply", () => {
    length = length >= reply.length ? 1_000 : length + 40;
    const text = reply.slice(0, length);
    state = revealFrame(state.text.length > text.length ? kNoReveal : state, text, { frameMs: 16, running: true, streaming: true, reduced: false });
    replyPieces(text.slice(0, state.shown));
  });
});
