// A reply's markdown as the page draws it: the structured outputs found among
// its top-level blocks (tables, lists of links, lists of cards), and the rest
// split into plain blocks with only bold, italic and links kept inline.
//
// Replies come from outside: the text is bounded before it is parsed (a
// chunk too long or nested too deep is shown as plain text), raw HTML is only
// ever text, and only http, https and mailto addresses become links.
import type { List, ListItem, Nodes, Paragraph, PhrasingContent, Root, RootContent, Table } from "mdast";
import type { OutputRecord } from "../conversation/outputs";
import { parseMarkdown } from "./parse";

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "strong"; children: Inline[] }
  | { kind: "em"; children: Inline[] }
  | { kind: "link"; href: string; children: Inline[] };

export type Block =
  | { kind: "paragraph"; inline: Inline[] }
  | { kind: "heading"; inline: Inline[] }
  | { kind: "item"; marker: string; inline: Inline[] };

/** A reply's parts in order: text blocks, or an output found in the markdown. */
export type Piece = { kind: "blocks"; blocks: Block[] } | { kind: "output"; output: OutputRecord };

/** The most text parsed as markdown; anything after it shows as plain text. */
export const kMaxMarkdownChars = 200_000;
/** The longest stretch between two top-level blank lines parsed as markdown. */
export const kMaxChunkChars = 10_000;
/** The most container markers (quotes, list markers) before a line's text. */
export const kMaxLineNesting = 16;
/** The deepest tree walked; deeper content is taken as its plain text. */
const kMaxDepth = 48;
export const kMaxNoteChars = 160;

const kSafeProtocols = new Set(["http:", "https:", "mailto:"]);

/** The address when it may become a link (http, https or mailto), else null. */
export function safeHref(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return kSafeProtocols.has(parsed.protocol) ? parsed.href : null;
}

const isWebAddress = (url: string) => /^https?:\/\//i.test(url) && safeHref(url) !== null;

// --- Parsing, chunk by chunk ------------------------------------------------

/** A line of a chunk with more container markers than allowed. */
const kNesting = new RegExp(`(?:^|\\n)(?:[ \\t]*(?:>|(?:[-*+]|\\d{1,9}[.)])(?=[ \\t\\n]|$))){${kMaxLineNesting + 1}}`);
const kFenceLine = /^ {0,3}(`{3,}|~{3,})/;

const kSpace = /\s/;
/** White space as `\s` and trim read it, by character code. */
const isSpace = (code: number) => (code <= 0x20 ? code === 0x20 || (code >= 0x09 && code <= 0x0d) : code >= 0xa0 && kSpace.test(String.fromCharCode(code)));

/** Splits the text at blank lines that end a top-level block: outside fences, before an unindented line. */
export function chunks(text: string): string[] {
  const out: string[] = [];
  // Where the current chunk begins, and whether it holds a line that is not blank.
  let start = 0;
  let content = false;
  let fence: string | null = null;
  for (let at = 0; ; ) {
    const stop = text.indexOf("\n", at);
    const lineEnd = stop < 0 ? text.length : stop;
    // The line's first character that is not white space (as trim reads it), or the line's end.
    let first = at;
    while (first < lineEnd && isSpace(text.charCodeAt(first))) first++;
    const blank = first >= lineEnd;
    const lead = blank ? 0 : text.charCodeAt(first);
    if (lead === 0x60 || lead === 0x7e) {
      const line = text.slice(at, lineEnd);
      const marker = kFenceLine.exec(line);
      if (marker) {
        if (fence === null) fence = marker[1]!;
        else if (marker[1]!.startsWith(fence) && /^ {0,3}[`~]+\s*$/.test(line)) fence = null;
      }
    }
    if (!blank) content = true;
    if (stop < 0) break;
    const next = text[stop + 1];
    if (fence === null && blank && content && next !== undefined && /\S/.test(next)) {
      out.push(text.slice(start, stop));
      start = stop + 1;
      content = false;
    }
    at = stop + 1;
  }
  out.push(text.slice(start));
  return out;
}

const cache = new Map<string, RootContent[] | null>();
const kCacheEntries = 500;

/** Forgets the parsed chunks (benchmarks measure a cold parse with it). */
export function forgetParsed(): void {
  cache.clear();
}

function parseChunk(chunk: string): RootContent[] | null {
  const known = cache.get(chunk);
  if (known !== undefined) return known;
  let result: RootContent[] | null = null;
  if (chunk.length <= kMaxChunkChars && !kNesting.test(chunk)) {
    try {
      const root: Root = parseMarkdown(chunk);
      result = root.children.map((node) => withSource(node, chunk));
    } catch {
      result = null;
    }
  }
  if (cache.size >= kCacheEntries) cache.delete(cache.keys().next().value!);
  cache.set(chunk, result);
  return result;
}

type Sourced = RootContent & { source?: string };

/** Keeps each top-level node's own source text (cards keep their content as markdown). */
function withSource(node: RootContent, chunk: string): RootContent {
  (node as Sourced).source = slice(node, chunk);
  if (node.type === "list") for (const item of node.children) attachSources(item, chunk, 0);
  return node;
}

function attachSources(node: Nodes, chunk: string, depth: number) {
  if (depth > kMaxDepth) return;
  (node as Nodes & { source?: string }).source = slice(node, chunk);
  if (!("children" in node)) return;
  for (const child of node.children as Nodes[]) attachSources(child, chunk, depth + 1);
}

function slice(node: Nodes, chunk: string): string {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  return start === undefined || end === undefined ? "" : chunk.slice(start, end);
}

const sourceOf = (node: Nodes): string => (node as Nodes & { source?: string }).source ?? plainText(node);

/** The top-level nodes of the text, with adjacent lists that a chunk boundary split joined again. */
function topLevel(text: string): { nodes: RootContent[]; rest: string } {
  const parsed = text.length > kMaxMarkdownChars ? text.slice(0, kMaxMarkdownChars) : text;
  const rest = text.slice(parsed.length);
  const nodes: RootContent[] = [];
  for (const chunk of chunks(parsed)) {
    const found = parseChunk(chunk);
    if (found === null) {
      for (const part of chunk.split(/\n[ \t]*\n/)) {
        if (part.trim() !== "") nodes.push({ type: "code", value: part.trim() } as RootContent);
      }
      continue;
    }
    for (const node of found) {
      const last = nodes[nodes.length - 1];
      if (last?.type === "list" && node.type === "list" && last.ordered === node.ordered
        && (!node.ordered || node.start === (last.start ?? 1) + last.children.length)) {
        nodes[nodes.length - 1] = { ...last, children: [...last.children, ...node.children], spread: true };
      } else {
        nodes.push(node);
      }
    }
  }
  return { nodes, rest };
}

// --- Plain text and inline --------------------------------------------------

/** The text a leaf node contributes, or null for a node with children. */
function leafText(node: Nodes): string | null {
  switch (node.type) {
    case "text":
    case "inlineCode":
    case "code":
    case "html": return node.value;
    case "image":
    case "imageReference": return node.alt ?? "";
    case "break": return "\n";
    default: return "children" in node ? null : "";
  }
}

/** The plain text of a node, walked without recursion. */
export function plainText(node: Nodes): string {
  const leaf = leafText(node);
  if (leaf !== null) return leaf;
  // Most containers (cells, headings, bold phrases) hold leaves only.
  let flat = "";
  for (const child of (node as Nodes & { children: Nodes[] }).children) {
    const text = leafText(child);
    if (text === null) return walkedText(node);
    flat += text;
  }
  return flat;
}

function walkedText(node: Nodes): string {
  const out: string[] = [];
  const stack: Nodes[] = [node];
  while (stack.length > 0) {
    const next = stack.pop()!;
    if ("value" in next && typeof next.value === "string") out.push(next.type === "html" || next.type === "text" || next.type === "inlineCode" || next.type === "code" ? next.value : "");
    else if (next.type === "image" || next.type === "imageReference") out.push(next.alt ?? "");
    else if (next.type === "break") out.push("\n");
    if ("children" in next) for (let i = next.children.length - 1; i >= 0; i--) stack.push(next.children[i] as Nodes);
  }
  return out.join("");
}

function inline(nodes: PhrasingContent[], depth = 0): Inline[] {
  const out: Inline[] = [];
  const text = (value: string) => {
    const last = out[out.length - 1];
    if (last?.kind === "text") last.text += value;
    else if (value !== "") out.push({ kind: "text", text: value });
  };
  for (const node of nodes) {
    if (depth > kMaxDepth) {
      text(plainText(node));
      continue;
    }
    switch (node.type) {
      case "strong": out.push({ kind: "strong", children: inline(node.children, depth + 1) }); break;
      case "emphasis": out.push({ kind: "em", children: inline(node.children, depth + 1) }); break;
      case "link": {
        const href = safeHref(node.url);
        const children = inline(node.children, depth + 1);
        if (href === null) for (const child of children) out.push(child);
        else out.push({ kind: "link", href, children });
        break;
      }
      case "break": text("\n"); break;
      case "footnoteReference": break;
      case "text":
      case "inlineCode":
      case "html": text(node.value); break;
      default: text(plainText(node));
    }
  }
  return out;
}

/** Splits inline content at its line ends (only at the top level). */
function lines(content: Inline[]): Inline[][] {
  const out: Inline[][] = [[]];
  for (const part of content) {
    if (part.kind !== "text" || !part.text.includes("\n")) {
      out[out.length - 1]!.push(part);
      continue;
    }
    const pieces = part.text.split("\n");
    pieces.forEach((piece, i) => {
      if (i > 0) out.push([]);
      if (piece !== "") out[out.length - 1]!.push({ kind: "text", text: piece });
    });
  }
  return out;
}

const kBulletLine = /^[ \t]*•[ \t]*/;

/** A paragraph's blocks: lines beginning "•" become list items, the others stay paragraphs. */
function paragraphBlocks(content: Inline[]): Block[] {
  const out: Block[] = [];
  let held: Inline[][] = [];
  const flush = () => {
    if (held.length === 0) return;
    const joined: Inline[] = [];
    held.forEach((line, i) => {
      if (i > 0) joined.push({ kind: "text", text: "\n" });
      joined.push(...line);
    });
    out.push({ kind: "paragraph", inline: mergeText(joined) });
    held = [];
  };
  for (const line of lines(content)) {
    const first = line[0];
    if (first?.kind === "text" && kBulletLine.test(first.text)) {
      flush();
      const rest = first.text.replace(kBulletLine, "");
      out.push({ kind: "item", marker: "•", inline: rest === "" ? line.slice(1) : [{ kind: "text", text: rest }, ...line.slice(1)] });
    } else if (line.length > 0 || held.length > 0) {
      held.push(line);
    }
  }
  flush();
  return out;
}

function mergeText(content: Inline[]): Inline[] {
  const out: Inline[] = [];
  for (const part of content) {
    const last = out[out.length - 1];
    if (part.kind === "text" && last?.kind === "text") last.text += part.text;
    else out.push(part.kind === "text" ? { ...part } : part);
  }
  return out;
}

// --- Blocks -----------------------------------------------------------------

/** The blocks of some top-level nodes, walked with an explicit stack. */
// What a top-level node gives depends only on that node, and a chunk's nodes
// are kept while the chunk is (the parsed-chunk cache): a reply parsed again
// as it streams gets the same block and output objects for what did not
// change, which the view compares at once. Nothing changes them once made.
const nodeBlocks = new WeakMap<RootContent, Block[]>();
const nodeOutputs = new WeakMap<RootContent, OutputRecord | null>();

export function blocksOf(nodes: RootContent[]): Block[] {
  const out: Block[] = [];
  for (const node of nodes) {
    let blocks = nodeBlocks.get(node);
    if (blocks === undefined) {
      blocks = walkedBlocks(node);
      nodeBlocks.set(node, blocks);
    }
    for (const block of blocks) out.push(block);
  }
  return out;
}

function walkedBlocks(top: RootContent): Block[] {
  const out: Block[] = [];
  type Work = { node: Nodes; depth: number; marker?: string };
  const stack: Work[] = [{ node: top, depth: 0 }];
  while (stack.length > 0) {
    const { node, depth, marker } = stack.pop()!;
    const push = (children: Nodes[], d: number) => {
      for (let i = children.length - 1; i >= 0; i--) stack.push({ node: children[i]!, depth: d });
    };
    if (depth > kMaxDepth) {
      const text = plainText(node);
      if (text.trim() !== "") out.push({ kind: "paragraph", inline: [{ kind: "text", text }] });
      continue;
    }
    switch (node.type) {
      case "paragraph":
        if (marker !== undefined) out.push({ kind: "item", marker, inline: mergeText(inline(node.children)) });
        else out.push(...paragraphBlocks(inline(node.children)));
        break;
      case "heading":
        out.push({ kind: "heading", inline: inline(node.children) });
        break;
      case "code":
      case "html":
        if (node.value.trim() !== "") out.push({ kind: "paragraph", inline: [{ kind: "text", text: node.value }] });
        break;
      case "list": {
        const start = node.start ?? 1;
        for (let i = node.children.length - 1; i >= 0; i--) {
          stack.push({ node: node.children[i]!, depth: depth + 1, marker: node.ordered ? `${start + i}.` : "•" });
        }
        break;
      }
      case "listItem": {
        const [first, ...rest] = node.children;
        push(rest, depth + 1);
        if (first?.type === "paragraph") stack.push({ node: first, depth: depth + 1, marker });
        else {
          if (first) stack.push({ node: first, depth: depth + 1 });
          out.push({ kind: "item", marker: marker ?? "•", inline: [] });
        }
        break;
      }
      case "table":
        for (const row of node.children) out.push({ kind: "paragraph", inline: joinCells(row.children.map((cell) => inline(cell.children))) });
        break;
      case "blockquote":
      case "footnoteDefinition":
        if (node.type === "blockquote") push(node.children, depth + 1);
        break;
      case "thematicBreak":
      case "definition":
      case "yaml":
        break;
      default: {
        const text = plainText(node);
        if (text.trim() !== "") out.push({ kind: "paragraph", inline: [{ kind: "text", text }] });
      }
    }
  }
  return out.filter((b) => b.kind === "item" || b.inline.length > 0);
}

function joinCells(cells: Inline[][]): Inline[] {
  const out: Inline[] = [];
  cells.forEach((cell, i) => {
    if (i > 0) out.push({ kind: "text", text: " · " });
    out.push(...cell);
  });
  return mergeText(out);
}

// --- Structured outputs -----------------------------------------------------

function links(node: Nodes, found: { url: string; node: Nodes }[] = [], depth = 0): { url: string; node: Nodes }[] {
  if (node.type === "link") found.push({ url: node.url, node });
  if (depth < kMaxDepth && "children" in node) for (const child of node.children as Nodes[]) links(child, found, depth + 1);
  return found;
}

const hostOf = (url: string) => {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return url;
  }
};
const trimPunctuation = (text: string) => text.replace(/^[\s\p{P}\p{S}]+/u, "").trim();

/** A list as a `links` output, or null when it does not read as one. */
function linksOutput(list: List): OutputRecord | null {
  if (list.children.length < 2) return null;
  const out: { url: string; title: string; note?: string }[] = [];
  for (const item of list.children) {
    if (item.children.length !== 1 || item.children[0]!.type !== "paragraph") return null;
    const paragraph = item.children[0] as Paragraph;
    const all = links(paragraph);
    if (all.length !== 1 || !isWebAddress(all[0]!.url)) return null;
    const at = paragraph.children.findIndex((child) => child.type === "link" || links(child).length > 0);
    if (at < 0 || paragraph.children[at]!.type !== "link") return null;
    const url = all[0]!.url;
    const label = plainText(paragraph.children[at]!).trim();
    let before = paragraph.children.slice(0, at).map(plainText).join("").trim();
    let title = label;
    const bare = label === "" || label === url || label.replace(/^https?:\/\//i, "").replace(/\/$/, "") === url.replace(/^https?:\/\//i, "").replace(/\/$/, "");
    if (bare) {
      if (before.length >= 2 && before.length <= 80 && /[:\-–—]$/.test(before)) {
        title = before.replace(/[\s:\-–—]+$/, "");
        before = "";
      } else {
        title = hostOf(url);
      }
    }
    const after = paragraph.children.slice(at + 1).map(plainText).join("");
    const note = trimPunctuation(`${before} ${after}`);
    if (note.length > kMaxNoteChars) return null;
    out.push(note === "" ? { url, title } : { url, title, note });
  }
  return { kind: "links", links: out };
}

const kLeadEnd = /[:.!?]$/;

/** A list as a `cards` output, or null when it does not read as one. */
function cardsOutput(list: List): OutputRecord | null {
  if (list.children.length < 2 || links(list).length > 0) return null;
  const start = list.start ?? 1;
  const cards = list.children.map((item, i) => card(item, list.ordered ? `${start + i}. ` : ""));
  return { kind: "cards", cards };
}

function card(item: ListItem, prefix: string): { title?: string; content: string } {
  let title: string | undefined;
  const parts: string[] = [];
  item.children.forEach((child, index) => {
    if (index === 0 && child.type === "paragraph" && child.children[0]?.type === "strong") {
      const phrase = plainText(child.children[0]).trim();
      const next = child.children[1];
      const nextText = next?.type === "text" ? next.value : "";
      const follows = /^\s*([:.]|[-–—](?=\s|$))/.exec(nextText);
      if (phrase !== "" && (kLeadEnd.test(phrase) || follows)) {
        title = phrase.replace(/[:.]$/, "");
        const rest = child.children.slice(1);
        let content = rest.map((n) => sourceOf(n as Nodes)).join("");
        if (follows && rest[0]?.type === "text") content = sourceOfText(rest, follows[0].length);
        parts.push(content.trim());
        return;
      }
    }
    if (child.type === "list") parts.push(bulletLines(child).join("\n"));
    else parts.push(sourceOf(child).trim());
  });
  const content = parts.filter((p) => p !== "").join("\n\n");
  if (title !== undefined) return { title: `${prefix}${title}`, content };
  return { content: `${prefix}${content}` };
}

/** The source of inline nodes, with `skip` characters dropped from the first (a text node). */
function sourceOfText(nodes: PhrasingContent[], skip: number): string {
  return nodes.map((n, i) => (i === 0 && n.type === "text" ? n.value.slice(skip) : sourceOf(n))).join("");
}

function bulletLines(list: List, depth = 0): string[] {
  const out: string[] = [];
  for (const item of list.children) {
    for (const child of item.children) {
      if (child.type === "list" && depth < kMaxDepth) out.push(...bulletLines(child, depth + 1));
      else out.push(`• ${sourceOf(child).trim().replace(/\n\s*/g, " ")}`);
    }
  }
  return out;
}

function tableOutput(table: Table): OutputRecord {
  const [head, ...body] = table.children;
  const columns = (head?.children ?? []).map((cell) => plainText(cell).trim());
  const rows = body.map((row) => columns.map((_, i) => (row.children[i] ? plainText(row.children[i]!).trim() : "")));
  return { kind: "table", title: "", columns, rows };
}

/** A heading, or a paragraph made only of a bold phrase: the title of the output after it. */
function titleOf(node: RootContent | undefined): string | null {
  if (!node) return null;
  if (node.type === "heading") return plainText(node).trim().replace(/:$/, "");
  if (node.type === "paragraph") {
    const kids = node.children.filter((c) => !(c.type === "text" && c.value.trim() === ""));
    if (kids.length === 1 && kids[0]!.type === "strong") return plainText(kids[0]!).trim().replace(/:$/, "");
  }
  return null;
}

/** The reply's pieces: its outputs where the markdown holds them, the text between them as blocks. */
export function replyPieces(text: string): Piece[] {
  const { nodes, rest } = topLevel(text);
  const pieces: Piece[] = [];
  let pending: RootContent[] = [];
  const flush = () => {
    const blocks = blocksOf(pending);
    if (blocks.length > 0) pieces.push({ kind: "blocks", blocks });
    pending = [];
  };
  for (const node of nodes) {
    let output: OutputRecord | null = null;
    if (node.type === "table" || node.type === "list") {
      const kept = nodeOutputs.get(node);
      output = kept !== undefined ? kept : node.type === "table" ? tableOutput(node) : linksOutput(node) ?? cardsOutput(node);
      if (kept === undefined) nodeOutputs.set(node, output);
    }
    if (node.type === "list") {
      const title = output ? titleOf(pending[pending.length - 1]) : null;
      if (output && title !== null && title !== "") {
        pending.pop();
        output = { ...output, title };
      }
    }
    if (output === null) {
      pending.push(node);
      continue;
    }
    flush();
    pieces.push({ kind: "output", output });
  }
  flush();
  if (rest.trim() !== "") pieces.push({ kind: "blocks", blocks: [{ kind: "paragraph", inline: [{ kind: "text", text: rest }] }] });
  return pieces;
}

/** A text's blocks with no outputs picked out (card contents, closing texts). */
export function markdownBlocks(text: string): Block[] {
  const { nodes, rest } = topLevel(text);
  const blocks = blocksOf(nodes);
  if (rest.trim() !== "") blocks.push({ kind: "paragraph", inline: [{ kind: "text", text: rest }] });
  return blocks;
}

/**
 * Whether two values this module built (plain objects, arrays and scalars)
 * hold the same data; any other object is the same only as itself. The view
 * draws a block or an output again only when its data changed: what a
 * streaming reply's new split makes anew (its growing end, a list joined
 * across chunks, a titled output) is compared here; the rest is the same
 * object (`nodeBlocks`, `nodeOutputs`) and ends at the first line.
 */
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameData(a[i], b[i])) return false;
    return true;
  }
  const proto = Object.getPrototypeOf(a);
  if (Array.isArray(b) || proto !== Object.getPrototypeOf(b) || (proto !== Object.prototype && proto !== null)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.hasOwn(b, key) || !sameData((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}
