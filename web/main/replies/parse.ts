// A small markdown parser for replies: the block and inline constructs the
// reply renderer keeps (paragraphs, headings, lists with task marks, quotes,
// code, raw HTML, tables, thematic breaks, definitions; emphasis, strong,
// strikethrough, links and images, code spans, autolinks, breaks) into the
// same tree shape the renderer reads, with each node's source offsets.
//
// It runs in time linear in its input: every scan is bounded, code spans
// find their closing run from a table of run positions, and emphasis keeps
// the lowest place each kind of opener can still be found.
import type {
  Blockquote, Code, Heading, Html, List, ListItem, Paragraph, PhrasingContent, Root, RootContent, Table, TableCell, TableRow, Text,
} from "mdast";

/** One line of a container's content: its text and where that text starts in the source. */
interface Line {
  text: string;
  at: number;
  /** A line that only continues a paragraph of a container it is not marked for. */
  lazy?: boolean;
  /** A line that can only begin a paragraph (the text after a task mark). */
  plain?: boolean;
}

type Point = { line: number; column: number; offset: number };

/**
 * A node's place in the source as one object: only the offsets are kept (the
 * renderer reads nothing else; every line and column reads 1), and the points
 * are made when read.
 */
class Span {
  constructor(public from: number, public to: number) {}

  get start(): Point {
    return { line: 1, column: 1, offset: this.from };
  }

  get end(): Point {
    return { line: 1, column: 1, offset: this.to };
  }
}
type Position = Span;
const position = (start: number, end: number): Position => new Span(start, end);

/** The longest link destination or title looked for. */
const kMaxDestination = 2_048;

// --- Lines -------------------------------------------------------------------

function splitLines(text: string): Line[] {
  const out: Line[] = [];
  let at = 0;
  for (const part of text.split("\n")) {
    out.push({ text: part.endsWith("\r") ? part.slice(0, -1) : part, at });
    at += part.length + 1;
  }
  return out;
}

const isBlank = (text: string) => /^[ \t]*$/.test(text);

/** The columns of leading white space (a tab to the next multiple of 4). */
function indentOf(text: string): number {
  let columns = 0;
  for (const ch of text) {
    if (ch === " ") columns++;
    else if (ch === "\t") columns += 4 - (columns % 4);
    else break;
  }
  return columns;
}

/** The line with `columns` of leading white space taken off (a tab counts whole). */
function dropIndent(line: Line, columns: number): Line {
  let i = 0;
  let seen = 0;
  while (i < line.text.length && seen < columns) {
    const ch = line.text[i];
    if (ch === " ") seen++;
    else if (ch === "\t") seen += 4 - (seen % 4);
    else break;
    i++;
  }
  return { text: line.text.slice(i), at: line.at + i };
}

function trimStart(line: Line): Line {
  const skip = line.text.length - line.text.trimStart().length;
  return { text: line.text.slice(skip), at: line.at + skip };
}

const kFence = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const kAtx = /^ {0,3}(#{1,6})(?=[ \t]|$)(.*)$/;
const kThematic = /^ {0,3}(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const kQuote = /^ {0,3}>/;
const kItem = /^( {0,3})([-+*]|\d{1,9}[.)])(?=[ \t]|$)/;
const kHtmlOpen = /^ {0,3}<(?:(?:script|pre|style|textarea)(?:[\s>]|$)|!--|\?|![A-Za-z]|!\[CDATA\[)/i;
const kHtmlBlockTags = new Set(("address article aside base basefont blockquote body caption center col colgroup dd details dialog dir div dl dt "
  + "fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hr html iframe legend li link main menu menuitem nav "
  + "noframes ol optgroup option p param search section summary table tbody td tfoot th thead title tr track ul").split(" "));
const kHtmlTag = /^ {0,3}<\/?([A-Za-z][A-Za-z0-9-]*)(?=[\s/>]|$)/;
const kOpenTag = String.raw`<[A-Za-z][A-Za-z0-9-]*(?:\s+[A-Za-z_:][A-Za-z0-9_.:-]*(?:\s*=\s*(?:[^\s"'=<>\x60]+|'[^']*'|"[^"]*"))?)*\s*\/?>`;
const kCloseTag = String.raw`<\/[A-Za-z][A-Za-z0-9-]*\s*>`;
const kHtmlCompleteLine = new RegExp(`^ {0,3}(?:${kOpenTag}|${kCloseTag})[ \\t]*$`);
const kSetext = /^ {0,3}(=+|-+)[ \t]*$/;
const kDelimiterRow = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

/** Which kind of raw HTML block a line starts (1 to 7), or 0. */
function htmlStart(text: string): number {
  const open = kHtmlOpen.exec(text);
  if (open) {
    const what = open[0].trimStart().slice(1).toLowerCase();
    if (what.startsWith("!--")) return 2;
    if (what.startsWith("?")) return 3;
    if (what.startsWith("![cdata[")) return 5;
    if (what.startsWith("!")) return 4;
    return 1;
  }
  const tag = kHtmlTag.exec(text);
  if (tag && kHtmlBlockTags.has(tag[1]!.toLowerCase())) return 6;
  return kHtmlCompleteLine.test(text) ? 7 : 0;
}

function htmlEnds(kind: number, text: string): boolean {
  switch (kind) {
    case 1: return /<\/(?:script|pre|style|textarea)>/i.test(text);
    case 2: return text.includes("-->");
    case 3: return text.includes("?>");
    case 4: return text.includes(">");
    case 5: return text.includes("]]>");
    default: return false;
  }
}

interface Marker {
  ordered: boolean;
  /** The bullet character, or the ordered marker's closing "." or ")". */
  sign: string;
  start: number;
  /** Columns to the item's content. */
  content: number;
  /** The first line's content. */
  first: Line;
  empty: boolean;
}

function listMarker(line: Line): Marker | null {
  if (!kMarkerStart.test(line.text)) return null;
  const found = kItem.exec(line.text);
  if (!found || kThematic.test(line.text)) return null;
  const marker = found[2]!;
  const width = found[1]!.length + marker.length;
  const after = line.text.slice(width);
  const ordered = /\d/.test(marker[0]!);
  const rest = { text: after, at: line.at + width };
  if (isBlank(after)) {
    return { ordered, sign: marker.slice(-1), start: ordered ? Number.parseInt(marker, 10) : 1, content: width + 1, first: { text: "", at: rest.at + after.length }, empty: true };
  }
  const spaces = indentOf(after);
  const inner = spaces >= 5 ? 1 : spaces;
  return { ordered, sign: marker.slice(-1), start: ordered ? Number.parseInt(marker, 10) : 1, content: width + inner,
    first: dropIndent(rest, inner), empty: false };
}

/** The characters a block marker can begin with, after up to three spaces. */
const kMarkerStart = /^ {0,3}[`~#*\-_>+<=0-9]/;

/** Whether a line begins a block that ends a paragraph above it. */
function interrupts(text: string): boolean {
  if (!kMarkerStart.test(text)) return false;
  if (kAtx.test(text) || kFence.test(text) || kThematic.test(text) || kQuote.test(text)) return true;
  const kind = htmlStart(text);
  if (kind >= 1 && kind <= 6) return true;
  const marker = listMarker({ text, at: 0 });
  return marker !== null && !marker.empty && (!marker.ordered || marker.start === 1);
}

/** Whether a line, where a block may begin, begins a paragraph (directly or inside a list item or quote). */
function opensParagraph(text: string, depth: number): boolean {
  if (isBlank(text) || indentOf(text) >= 4 || depth > 32) return false;
  if (kFence.test(text) || kAtx.test(text) || kThematic.test(text) || htmlStart(text) > 0) return false;
  if (kQuote.test(text)) return opensParagraph(text.slice(text.indexOf(">") + 1).replace(/^[ \t]/, ""), depth + 1);
  const marker = listMarker({ text, at: 0 });
  if (marker) return !marker.empty && (/^\[[ xX]\][ \t]/.test(marker.first.text) || opensParagraph(marker.first.text, depth + 1));
  return true;
}

// --- Blocks ------------------------------------------------------------------

interface Definitions {
  has(label: string): boolean;
  get(label: string): string | undefined;
  set(label: string, url: string): void;
}
const normalLabel = (label: string) => label.trim().replace(/\s+/g, " ").toLowerCase();

interface Parser {
  source: string;
  definitions: Definitions;
  /** Paragraph and heading contents, parsed once the definitions are known. */
  inlines: { node: Paragraph | Heading | TableCell; lines: Line[] }[];
}

const end = (lines: Line[], last: number) => lines[last]!.at + lines[last]!.text.length;

function parseBlocks(parser: Parser, lines: Line[], depth: number): RootContent[] {
  const out: RootContent[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (isBlank(line.text)) {
      i++;
      continue;
    }
    if (line.plain) {
      i = parseParagraph(parser, lines, i, out);
      continue;
    }
    const indent = indentOf(line.text);
    if (indent >= 4) {
      let last = i;
      let j = i;
      while (j < lines.length && (isBlank(lines[j]!.text) || indentOf(lines[j]!.text) >= 4)) {
        if (!isBlank(lines[j]!.text)) last = j;
        j++;
      }
      const value = lines.slice(i, last + 1).map((l) => dropIndent(l, 4).text).join("\n");
      out.push({ type: "code", value, position: position(lines[i]!.at, end(lines, last)) } as Code);
      i = last + 1;
      continue;
    }
    // Most lines begin with a word: only a table or a paragraph can start there.
    if (!kMarkerStart.test(line.text)) {
      i = tableStarts(lines, i) ? parseTable(parser, lines, i, out) : parseParagraph(parser, lines, i, out);
      continue;
    }
    const fence = kFence.exec(line.text);
    if (fence && !(fence[1]![0] === "`" && fence[2]!.includes("`"))) {
      const mark = fence[1]!;
      const fenceIndent = indent;
      let j = i + 1;
      const body: string[] = [];
      let closed = false;
      while (j < lines.length) {
        const text = lines[j]!.text;
        const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(text);
        if (close && close[1]![0] === mark[0] && close[1]!.length >= mark.length) {
          closed = true;
          break;
        }
        body.push(dropIndent(lines[j]!, fenceIndent).text);
        j++;
      }
      const last = closed ? j : j - 1;
      out.push({ type: "code", lang: fence[2]!.trim().split(/\s/)[0] || null, value: body.join("\n"),
        position: position(line.at, end(lines, last)) } as Code);
      i = last + 1;
      continue;
    }
    const atx = kAtx.exec(line.text);
    if (atx) {
      let content = trimStart({ text: atx[2]!, at: line.at + line.text.length - atx[2]!.length });
      const closing = /(?:^|[ \t]+)#+[ \t]*$|[ \t]+$/.exec(content.text);
      if (closing) content = { text: content.text.slice(0, closing.index), at: content.at };
      const heading: Heading = { type: "heading", depth: atx[1]!.length as Heading["depth"], children: [], position: position(line.at, line.at + line.text.length) };
      parser.inlines.push({ node: heading, lines: [content] });
      out.push(heading);
      i++;
      continue;
    }
    if (kThematic.test(line.text)) {
      out.push({ type: "thematicBreak", position: position(line.at, line.at + line.text.length) });
      i++;
      continue;
    }
    if (kQuote.test(line.text)) {
      const inner: Line[] = [];
      let j = i;
      let lazyOk = false;
      while (j < lines.length) {
        const text = lines[j]!.text;
        if (kQuote.test(text)) {
          const cut = text.indexOf(">") + 1;
          let rest = { text: text.slice(cut), at: lines[j]!.at + cut };
          if (rest.text.startsWith(" ") || rest.text.startsWith("\t")) rest = { text: rest.text.slice(1), at: rest.at + 1 };
          inner.push(rest);
          lazyOk = !isBlank(rest.text) && indentOf(rest.text) < 4 && !kFence.test(rest.text) && !kAtx.test(rest.text) && !kThematic.test(rest.text);
        } else if (lazyOk && !isBlank(text) && !interrupts(text) && !kSetext.test(text) && listMarker(lines[j]!) === null) {
          inner.push({ ...lines[j]!, lazy: true });
        } else {
          break;
        }
        j++;
      }
      const quote: Blockquote = { type: "blockquote", children: parseBlocks(parser, inner, depth + 1) as Blockquote["children"],
        position: position(line.at, end(lines, j - 1)) };
      out.push(quote);
      i = j;
      continue;
    }
    const html = htmlStart(line.text);
    if (html > 0) {
      let j = i;
      if (html <= 5) {
        while (j < lines.length - 1 && !htmlEnds(html, lines[j]!.text)) j++;
      } else {
        while (j + 1 < lines.length && !isBlank(lines[j + 1]!.text)) j++;
      }
      out.push({ type: "html", value: lines.slice(i, j + 1).map((l) => l.text).join("\n"), position: position(line.at, end(lines, j)) } as Html);
      i = j + 1;
      continue;
    }
    const marker = listMarker(line);
    if (marker) {
      i = parseList(parser, lines, i, marker, depth, out);
      continue;
    }
    // A table: a header row directly followed by a delimiter row with as many cells.
    if (tableStarts(lines, i)) {
      i = parseTable(parser, lines, i, out);
      continue;
    }
    i = parseParagraph(parser, lines, i, out);
  }
  return out;
}

function parseList(parser: Parser, lines: Line[], from: number, first: Marker, depth: number, out: RootContent[]): number {
  const list: List = { type: "list", ordered: first.ordered, start: first.ordered ? first.start : null, spread: false, children: [],
    position: position(lines[from]!.at, 0) };
  let i = from;
  let marker: Marker | null = first;
  let lastEnd = lines[from]!.at;
  while (marker !== null) {
    const itemLines: Line[] = [marker.first];
    let j = i + 1;
    let lastContent = marker.empty ? -1 : 0;
    // Lazy lines continue a paragraph that is still open.
    let paragraphOpen = !marker.empty && (/^\[[ xX]\][ \t]/.test(marker.first.text) || opensParagraph(marker.first.text, 0));
    while (j < lines.length) {
      const text = lines[j]!.text;
      if (isBlank(text)) {
        // An empty item ends at its first blank line.
        if (lastContent < 0) break;
        itemLines.push(dropIndent(lines[j]!, marker.content));
        paragraphOpen = false;
        j++;
        continue;
      }
      if (indentOf(text) >= marker.content) {
        const inner = dropIndent(lines[j]!, marker.content);
        itemLines.push(inner);
        lastContent = itemLines.length - 1;
        paragraphOpen = (paragraphOpen && !interrupts(inner.text)) || opensParagraph(inner.text, 0);
        j++;
        continue;
      }
      if (listMarker(lines[j]!) !== null) break;
      if (paragraphOpen && !interrupts(text) && !kSetext.test(text)) {
        itemLines.push({ ...trimStart(lines[j]!), lazy: true });
        lastContent = itemLines.length - 1;
        j++;
        continue;
      }
      break;
    }
    const kept = itemLines.slice(0, lastContent + 1);
    let content = kept;
    let checked: boolean | null = null;
    const task = kept.length > 0 ? /^\[([ xX])\](?=[ \t])/.exec(kept[0]!.text) : null;
    if (task && !isBlank(kept[0]!.text.slice(3))) {
      checked = task[1] !== " ";
      content = [{ ...trimStart({ text: kept[0]!.text.slice(3), at: kept[0]!.at + 3 }), plain: true }, ...kept.slice(1)];
    }
    const itemEnd = lastContent >= 0 ? end(itemLines, lastContent) : marker.first.at;
    const item: ListItem = { type: "listItem", spread: false, checked, children: parseBlocks(parser, content, depth + 1) as ListItem["children"],
      position: position(lines[i]!.at + indentOf(lines[i]!.text), itemEnd) };
    list.children.push(item);
    lastEnd = itemEnd;
    let next = j;
    while (next < lines.length && isBlank(lines[next]!.text)) next++;
    if (next >= lines.length) {
      i = next;
      break;
    }
    const following = listMarker(lines[next]!);
    if (following && following.ordered === first.ordered && following.sign === first.sign) {
      if (next > j) list.spread = true;
      i = next;
      marker = following;
    } else {
      i = j;
      marker = null;
    }
  }
  (list.position as Span).to = lastEnd;
  out.push(list);
  return i;
}

/** A row's cells: split at pipes not escaped (code spans too); the outer pipes dropped. */
function cells(line: Line): Line[] {
  let text = line.text;
  let at = line.at;
  const lead = text.length - text.trimStart().length;
  text = text.slice(lead);
  at += lead;
  text = text.replace(/[ \t]+$/, "");
  if (text.startsWith("|")) {
    text = text.slice(1);
    at++;
  }
  if (text.endsWith("|") && !text.endsWith("\\|")) text = text.slice(0, -1);
  const out: Line[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "\\") {
      i++;
      continue;
    }
    if (ch === "|") {
      out.push({ text: text.slice(start, i), at: at + start });
      start = i + 1;
    }
  }
  out.push({ text: text.slice(start), at: at + start });
  return out.map((cell) => {
    const skip = cell.text.length - cell.text.trimStart().length;
    return { text: cell.text.trim(), at: cell.at + skip };
  });
}

/** Whether a table starts at a line: a header row with some text, then a delimiter row with a pipe and as many cells, neither lazy. */
function tableStarts(lines: Line[], i: number): boolean {
  const head = lines[i]!;
  const delimiter = lines[i + 1];
  if (delimiter === undefined || head.lazy || delimiter.lazy || !head.text.includes("|") || !delimiter.text.includes("|")
    || !kDelimiterRow.test(delimiter.text)) return false;
  const names = cells(head);
  return names.length === cells(delimiter).length && names.some((cell) => cell.text !== "");
}

function parseTable(parser: Parser, lines: Line[], from: number, out: RootContent[]): number {
  const row = (line: Line): TableRow => {
    const found = cells(line);
    const children = found.map((cell): TableCell => {
      const node: TableCell = { type: "tableCell", children: [], position: position(cell.at, cell.at + cell.text.length) };
      parser.inlines.push({ node, lines: [cell] });
      return node;
    });
    return { type: "tableRow", children, position: position(line.at, line.at + line.text.length) };
  };
  const table: Table = { type: "table", align: [], children: [row(lines[from]!)], position: position(lines[from]!.at, 0) };
  let i = from + 2;
  let last = from + 1;
  while (i < lines.length && !isBlank(lines[i]!.text) && !interrupts(lines[i]!.text) && listMarker(lines[i]!) === null
    && indentOf(lines[i]!.text) < 4 && !lines[i]!.lazy) {
    table.children.push(row(lines[i]!));
    last = i;
    i++;
  }
  (table.position as Span).to = end(lines, last);
  out.push(table);
  return i;
}

const kDefinition = /^ {0,3}\[((?:[^\]\\]|\\.){1,999})\]:[ \t]*(<[^>\n]*>|\S+)(?:[ \t]+(?:"[^"]*"|'[^']*'|\([^)]*\)))?[ \t]*$/;

function parseParagraph(parser: Parser, lines: Line[], from: number, out: RootContent[]): number {
  let i = from;
  // Definitions at the start of a paragraph are taken out.
  while (i < lines.length) {
    const found = kDefinition.exec(lines[i]!.text);
    if (!found) break;
    const label = normalLabel(found[1]!);
    let url = found[2]!;
    if (url.startsWith("<")) url = url.slice(1, -1);
    if (!parser.definitions.has(label)) parser.definitions.set(label, url);
    out.push({ type: "definition", identifier: label, label: found[1]!, url, title: null,
      position: position(lines[i]!.at, lines[i]!.at + lines[i]!.text.length) } as RootContent);
    i++;
    if (i >= lines.length || isBlank(lines[i]!.text)) return i;
  }
  const own: Line[] = [trimStart(lines[i]!)];
  let j = i + 1;
  while (j < lines.length) {
    const text = lines[j]!.text;
    if (isBlank(text)) break;
    const setext = kSetext.exec(text);
    if (setext) {
      const heading: Heading = { type: "heading", depth: setext[1]![0] === "=" ? 1 : 2, children: [],
        position: position(own[0]!.at, lines[j]!.at + text.length) };
      parser.inlines.push({ node: heading, lines: own });
      out.push(heading);
      return j + 1;
    }
    if (interrupts(text)) break;
    if (tableStarts(lines, j)) break;
    own.push(trimStart(lines[j]!));
    j++;
  }
  const lastLine = own[own.length - 1]!;
  own[own.length - 1] = { text: lastLine.text.replace(/[ \t]+$/, ""), at: lastLine.at };
  const paragraph: Paragraph = { type: "paragraph", children: [], position: position(own[0]!.at, lastLine.at + own[own.length - 1]!.text.length) };
  parser.inlines.push({ node: paragraph, lines: own });
  out.push(paragraph);
  return j;
}

// --- Inline ------------------------------------------------------------------

const kPunctuation = /[!-/:-@[-`{-~\p{P}\p{S}]/u;
const kEscapable = /[!-/:-@[-`{-~]/;
const kEntities: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: "\"", apos: "'", nbsp: "\u00a0", copy: "©", reg: "®", trade: "™", hellip: "…", mdash: "—",
  ndash: "–", lsquo: "‘", rsquo: "’", ldquo: "“", rdquo: "”", bull: "•", middot: "·", euro: "€", pound: "£", yen: "¥", cent: "¢",
  deg: "°", times: "×", divide: "÷", larr: "←", rarr: "→", uarr: "↑", darr: "↓", hearts: "♥", check: "✓", laquo: "«", raquo: "»",
  sect: "§", para: "¶", plusmn: "±", frac12: "½", frac14: "¼", frac34: "¾", shy: "\u00ad", ensp: "\u2002", emsp: "\u2003",
};

function entity(text: string, at: number): { value: string; length: number } | null {
  const found = /^&(?:#(\d{1,7})|#[xX]([0-9a-fA-F]{1,6})|([A-Za-z][A-Za-z0-9]{1,31}));/.exec(text.slice(at, at + 40));
  if (!found) return null;
  if (found[3] !== undefined) {
    const value = kEntities[found[3]];
    return value === undefined ? null : { value, length: found[0].length };
  }
  const code = found[1] !== undefined ? Number.parseInt(found[1], 10) : Number.parseInt(found[2]!, 16);
  const value = code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\ufffd" : String.fromCodePoint(code);
  return { value, length: found[0].length };
}

/** A node of the inline list while delimiters are matched. */
interface Piece {
  node: PhrasingContent | null;
  /** A delimiter run still unmatched: its characters and where they start. */
  run?: { ch: string; count: number; original: number; open: boolean; close: boolean; at: number };
  /** An opening bracket: "[" or "![". */
  bracket?: { image: boolean; at: number; active: boolean };
  start: number;
  end: number;
  /** Increasing along the list: where a failed closer left its floor. */
  id: number;
}

const kInlineHtml = new RegExp(`^(?:${kOpenTag}|${kCloseTag}|<!--[\\s\\S]*?-->)`);
/** The characters the inline loop acts on; any other character is plain text. */
const kInlineSpecial = /[\\\n&`<*_~[!\]]/g;

class InlineParser {
  private pieces: Piece[] = [];
  private ids = 0;
  /** Where each length of backtick run starts, and how far each list was searched (only when the text has a backtick). */
  private readonly ticks: Map<number, number[]> | null = null;
  private readonly tickNext: Map<number, number> | null = null;

  constructor(private readonly text: string, private readonly offsetOf: (i: number) => number, private readonly definitions: Definitions) {
    let i = text.indexOf("`");
    if (i < 0) return;
    const ticks = new Map<number, number[]>();
    this.ticks = ticks;
    this.tickNext = new Map<number, number>();
    for (; i >= 0 && i < text.length; i = text.indexOf("`", i + 1)) {
      let run = 1;
      while (text[i + run] === "`") run++;
      const list = ticks.get(run) ?? [];
      list.push(i);
      ticks.set(run, list);
      i += run - 1;
    }
  }

  private pos(start: number, end: number): Position {
    return position(this.offsetOf(start), this.offsetOf(end));
  }

  private addText(value: string, start: number, end: number) {
    const last = this.pieces[this.pieces.length - 1];
    if (last && last.node?.type === "text" && !last.run && !last.bracket && last.end === start) {
      last.node.value += value;
      last.end = end;
      // The position is this piece's own (made by pos): only its end moves.
      (last.node.position as Span).to = this.offsetOf(end);
      return;
    }
    this.push({ node: { type: "text", value, position: this.pos(start, end) }, start, end });
  }

  private push(piece: Omit<Piece, "id">) {
    (piece as Piece).id = ++this.ids;
    this.pieces.push(piece as Piece);
  }

  /** The closing run of `length` backticks after `from`, or -1. */
  private closingTicks(length: number, from: number): number {
    const list = this.ticks?.get(length);
    if (!list) return -1;
    const next = this.tickNext!;
    let k = next.get(length) ?? 0;
    while (k < list.length && list[k]! < from) k++;
    next.set(length, k);
    return k < list.length ? list[k]! : -1;
  }

  parse(): PhrasingContent[] {
    const text = this.text;
    let i = 0;
    let plain = 0;
    const flush = (to: number) => {
      if (to > plain) this.addText(text.slice(plain, to), plain, to);
    };
    while (i < text.length) {
      const ch = text[i]!;
      if (ch === "\\") {
        if (text[i + 1] === "\n") {
          flush(i);
          this.push({ node: { type: "break", position: this.pos(i, i + 2) }, start: i, end: i + 2 });
          i += 2;
          plain = i;
          continue;
        }
        if (i + 1 < text.length && kEscapable.test(text[i + 1]!)) {
          flush(i);
          this.addText(text[i + 1]!, i, i + 2);
          i += 2;
          plain = i;
          continue;
        }
        i++;
        continue;
      }
      if (ch === "\n") {
        // Trailing spaces end the line; two or more make a hard break.
        let back = i;
        while (back > plain && text[back - 1] === " ") back--;
        flush(back);
        if (i - back >= 2) {
          this.push({ node: { type: "break", position: this.pos(back, i + 1) }, start: back, end: i + 1 });
        } else {
          this.addText("\n", i, i + 1);
        }
        i++;
        while (text[i] === " " || text[i] === "\t") i++;
        plain = i;
        continue;
      }
      if (ch === "&") {
        const found = entity(text, i);
        if (found) {
          flush(i);
          this.addText(found.value, i, i + found.length);
          i += found.length;
          plain = i;
          continue;
        }
        i++;
        continue;
      }
      if (ch === "`") {
        let run = 1;
        while (text[i + run] === "`") run++;
        const close = this.closingTicks(run, i + run);
        if (close < 0) {
          i += run;
          continue;
        }
        flush(i);
        let value = text.slice(i + run, close);
        if (value.length > 2 && /^[ \n]/.test(value) && /[ \n]$/.test(value) && value.trim() !== "") value = value.slice(1, -1);
        this.push({ node: { type: "inlineCode", value, position: this.pos(i, close + run) }, start: i, end: close + run });
        i = close + run;
        plain = i;
        continue;
      }
      if (ch === "<") {
        const rest = text.slice(i, i + kMaxDestination);
        const auto = /^<([A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>]*)>/.exec(rest) ?? /^<([A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)>/.exec(rest);
        if (auto) {
          flush(i);
          const label = auto[1]!;
          const url = label.includes(":") && !/^[^:]*@/.test(label) ? label : `mailto:${label}`;
          const endAt = i + auto[0].length;
          this.push({ node: { type: "link", url, title: null, children: [{ type: "text", value: label, position: this.pos(i + 1, endAt - 1) }],
            position: this.pos(i, endAt) }, start: i, end: endAt });
          i = endAt;
          plain = i;
          continue;
        }
        const tag = kInlineHtml.exec(rest);
        if (tag) {
          flush(i);
          const endAt = i + tag[0].length;
          this.push({ node: { type: "html", value: tag[0], position: this.pos(i, endAt) }, start: i, end: endAt });
          i = endAt;
          plain = i;
          continue;
        }
        i++;
        continue;
      }
      if (ch === "*" || ch === "_" || ch === "~") {
        let run = 1;
        while (text[i + run] === ch) run++;
        if (ch === "~" && run > 2) {
          i += run;
          continue;
        }
        flush(i);
        const before = i === 0 ? "\n" : text[i - 1]!;
        const after = i + run >= text.length ? "\n" : text[i + run]!;
        const spaceAfter = /\s/u.test(after);
        const spaceBefore = /\s/u.test(before);
        const punctAfter = kPunctuation.test(after);
        const punctBefore = kPunctuation.test(before);
        const left = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
        const right = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
        const open = ch === "_" ? left && (!right || punctBefore) : left;
        const close = ch === "_" ? right && (!left || punctAfter) : right;
        this.push({ node: { type: "text", value: text.slice(i, i + run), position: this.pos(i, i + run) },
          run: { ch, count: run, original: run, open, close, at: i }, start: i, end: i + run });
        i += run;
        plain = i;
        continue;
      }
      if (ch === "[" || (ch === "!" && text[i + 1] === "[")) {
        flush(i);
        const width = ch === "!" ? 2 : 1;
        this.push({ node: { type: "text", value: text.slice(i, i + width), position: this.pos(i, i + width) },
          bracket: { image: ch === "!", at: i, active: true }, start: i, end: i + width });
        i += width;
        plain = i;
        continue;
      }
      if (ch === "]") {
        flush(i);
        i = this.closeBracket(i);
        plain = i;
        continue;
      }
      // Plain text up to the next character the loop acts on.
      kInlineSpecial.lastIndex = i + 1;
      i = kInlineSpecial.exec(text)?.index ?? text.length;
    }
    flush(text.length);
    this.emphasis(0);
    const out = this.pieces.map((p) => p.node!).filter((n) => n !== null);
    return literalLinks(out);
  }

  /** A "]": a link or image when a destination or a known reference follows; else text. */
  private closeBracket(at: number): number {
    const text = this.text;
    let opener = -1;
    for (let k = this.pieces.length - 1; k >= 0; k--) {
      if (this.pieces[k]!.bracket) {
        opener = k;
        break;
      }
    }
    const asText = () => {
      if (opener >= 0) this.pieces[opener]!.bracket = undefined;
      this.addText("]", at, at + 1);
      return at + 1;
    };
    if (opener < 0) return asText();
    const open = this.pieces[opener]!;
    if (!open.bracket!.active) return asText();
    let url: string | null = null;
    let reference: string | null = null;
    let after = at + 1;
    if (text[at + 1] === "(") {
      const found = destination(text, at + 2);
      if (found) {
        url = found.url;
        after = found.end;
      }
    }
    if (url === null) {
      const label = text.slice(open.start + (open.bracket!.image ? 2 : 1), at);
      const full = /^\[((?:[^\]\\[]|\\.){0,999})\]/.exec(text.slice(at + 1, at + 1 + 1_004));
      const key = full && full[1] !== "" ? normalLabel(full[1]!) : normalLabel(label);
      const known = key !== "" ? this.definitions.get(key) : undefined;
      if (known !== undefined) {
        url = known;
        reference = key;
        after = full ? at + 1 + full[0].length : at + 1;
      }
    }
    if (url === null) return asText();
    this.emphasis(opener + 1);
    const children = this.pieces.splice(opener + 1).map((p) => p.node!).filter((n) => n !== null);
    const image = open.bracket!.image;
    this.pieces.pop();
    const where = this.pos(open.start, after);
    // A reference keeps its label, not the address: it reads as its text.
    if (image) {
      const alt = children.map(plain).join("");
      this.push({ node: reference === null ? { type: "image", url, alt, title: null, position: where }
        : { type: "imageReference", identifier: reference, label: reference, referenceType: "full", alt, position: where }, start: open.start, end: after });
    } else {
      this.push({ node: reference === null ? { type: "link", url, title: null, children: children as never, position: where }
        : { type: "linkReference", identifier: reference, label: reference, referenceType: "full", children: children as never, position: where },
        start: open.start, end: after });
      // No link inside a link: earlier openers can no longer make one.
      for (const piece of this.pieces) if (piece.bracket && !piece.bracket.image) piece.bracket.active = false;
    }
    return after;
  }

  /** Matches delimiter runs from `bottom` up, wrapping what lies between a pair. */
  private emphasis(bottom: number) {
    // By the closer's character, whether it can open, and its length modulo 3.
    // Made at the first closer that finds no opener.
    let floor: number[] | null = null;
    let k = bottom;
    while (k < this.pieces.length) {
      const closer = this.pieces[k]!;
      const run = closer.run;
      if (!run || !run.close) {
        k++;
        continue;
      }
      const key = (run.ch === "*" ? 0 : run.ch === "_" ? 6 : 12) + (run.open ? 3 : 0) + (run.original % 3);
      const lowest = floor === null ? -Infinity : floor[key]!;
      let found = -1;
      for (let o = k - 1; o >= bottom && this.pieces[o]!.id >= lowest; o--) {
        const other = this.pieces[o]!.run;
        if (!other || other.ch !== run.ch || !other.open) continue;
        if (run.ch === "~") {
          if (other.count !== run.count) continue;
        } else if ((run.open || other.close) && (other.original + run.original) % 3 === 0 && !(other.original % 3 === 0 && run.original % 3 === 0)) {
          continue;
        }
        found = o;
        break;
      }
      if (found < 0) {
        floor ??= new Array<number>(18).fill(-Infinity);
        floor[key] = closer.id;
        if (!run.open) closer.run = undefined;
        k++;
        continue;
      }
      const opener = this.pieces[found]!;
      const orun = opener.run!;
      const use = run.ch === "~" ? run.count : run.count >= 2 && orun.count >= 2 ? 2 : 1;
      orun.count -= use;
      run.count -= use;
      const start = opener.end - use;
      const endAt = closer.start + use;
      const inner = this.pieces.splice(found + 1, k - found - 1);
      // Runs between the pair can no longer match.
      const children = inner.map((p) => p.node!).filter((n) => n !== null);
      const type = run.ch === "~" ? "delete" : use === 2 ? "strong" : "emphasis";
      const node = { type, children, position: this.pos(start, endAt) } as PhrasingContent;
      this.pieces.splice(found + 1, 0, { node, start, end: endAt, id: (opener.id + closer.id) / 2 });
      k = found + 2;
      this.setRun(opener, "end");
      this.setRun(this.pieces[k]!, "start");
      if (orun.count === 0) {
        this.pieces.splice(found, 1);
        k--;
      }
      if (run.count === 0) this.pieces.splice(k, 1);
    }
    for (let p = bottom; p < this.pieces.length; p++) this.pieces[p]!.run = undefined;
  }

  /** A delimiter run's text after some of its characters were used from one end. */
  private setRun(piece: Piece, used: "start" | "end") {
    const run = piece.run!;
    if (used === "end") piece.end = piece.start + run.count;
    else piece.start = piece.end - run.count;
    (piece.node as { value: string }).value = this.text.slice(piece.start, piece.end);
    piece.node!.position = this.pos(piece.start, piece.end);
  }
}


function plain(node: PhrasingContent): string {
  if ("value" in node && typeof node.value === "string") return node.value;
  if (node.type === "image") return node.alt ?? "";
  if ("children" in node) return (node.children as PhrasingContent[]).map(plain).join("");
  return "";
}

/** Space, tab or line feed: what may surround a destination and a title. */
const isLinkSpace = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a;
/** What ends a bare destination: white space (as `\s` reads it) or a control character. */
const kDestinationEnd = /[\s\x00-\x1f]/;
const endsDestination = (code: number) => code <= 0x20 || (code >= 0x7f && kDestinationEnd.test(String.fromCharCode(code)));

/** A link destination after "(": the address and where the link ends, or null. */
function destination(text: string, from: number): { url: string; end: number } | null {
  let i = from;
  const limit = Math.min(text.length, from + kMaxDestination);
  while (i < limit && isLinkSpace(text.charCodeAt(i))) i++;
  let url = "";
  if (text[i] === "<") {
    const close = text.indexOf(">", i);
    if (close < 0 || close > limit || text.slice(i, close).includes("\n")) return null;
    url = text.slice(i + 1, close);
    i = close + 1;
  } else {
    let depth = 0;
    let escaped = false;
    const start = i;
    while (i < limit) {
      const code = text.charCodeAt(i);
      if (code === 0x5c && i + 1 < limit && kEscapable.test(text[i + 1]!)) {
        escaped = true;
        i += 2;
        continue;
      }
      if (endsDestination(code)) break;
      if (code === 0x28) depth++;
      if (code === 0x29) {
        if (depth === 0) break;
        depth--;
      }
      i++;
    }
    if (depth !== 0) return null;
    url = text.slice(start, i);
    if (escaped) url = url.replace(/\\([!-/:-@[-`{-~])/g, "$1");
  }
  while (i < limit && isLinkSpace(text.charCodeAt(i))) i++;
  const quote = text[i];
  if (quote === "\"" || quote === "'" || quote === "(") {
    const closing = quote === "(" ? ")" : quote;
    let j = i + 1;
    while (j < limit && text[j] !== closing) j += text[j] === "\\" ? 2 : 1;
    if (j >= limit) return null;
    i = j + 1;
    while (i < limit && isLinkSpace(text.charCodeAt(i))) i++;
  }
  if (text[i] !== ")") return null;
  if (url.includes("&")) url = url.replace(/&(#\d{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g, (m) => entity(m, 0)?.value ?? m);
  return { url, end: i + 1 };
}

// Addresses written out in text become links: "https://…", "http://…", "www.…" and e-mail addresses.
/** What a text holds when it may hold an address written out. */
const kLiteralHint = /https?:\/\/|www\.|@/;
const kLiteral = /(?<=^|[\s*_~(])(?:(https?:\/\/|www\.)[^\s<]*|[A-Za-z0-9._+-]+@[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+)/g;

function trimAddress(found: string): string {
  let out = found;
  for (;;) {
    const before = out;
    out = out.replace(/[?!.,:*_~'"]+$/, "");
    if (out.endsWith(")")) {
      const opens = (out.match(/\(/g) ?? []).length;
      const closes = (out.match(/\)/g) ?? []).length;
      if (closes > opens) out = out.slice(0, -1);
    }
    if (/&[A-Za-z0-9]+;$/.test(out)) out = out.replace(/&[A-Za-z0-9]+;$/, "");
    if (out === before) return out;
  }
}

function literalLinks(nodes: PhrasingContent[], depth = 0): PhrasingContent[] {
  const out: PhrasingContent[] = [];
  for (const node of nodes) {
    if (node.type === "text") {
      if (kLiteralHint.test(node.value)) out.push(...splitLiterals(node));
      else out.push(node);
      continue;
    }
    if (depth < 32 && "children" in node && node.type !== "link") {
      (node as { children: PhrasingContent[] }).children = literalLinks(node.children as PhrasingContent[], depth + 1);
    }
    out.push(node);
  }
  return out;
}

function splitLiterals(node: Text): PhrasingContent[] {
  const value = node.value;
  if (!kLiteralHint.test(value)) return [node];
  const base = node.position?.start.offset ?? 0;
  const out: PhrasingContent[] = [];
  let last = 0;
  // Text nodes may have merged escapes or entities, so offsets inside are only as good as the source's spacing.
  for (const found of value.matchAll(kLiteral)) {
    let address = trimAddress(found[0]);
    const at = found.index!;
    if (found[1] === "www." || found[1] === undefined) {
      const domain = address.split(/[/?#]/)[0]!.replace(/^www\./, "");
      if (found[1] === undefined && !/^[^@]+@[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*\.[A-Za-z]{2,}$/.test(address)) continue;
      if (found[1] === "www." && !/^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*$/.test(domain)) continue;
    } else if (!/^https?:\/\/[A-Za-z0-9_-]+/.test(address)) {
      continue;
    }
    if (address === "" || address === "www.") continue;
    if (found[1] === undefined) address = address.replace(/[._-]+$/, "");
    if (at > last) out.push({ type: "text", value: value.slice(last, at), position: position(base + last, base + at) });
    const url = found[1] === "www." ? `http://${address}` : found[1] === undefined ? `mailto:${address}` : address;
    const pos = position(base + at, base + at + address.length);
    out.push({ type: "link", url, title: null, children: [{ type: "text", value: address, position: pos }], position: pos });
    last = at + address.length;
  }
  if (last === 0) return [node];
  if (last < value.length) out.push({ type: "text", value: value.slice(last), position: position(base + last, base + value.length) });
  return out;
}

// --- The whole text ------------------------------------------------------------

/** Parses a text into its markdown tree; offsets are the text's own. */
export function parseMarkdown(source: string): Root {
  const known = new Map<string, string>();
  const parser: Parser = { source, definitions: known, inlines: [] };
  const children = parseBlocks(parser, splitLines(source), 0);
  for (const { node, lines } of parser.inlines) {
    if (lines.length === 1) {
      // One line (most headings, cells and short paragraphs): offsets run straight on.
      const only = lines[0]!;
      const length = only.text.length;
      kInlineSpecial.lastIndex = 0;
      if (!kInlineSpecial.test(only.text) && !kLiteralHint.test(only.text)) {
        // Nothing the inline loop acts on and no address: the whole line is one text.
        node.children = (length === 0 ? [] : [{ type: "text", value: only.text, position: position(only.at, only.at + length) }]) as never;
        continue;
      }
      node.children = new InlineParser(only.text, (i) => only.at + Math.min(i, length), known).parse() as never;
      continue;
    }
    const text = lines.map((l) => l.text).join("\n");
    const starts: number[] = [];
    let at = 0;
    for (const line of lines) {
      starts.push(at);
      at += line.text.length + 1;
    }
    const offsetOf = (i: number) => {
      let lo = 0;
      let hi = starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid]! <= i) lo = mid;
        else hi = mid - 1;
      }
      return lines[lo]!.at + Math.min(i - starts[lo]!, lines[lo]!.text.length);
    };
    node.children = new InlineParser(text, offsetOf, known).parse() as never;
  }
  return { type: "root", children, position: position(0, source.length) };
}
