// The reply parser against the markdown library it stands in for: the same
// tree (types, texts, addresses, list numbers and task marks) for a table of
// constructs and for generated replies built from them, and source offsets
// that slice back to each node's own text.
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";
import type { Nodes } from "mdast";
import { describe, expect, it } from "vitest";
import { parseMarkdown } from "../parse";

type Shape = { t: string; v?: string; url?: string; d?: number; o?: boolean; s?: number | null; c?: boolean | null; k?: Shape[] };

/** A tree without positions, adjacent texts joined, as both parsers should agree on it. */
function shape(node: Nodes): Shape {
  const out: Shape = { t: node.type };
  if (node.type === "text" || node.type === "inlineCode" || node.type === "code" || node.type === "html") out.v = node.value;
  if (node.type === "link" || node.type === "image") out.url = node.url;
  if (node.type === "image") out.v = node.alt ?? "";
  if (node.type === "heading") out.d = node.depth;
  if (node.type === "list") {
    out.o = node.ordered ?? false;
    out.s = node.ordered ? node.start ?? 1 : null;
  }
  if (node.type === "listItem") out.c = node.checked ?? null;
  if ("children" in node) {
    const kids: Shape[] = [];
    for (const child of node.children as Nodes[]) {
      const next = shape(child);
      const last = kids[kids.length - 1];
      if (next.t === "text" && last?.t === "text") last.v += next.v!;
      else kids.push(next);
    }
    out.k = kids;
  }
  return out;
}

const reference = (text: string) => shape(fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] }));
const ours = (text: string) => shape(parseMarkdown(text));

const kConstructs: string[] = [
  "Plain words\nover two lines.",
  "Some **bold**, *italic*, __strong__ and _em_ text.",
  "***both*** and **bold *inner* bold** and *a **b** c*",
  "snake_case_word and 2*3*4 and a * b * c",
  "**unclosed and *half",
  "~~gone~~ and ~one~ tilde",
  "[a link](https://example.com/a) and [titled](https://example.com/b \"The title\")",
  "[nested [brackets]](https://example.com/n) and [empty]() and [x](<https://example.com/with space>)",
  "![an image](https://example.com/i.png) and ![alt *em*](https://example.com/j.png)",
  "Visit https://example.com/path?q=1. Or www.example.org, or mail me@example.com!",
  "See (https://example.com/x) and https://example.com/y).",
  "<https://example.com/auto> and <me@example.com>",
  "Code `a * b` and ``with ` tick`` and ` spaced `",
  "Escapes: \\*not em\\* and \\[not link\\] and a\\\\b",
  "Entities: &amp; &lt; &copy; &#35; &#x41; &unknownthing;",
  "Hard break  \nnext line and back\\\nslash",
  "# One\n\n## Two ##\n\n###### Six\n\n#no heading",
  "Setext one\n===\n\nSetext two\n---",
  "- a\n- b\n- c",
  "1. one\n2. two\n3. three",
  "3) three\n4) four",
  "- a\n  - b\n    - c\n- d",
  "- a\n\n  more in a\n- b",
  "- [ ] todo\n- [x] done\n- [X] also",
  "* star\n+ plus\n- dash",
  "- a\nlazy line\n- b",
  "1. a\n   - inner\n2. b",
  "Paragraph\n- interrupts\n- list",
  "Paragraph\n2. does not interrupt",
  "> quoted **text**\n> more\nlazy",
  "> # heading in quote\n> - item\n\n> second quote",
  "```js\nconst x = 1;\n\nlet y = `z`;\n```",
  "~~~\ntilde fence\n~~~",
  "```\nunclosed fence\nstill code",
  "    indented code\n    more",
  "<div>\n<b>raw</b>\n</div>\n\nafter",
  "<img src=x onerror=alert(1)>",
  "text <span class=\"x\">inline</span> html <!-- c -->",
  "---\n\n***\n\n___",
  "| Name | Price |\n|---|---:|\n| Tea | 2 |\n| Cake |",
  "| a | `b|c` |\n| - | - |\n| \\| | x |",
  "a | b\n--|--\n1 | 2",
  "[ref]: https://example.com/ref\n\nUse [ref] and [text][ref] and [ref][].",
  "Mixed *emphasis with [a link](https://example.com) inside* it.",
  "[**bold link**](https://example.com/bold) and **[link in bold](https://example.com/lb)**",
  "A sentence ending with a link: https://example.com/end",
  "• bullet line\n• another",
  "Café naïve — “quotes” and emoji 😀 ok.",
];

describe("the reply parser", () => {
  it.each(kConstructs)("%j reads as the library reads it", (text) => {
    expect(ours(text)).toEqual(reference(text));
  });
});

function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** A reply such as a model writes: paragraphs, headings, lists, quotes, code and tables of mixed inline text. */
function reply(next: () => number): string {
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const kInline = ["word", "words here", "**bold**", "*em*", "_em_", "**bold *and em***", "[a link](https://example.com/p)",
    "https://example.com/q", "www.example.org", "`code`", "~~old~~", "a*b", "snake_case", "(aside)", "\"quoted\"", "—", "3.5",
    "me@example.com", "**Lead:**", "![pic](https://example.com/i.png)", "&amp;", "\\*", "<b>x</b>", "e.g.", "100%", "😀",
    "*", "_", "[", "]", "(", "`", "#", "|", "!", "[x]"];
  const words = () => Array.from({ length: 1 + Math.floor(next() * 8) }, () => pick(kInline)).join(" ");
  const blocks: string[] = [];
  const count = 1 + Math.floor(next() * 8);
  for (let b = 0; b < count; b++) {
    const kind = pick(["p", "p", "p", "h", "ul", "ol", "task", "nested", "quote", "fence", "table", "hr"] as const);
    switch (kind) {
      case "p": blocks.push(Array.from({ length: 1 + Math.floor(next() * 3) }, words).join("\n")); break;
      case "h": blocks.push(`${"#".repeat(1 + Math.floor(next() * 3))} ${words()}`); break;
      case "ul": blocks.push(Array.from({ length: 1 + Math.floor(next() * 4) }, () => `${pick(["-", "*"])} ${words()}`).join("\n")); break;
      case "ol": {
        const start = pick([1, 1, 3]);
        blocks.push(Array.from({ length: 1 + Math.floor(next() * 4) }, (_, i) => `${start + i}. ${words()}`).join("\n"));
        break;
      }
      case "task": blocks.push(Array.from({ length: 2 }, () => `- [${pick([" ", "x"])}] ${words()}`).join("\n")); break;
      case "nested": blocks.push(`- ${words()}\n  - ${words()}\n  - ${words()}\n- ${words()}`); break;
      case "quote": blocks.push(`> ${words()}\n> ${words()}`); break;
      case "fence": blocks.push(`\`\`\`\n${words()}\n\n${words()}\n\`\`\``); break;
      case "table": blocks.push(`| ${words()} | ${words()} |\n|---|---|\n| ${words()} | ${words()} |\n| ${words()} |`); break;
      case "hr": blocks.push("---"); break;
    }
  }
  return blocks.join(pick(["\n\n", "\n\n", "\n"]));
}

describe("generated replies", () => {
  // The library is slow; the limit is generous so that a loaded machine does not fail it.
  it("250 replies read as the library reads them", { timeout: 30_000 }, () => {
    const next = random(11);
    const differ: string[] = [];
    for (let i = 0; i < 250; i++) {
      const text = reply(next);
      if (JSON.stringify(ours(text)) !== JSON.stringify(reference(text))) differ.push(text);
    }
    expect(differ.slice(0, 3)).toEqual([]);
  });
});

/** Each node's type and source span; texts left out (they may be split differently), and table cells (read only as text). */
function spans(node: Nodes, out: string[] = [], depth = 0): string[] {
  if (node.type !== "text" && node.type !== "root" && node.type !== "tableCell") out.push(`${node.type}@${node.position?.start.offset}-${node.position?.end.offset}`);
  if ("children" in node && depth < 8) for (const child of node.children as Nodes[]) spans(child, out, depth + 1);
  return out;
}

describe("source offsets", () => {
  it.each([
    "Intro text.\n\n**Options:**\n\n1. **Fast:** by train\n2. **Cheap.** by bus\n   more\n3. **Slow** - on foot",
    "- first\n  - inner *one*\n  - inner two\n- second [x](https://example.com/x)",
    "> quoted **bold**\n> - item `code`\n\n## Head *em*\n\n| a | b |\n|---|---|\n| **1** | 2 |",
    "- [ ] task **one**\n- [x] task two\n\n```\ncode\n```\n\nend https://example.com/y.",
  ])("%j spans as the library's", (text) => {
    expect(spans(parseMarkdown(text))).toEqual(spans(fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] })));
  });
});
