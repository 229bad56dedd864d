import { describe, expect, it } from "vitest";
import { chunks, kMaxChunkChars, kMaxLineNesting, kMaxMarkdownChars, markdownBlocks, replyPieces, safeHref, type Block, type Inline, type Piece } from "../markdown";

// Blocks written back as short lines: "P:" paragraph, "H:" heading, "{marker} " list item;
// inline bold as **x**, italic as _x_, a link as [text](address).
const inl = (parts: Inline[]): string => parts.map((p) => {
  switch (p.kind) {
    case "text": return p.text;
    case "strong": return `**${inl(p.children)}**`;
    case "em": return `_${inl(p.children)}_`;
    case "link": return `[${inl(p.children)}](${p.href})`;
  }
}).join("");
const line = (b: Block) => (b.kind === "paragraph" ? `P:${inl(b.inline)}` : b.kind === "heading" ? `H:${inl(b.inline)}` : `${b.marker} ${inl(b.inline)}`);
const shown = (pieces: Piece[]) => pieces.map((p) => (p.kind === "blocks" ? p.blocks.map(line) : p.output));

describe("markdown into blocks", () => {
  it.each<[string, string, string[]]>([
    ["paragraphs and inline", "Some **bold**, *italic* and [a link](https://example.com/x).\n\nNext one.",
      ["P:Some **bold**, _italic_ and [a link](https://example.com/x).", "P:Next one."]],
    ["heading", "## Plan for *today*", ["H:Plan for _today_"]],
    ["one-item lists keep their markers, ordered from the start", "3. third\n\n- only", ["3. third", "• only"]],
    ["fenced code is a plain paragraph", "```js\nconst x = **1**;\n```", ["P:const x = **1**;"]],
    ["raw html is text", "<img src=x onerror=alert(1)>", ["P:<img src=x onerror=alert(1)>"]],
    ["inline html is text", "a <b onclick=x()>b</b>", ["P:a <b onclick=x()>b</b>"]],
    ["inline code is its text", "run `ls **`", ["P:run ls **"]],
    ["thematic breaks and definitions are dropped", "a\n\n---\n\n[x]: https://example.com\n\nb", ["P:a", "P:b"]],
    ["lines beginning with a bullet are list items", "Intro\n• a\n• **b**\nafter", ["P:Intro", "• a", "• **b**", "P:after"]],
    ["a javascript address is its text", "[click](javascript:alert(1)) and [d](data:text/html,x)", ["P:click and d"]],
    ["mailto stays a link", "[mail](mailto:a@example.com)", ["P:[mail](mailto:a@example.com)"]],
    ["strikethrough and images as text", "~~gone~~ ![alt text](https://example.com/i.png)", ["P:gone alt text"]],
  ])("%s", (_, text, expected) => {
    expect(markdownBlocks(text).map(line)).toEqual(expected);
  });

  it("flattens nested lists into one run of items", () => {
    // A one-item-per-level nesting reaches the splitter (no output has fewer than two items at the top).
    expect(markdownBlocks("- a\n  - b\n    1. c\n- d").map(line)).toEqual(["• a", "• b", "1. c", "• d"]);
  });

  it("a table inside a quote becomes one paragraph per row, cells joined by ' · '", () => {
    expect(markdownBlocks("> | a | b |\n> |---|---|\n> | 1 | **2** |").map(line)).toEqual(["P:a · b", "P:1 · **2**"]);
  });
});

describe("structured outputs among the top-level blocks", () => {
  it.each<[string, string, unknown[]]>([
    ["three https links become links, titled by text, the text before, or the host",
      "- [Guide](https://example.com/guide) – the full guide\n- Sources: https://www.news.example.org/a\n- https://www.shop.example/b",
      [{ kind: "links", links: [
        { url: "https://example.com/guide", title: "Guide", note: "the full guide" },
        { url: "https://www.news.example.org/a", title: "Sources" },
        { url: "https://www.shop.example/b", title: "shop.example" },
      ] }]],
    ["one item with two links keeps the list as text",
      "- [a](https://a.example)\n- [b](https://b.example) and [c](https://c.example)",
      [["• [a](https://a.example/)", "• [b](https://b.example/) and [c](https://c.example/)"]]],
    ["a heading before a links block becomes its title",
      "# Reading\n\n- [a](https://a.example/x)\n- [b](https://b.example/y)",
      [{ kind: "links", title: "Reading", links: [{ url: "https://a.example/x", title: "a" }, { url: "https://b.example/y", title: "b" }] }]],
    ["a bold-only paragraph before cards becomes its title, the final colon dropped",
      "Intro text.\n\n**Options:**\n\n1. **Fast:** by train\n2. **Cheap.** by bus\n3. **Slow** - on foot\n4. **Odd** one",
      [["P:Intro text."], { kind: "cards", title: "Options", cards: [
        { title: "1. Fast", content: "by train" }, { title: "2. Cheap", content: "by bus" },
        { title: "3. Slow", content: "on foot" }, { content: "4. **Odd** one" },
      ] }]],
    ["two items without links become cards; nested lists become bullet lines",
      "- first\n  - inner *one*\n  - inner two\n- second",
      [{ kind: "cards", cards: [{ content: "first\n\n• inner *one*\n• inner two" }, { content: "second" }] }]],
    ["a table with a missing cell", "Before\n\n| Name | Price |\n|---|---|\n| Tea | 2 |\n| Cake |\n\nAfter",
      [["P:Before"], { kind: "table", title: "", columns: ["Name", "Price"], rows: [["Tea", "2"], ["Cake", ""]] }, ["P:After"]]],
    ["a links list whose note is too long stays text",
      `- [a](https://a.example) ${"n".repeat(161)}\n- [b](https://b.example)`,
      [[`• [a](https://a.example/) ${"n".repeat(161)}`, "• [b](https://b.example/)"]]],
    ["a list with a javascript link is neither links nor cards",
      "- [a](javascript:alert(1))\n- [b](https://b.example)", [["• a", "• [b](https://b.example/)"]]],
    ["a single item is no output", "- [a](https://a.example)", [["• [a](https://a.example/)"]]],
    ["loose lists split by blank lines are still one list", "- one\n\n- two\n\n- three",
      [{ kind: "cards", cards: [{ content: "one" }, { content: "two" }, { content: "three" }] }]],
  ])("%s", (_, text, expected) => {
    expect(shown(replyPieces(text))).toEqual(expected);
  });

  it("a note of exactly 160 characters is kept", () => {
    const pieces = replyPieces(`- [a](https://a.example) ${"n".repeat(160)}\n- [b](https://b.example)`);
    expect(pieces[0]).toMatchObject({ kind: "output", output: { kind: "links" } });
  });
});

describe("safe addresses", () => {
  it.each([["https://x.example/a", "https://x.example/a"], ["http://x.example", "http://x.example/"], ["mailto:a@b.c", "mailto:a@b.c"],
    ["javascript:alert(1)", null], ["JAVASCRIPT:alert(1)", null], [" javascript:alert(1)", null], ["data:text/html,<b>", null],
    ["vbscript:x", null], ["file:///etc/passwd", null], ["/relative", null], ["", null]])("%s", (url, expected) => {
    expect(safeHref(url)).toBe(expected);
  });
});

describe("hostile markdown is bounded", () => {
  it("splits only at top-level blank lines outside fences", () => {
    expect(chunks("a\n\nb\n\n```\nx\n\ny\n```\n\n  indented\n\nc")).toEqual(["a\n", "b\n", "```\nx\n\ny\n```\n\n  indented\n", "c"]);
  });

  // The split as first written, line by line: the chunks must stay exactly these.
  const byLines = (text: string): string[] => {
    const lines = text.split("\n");
    const out: string[] = [];
    let current: string[] = [];
    let fence: string | null = null;
    lines.forEach((l, i) => {
      const marker = /^ {0,3}(`{3,}|~{3,})/.exec(l);
      if (marker) {
        if (fence === null) fence = marker[1]!;
        else if (marker[1]!.startsWith(fence) && /^ {0,3}[`~]+\s*$/.test(l)) fence = null;
      }
      current.push(l);
      const next = lines[i + 1];
      if (fence === null && l.trim() === "" && next !== undefined && /^\S/.test(next) && current.some((c) => c.trim() !== "")) {
        out.push(current.join("\n"));
        current = [];
      }
    });
    out.push(current.join("\n"));
    return out;
  };

  it("splits generated texts as the line-by-line rule does", () => {
    const kinds = ["", " ", "\t", "\r", "\u00a0", "\u2028", "text", "  indented", "```", "````", "~~~", "```js", " ```", "- item", "> quote", "\u00a0x"];
    let seed = 7;
    const next = () => (seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) % kinds.length;
    for (let n = 0; n < 400; n++) {
      const text = Array.from({ length: 1 + (n % 23) }, () => kinds[next()]).join("\n");
      expect(chunks(text)).toEqual(byLines(text));
    }
  });

  it("nesting deeper than the limit shows as plain text; at the limit it parses", () => {
    const at = `${"> ".repeat(kMaxLineNesting)}deep **b**`;
    expect(markdownBlocks(at).map(line)).toEqual(["P:deep **b**"]);
    const over = `${"> ".repeat(kMaxLineNesting + 1)}deep **b**`;
    expect(markdownBlocks(over).map(line)).toEqual([`P:${over}`]);
    const deepList = Array.from({ length: 40 }, (_, i) => `${"  ".repeat(i)}- x`).join("\n");
    expect(markdownBlocks(deepList).length).toBeGreaterThan(0);
  });

  it("a chunk over the size limit is plain text; at the limit it parses", () => {
    const at = `**b** ${"x".repeat(kMaxChunkChars - 6)}`;
    expect(at.length).toBe(kMaxChunkChars);
    expect(markdownBlocks(at).map(line)).toEqual([`P:**b** ${"x".repeat(kMaxChunkChars - 6)}`]);
    expect(markdownBlocks(`${at}x`).map(line)).toEqual([`P:${at}x`]);
  });

  it("text past the whole limit shows as plain text after the parsed part", () => {
    const para = `${"w".repeat(98)}\n\n`;
    const text = para.repeat(kMaxMarkdownChars / para.length) + "**tail**";
    const blocks = markdownBlocks(text);
    expect(blocks.at(-1)).toEqual({ kind: "paragraph", inline: [{ kind: "text", text: "**tail**" }] });
  });

  it.each([
    ["asterisks", "*a".repeat(4_000)],
    ["brackets", "[".repeat(9_000)],
    ["unfinished links", "[a](".repeat(2_000)],
    ["backticks", "`a".repeat(4_000)],
    ["quotes", ">".repeat(5_000)],
    ["many small chunks", "**x** [y](https://y.example)\n\n".repeat(3_000)],
    ["blank lines", "\n".repeat(150_000)],
    ["blank lines of spaces", " \n".repeat(90_000)],
  ])("%s finish quickly", (_, text) => {
    const started = performance.now();
    expect(() => replyPieces(text)).not.toThrow();
    expect(performance.now() - started).toBeLessThan(2_000);
  });
});
