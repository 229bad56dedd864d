// The streaming reveal: how much of a streaming reply is drawn. A reveal
// point advances every animation frame towards the end of what may show,
// snaps to word ends, never splits a character, and never moves backwards
// except when the text itself changes.

/** The slowest the point moves, in characters per millisecond. */
export const kMinCharsPerMs = 0.2;
/** The rest is shown within this while the turn runs, and within the shorter one once it has ended. */
export const kCatchUpRunningMs = 300;
export const kCatchUpEndedMs = 150;
export const kFirstFrameMs = 16;
export const kMaxFrameMs = 64;
/** A word's end this close is taken whole; this close to the end, the rest is. */
export const kWordSnap = 12;

export interface Reveal {
  text: string;
  /** Characters shown. */
  shown: number;
  /** Fractions of a character carried to the next frame. */
  carry: number;
  /** Milliseconds of frames until what may show is shown. */
  left: number;
  /** How much could show when `left` was last set. */
  target: number;
}

export const kNoReveal: Reveal = { text: "", shown: 0, carry: 0, left: 0, target: 0 };

export function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  if (i > 0 && i < a.length && isHigh(a.charCodeAt(i - 1))) i--;
  return i;
}

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const kJoiner = /[\p{M}\u200d\ufe0f]/u;

/** Moves a point off the middle of a surrogate pair and past combining marks and joiners. */
export function wholeCharacter(text: string, at: number): number {
  let p = Math.min(at, text.length);
  if (p > 0 && p < text.length && isHigh(text.charCodeAt(p - 1))) p++;
  if (p > 0 && p < text.length && text.charCodeAt(p - 1) === 0x200d) p += String.fromCodePoint(text.codePointAt(p)!).length;
  while (p < text.length) {
    const code = text.codePointAt(p)!;
    const ch = String.fromCodePoint(code);
    if (!kJoiner.test(ch)) break;
    p += ch.length;
    if (ch === "\u200d" && p < text.length) p += String.fromCodePoint(text.codePointAt(p)!).length;
  }
  return p;
}

const kListOrRow = /^[ \t]*(?:[-*+•][ \t]|\d{1,9}[.)][ \t]|\|)/;

/**
 * How much of a streaming text may show: a trailing paragraph that begins as
 * a list item or table row waits for the next blank line, and in the last
 * line an unclosed "**", an unfinished link or an unclosed backtick is cut.
 * An ended text shows whole.
 */
export function revealLimit(text: string, streaming: boolean): number {
  if (!streaming) return text.length;
  let limit = text.length;
  const blank = /\n[ \t]*\n/g;
  let paragraph = 0;
  for (let m = blank.exec(text); m !== null; m = blank.exec(text)) paragraph = m.index + m[0].length;
  if (kListOrRow.test(text.slice(paragraph))) limit = paragraph;
  const lineStart = text.lastIndexOf("\n", limit - 1) + 1;
  const line = text.slice(lineStart, limit);
  let cut = line.length;
  const pairs = line.split("**").length - 1;
  if (pairs % 2 === 1) cut = Math.min(cut, line.lastIndexOf("**"));
  const ticks = line.split("`").length - 1;
  if (ticks % 2 === 1) cut = Math.min(cut, line.lastIndexOf("`"));
  const open = line.lastIndexOf("[");
  if (open >= 0 && !/^\[[^\]]*\](?:[^(]|\([^)\s]*\))/.test(line.slice(open))) cut = Math.min(cut, open);
  return lineStart + cut;
}

/** The next word end at or after `at` (white space or the end of the text). */
function wordEnd(text: string, at: number): number {
  const rest = text.slice(at).search(/\s/);
  return rest < 0 ? text.length : at + rest;
}

/**
 * One animation frame of the reveal. `frameMs` is the time since the last
 * frame (null for the first); `running` is whether the turn still runs;
 * `streaming` whether the reply still grows.
 */
export function revealFrame(state: Reveal, text: string, options: { frameMs: number | null; running: boolean; streaming: boolean; reduced: boolean }): Reveal {
  if (options.reduced) return { text, shown: text.length, carry: 0, left: 0, target: text.length };
  let { shown, carry, left, target } = state;
  if (text !== state.text && !text.startsWith(state.text)) {
    shown = Math.min(shown, commonPrefix(state.text, text));
    carry = 0;
  }
  const limit = Math.max(shown, revealLimit(text, options.streaming));
  const window = options.running ? kCatchUpRunningMs : kCatchUpEndedMs;
  if (limit > target || left <= 0) {
    left = window;
    target = limit;
  }
  const ms = options.frameMs === null ? kFirstFrameMs : Math.min(Math.max(options.frameMs, 0), kMaxFrameMs);
  const rest = limit - shown;
  if (rest <= 0) return { text, shown, carry: 0, left: Math.max(left - ms, 0), target };
  const rate = Math.max(kMinCharsPerMs, rest / Math.max(left, ms));
  const move = rate * ms + carry;
  let point = shown + Math.floor(move);
  carry = move - Math.floor(move);
  if (point >= limit) {
    point = limit;
    carry = 0;
  } else if (limit - point < kWordSnap) {
    point = limit;
    carry = 0;
  } else if (point > 0 && !/\s/.test(text[point - 1]!) && point < text.length && !/\s/.test(text[point]!)) {
    const end = wordEnd(text, point);
    if (end - point <= kWordSnap) point = Math.min(end, limit);
  }
  point = Math.min(wholeCharacter(text, point), limit);
  return { text, shown: Math.max(point, shown), carry, left: Math.max(left - ms, 0), target };
}
