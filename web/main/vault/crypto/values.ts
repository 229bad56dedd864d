// An item's plain values: the UTF-8 JSON {"fields": {name: value}}, read
// and written byte by byte so that no value ever becomes a string. Field
// names are not secret and are strings; each value is a secret buffer.
import { secretBytes, wipe } from "./secrets";
import { utf8 } from "./codec";

/** Field name to value bytes (UTF-8). */
export type ItemValues = Map<string, Uint8Array>;

/** Zeroes every value. */
export function wipeValues(values: ItemValues | null | undefined): void {
  if (!values) return;
  for (const v of values.values()) wipe(v);
}

const kQuote = 0x22;
const kBackslash = 0x5c;
const kHex = "0123456789abcdef";

/** The length of a value's JSON string body (without the quotes). */
function escapedLength(value: Uint8Array): number {
  let n = 0;
  for (const b of value) n += b === kQuote || b === kBackslash ? 2 : b < 0x20 ? 6 : 1;
  return n;
}

/**
 * The plain text of the values (a secret buffer), holding only the fields
 * whose value isn't empty. A value given as text is encoded here; the text
 * itself can't be zeroed.
 */
export function encodeValues(values: ItemValues | Record<string, string | Uint8Array>): Uint8Array<ArrayBuffer> {
  const entries: [Uint8Array, Uint8Array, boolean][] = [];
  const source = values instanceof Map ? [...values.entries()] : Object.entries(values);
  try {
    for (const [name, value] of source) {
      const owned = typeof value === "string";
      const bytes = owned ? utf8(value) : value;
      if (bytes.length === 0) continue;
      entries.push([utf8(JSON.stringify(name)), bytes, owned]);
    }
    const head = utf8('{"fields":{');
    let size = head.length + 2;
    entries.forEach(([name, value], i) => { size += (i > 0 ? 1 : 0) + name.length + 1 + 2 + escapedLength(value); });
    const out = secretBytes(size);
    let at = 0;
    const put = (b: number) => { out[at++] = b; };
    out.set(head, 0);
    at = head.length;
    entries.forEach(([name, value], i) => {
      if (i > 0) put(0x2c);
      out.set(name, at);
      at += name.length;
      put(0x3a);
      put(kQuote);
      for (const b of value) {
        if (b === kQuote || b === kBackslash) {
          put(kBackslash);
          put(b);
        } else if (b < 0x20) {
          for (const c of "\\u00") put(c.charCodeAt(0));
          put(kHex.charCodeAt(b >> 4));
          put(kHex.charCodeAt(b & 15));
        } else {
          put(b);
        }
      }
      put(kQuote);
    });
    put(0x7d);
    put(0x7d);
    return out;
  } finally {
    for (const [, value, owned] of entries) if (owned) wipe(value);
  }
}

const kMaxDepth = 32;

class Reader {
  at = 0;
  constructor(readonly bytes: Uint8Array) {}

  fail(): never {
    throw new SyntaxError("not the values' JSON");
  }

  space(): void {
    while (this.at < this.bytes.length) {
      const b = this.bytes[this.at]!;
      if (b !== 0x20 && b !== 0x09 && b !== 0x0a && b !== 0x0d) break;
      this.at++;
    }
  }

  peek(): number {
    this.space();
    if (this.at >= this.bytes.length) this.fail();
    return this.bytes[this.at]!;
  }

  take(b: number): void {
    if (this.peek() !== b) this.fail();
    this.at++;
  }

  /** A JSON string at the reader, into a secret buffer. */
  string(): Uint8Array<ArrayBuffer> {
    this.take(kQuote);
    const out = secretBytes(this.bytes.length - this.at);
    let n = 0;
    try {
      for (;;) {
        if (this.at >= this.bytes.length) this.fail();
        const b = this.bytes[this.at++]!;
        if (b === kQuote) break;
        if (b < 0x20) this.fail();
        if (b !== kBackslash) {
          out[n++] = b;
          continue;
        }
        if (this.at >= this.bytes.length) this.fail();
        const e = this.bytes[this.at++]!;
        const simple: Record<number, number> = { 0x22: 0x22, 0x5c: 0x5c, 0x2f: 0x2f, 0x62: 8, 0x66: 12, 0x6e: 10, 0x72: 13, 0x74: 9 };
        if (e in simple) {
          out[n++] = simple[e]!;
          continue;
        }
        if (e !== 0x75) this.fail();
        let cp = this.hex4();
        if (cp >= 0xd800 && cp < 0xdc00) {
          if (this.bytes[this.at] !== kBackslash || this.bytes[this.at + 1] !== 0x75) this.fail();
          this.at += 2;
          const low = this.hex4();
          if (low < 0xdc00 || low >= 0xe000) this.fail();
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        } else if (cp >= 0xdc00 && cp < 0xe000) {
          this.fail();
        }
        if (cp < 0x80) out[n++] = cp;
        else if (cp < 0x800) {
          out[n++] = 0xc0 | (cp >> 6);
          out[n++] = 0x80 | (cp & 63);
        } else if (cp < 0x10000) {
          out[n++] = 0xe0 | (cp >> 12);
          out[n++] = 0x80 | ((cp >> 6) & 63);
          out[n++] = 0x80 | (cp & 63);
        } else {
          out[n++] = 0xf0 | (cp >> 18);
          out[n++] = 0x80 | ((cp >> 12) & 63);
          out[n++] = 0x80 | ((cp >> 6) & 63);
          out[n++] = 0x80 | (cp & 63);
        }
      }
      const value = secretBytes(n);
      value.set(out.subarray(0, n));
      return value;
    } finally {
      wipe(out);
    }
  }

  hex4(): number {
    let v = 0;
    for (let i = 0; i < 4; i++) {
      const c = this.bytes[this.at++];
      const d = c === undefined ? -1 : c >= 0x30 && c <= 0x39 ? c - 0x30 : c >= 0x61 && c <= 0x66 ? c - 87 : c >= 0x41 && c <= 0x46 ? c - 55 : -1;
      if (d < 0) this.fail();
      v = v * 16 + d;
    }
    return v;
  }

  /** Passes over one value of any kind, refusing nesting past the limit. */
  skip(depth = 0): void {
    if (depth > kMaxDepth) this.fail();
    const b = this.peek();
    if (b === kQuote) {
      wipe(this.string());
    } else if (b === 0x7b || b === 0x5b) {
      const close = b === 0x7b ? 0x7d : 0x5d;
      this.at++;
      if (this.peek() === close) {
        this.at++;
        return;
      }
      for (;;) {
        if (close === 0x7d) {
          wipe(this.string());
          this.take(0x3a);
        }
        this.skip(depth + 1);
        const next = this.peek();
        this.at++;
        if (next === close) return;
        if (next !== 0x2c) this.fail();
      }
    } else {
      const start = this.at;
      while (this.at < this.bytes.length && /[-+.0-9a-zA-Z]/.test(String.fromCharCode(this.bytes[this.at]!))) this.at++;
      const word = String.fromCharCode(...this.bytes.subarray(start, this.at));
      if (!/^(true|false|null|-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)$/.test(word)) this.fail();
    }
  }

  /** The members of an object, each handed to `member` with the reader at its value. */
  object(member: (name: string) => void): void {
    this.take(0x7b);
    if (this.peek() === 0x7d) {
      this.at++;
      return;
    }
    for (;;) {
      const nameBytes = this.string();
      let name: string;
      try {
        name = new TextDecoder("utf-8", { fatal: true }).decode(nameBytes);
      } finally {
        wipe(nameBytes);
      }
      this.take(0x3a);
      member(name);
      const next = this.peek();
      this.at++;
      if (next === 0x7d) return;
      if (next !== 0x2c) this.fail();
    }
  }
}

/**
 * The text values of an item's plain bytes, or null when they aren't the
 * expected JSON. Values that aren't texts, and empty ones, are dropped; a
 * name given twice keeps its last value.
 */
export function decodeValues(plain: Uint8Array): ItemValues | null {
  const values: ItemValues = new Map();
  const reader = new Reader(plain);
  let sawFields = false;
  try {
    reader.object((name) => {
      if (name !== "fields" || reader.peek() !== 0x7b) {
        reader.skip(1);
        return;
      }
      sawFields = true;
      wipeValues(values);
      values.clear();
      reader.object((field) => {
        if (reader.peek() !== kQuote) {
          reader.skip(2);
          return;
        }
        const value = reader.string();
        wipe(values.get(field));
        if (value.length === 0) values.delete(field);
        else values.set(field, value);
      });
    });
    reader.space();
    if (reader.at !== plain.length || !sawFields) reader.fail();
    return values;
  } catch {
    wipeValues(values);
    return null;
  }
}
