// Reading the CSV file another password manager exported: the CSV parser, the
// header's roles, which application made it, and the rows it skips. Long
// texts are parsed in chunks with a turn for the page between them.
import { yieldToPage, type ExportRow, type ReadResult } from "./rows";

/** The most characters a file's text may have (10 MiB). */
export const kCsvMostChars = 10_485_760;

export const kTooBig = "That file is too big to be a password export.";
export const kNotCsv = "That isn't a CSV file. Export your passwords as CSV and choose that file.";
export const kEmpty = "That file is empty.";
export const kNoPassword = "Vorn can't read that file: it has no password column. Choose the CSV your password manager exported.";
export const kNoPurpose = "Vorn can't read that file: it doesn't say what each password is for.";
export const kNoPasswords = "There are no passwords in that file.";

type Role = "name" | "url" | "username" | "password" | "totp" | "type";

const kRoles: Record<Role, readonly string[]> = {
  name: ["name", "title"],
  url: ["url", "login_uri", "website", "web site", "uri"],
  username: ["username", "login_username", "login", "user name", "email"],
  password: ["password", "login_password"],
  totp: ["otpauth", "totp", "login_totp", "otp", "one-time password"],
  type: ["type"],
};

const kQuote = 34;
const kComma = 44;
const kCr = 13;
const kLf = 10;

/** An incremental parser: `step` reads up to `budget` characters and says whether the text is done. */
export class CsvParser {
  readonly rows: string[][] = [];
  private at = 0;
  private quoted = false;
  private cell = "";
  private row: string[] = [];
  /** The current cell or row holds something (text, a quote or a comma). */
  private started = false;

  constructor(private readonly text: string) {
    if (text.charCodeAt(0) === 0xfeff) this.at = 1;
  }

  step(budget: number): boolean {
    const text = this.text;
    const end = Math.min(text.length, this.at + budget);
    let at = this.at;
    let run = at;
    while (at < end) {
      const c = text.charCodeAt(at);
      if (this.quoted) {
        if (c === kQuote) {
          this.cell += text.slice(run, at);
          if (text.charCodeAt(at + 1) === kQuote) {
            this.cell += "\"";
            at += 2;
          } else {
            this.quoted = false;
            at += 1;
          }
          run = at;
          continue;
        }
        at += 1;
        continue;
      }
      if (c === kQuote) {
        this.cell += text.slice(run, at);
        this.quoted = true;
        this.started = true;
        at += 1;
        run = at;
      } else if (c === kComma) {
        this.row.push(this.cell + text.slice(run, at));
        this.cell = "";
        this.started = true;
        at += 1;
        run = at;
      } else if (c === kCr || c === kLf) {
        this.cell += text.slice(run, at);
        this.endRow();
        at += c === kCr && text.charCodeAt(at + 1) === kLf ? 2 : 1;
        run = at;
      } else {
        this.started = true;
        at += 1;
      }
    }
    this.cell += text.slice(run, at);
    this.at = at;
    if (at < text.length) return false;
    if (this.started || this.cell !== "") this.endRow();
    return true;
  }

  private endRow(): void {
    this.row.push(this.cell);
    if (this.row.some((cell) => cell.trim() !== "")) this.rows.push(this.row);
    this.row = [];
    this.cell = "";
    this.started = false;
  }
}

/** Every row of a CSV text, all at once. */
export function parseCsv(text: string): string[][] {
  const parser = new CsvParser(text);
  parser.step(Infinity);
  return parser.rows;
}

/** The exporting application, told from the header's (trimmed, lower-cased) cells. */
export function exporterOf(header: readonly string[]): string | null {
  const has = (name: string) => header.includes(name);
  if (has("login_password")) return "Bitwarden";
  if (has("grouping") && has("extra")) return "LastPass";
  if (has("otpauth") && has("favorite")) return "1Password";
  if (has("otpauth")) return "Apple Passwords";
  if (has("note") && has("name")) return "Chrome";
  return null;
}

/** Each role's column: the first header cell, left to right, that its list names. */
function rolesOf(header: readonly string[]): Partial<Record<Role, number>> {
  const found: Partial<Record<Role, number>> = {};
  for (const role of Object.keys(kRoles) as Role[]) {
    const at = header.findIndex((cell) => kRoles[role].includes(cell));
    if (at >= 0) found[role] = at;
  }
  return found;
}

/** The rows of parsed CSV as an export, or the problem. */
export function readCsvRows(rows: readonly string[][]): ReadResult {
  if (rows.length === 0) return { problem: kEmpty };
  const header = rows[0]!.map((cell) => cell.trim().toLowerCase());
  const roles = rolesOf(header);
  if (roles.password === undefined) return { problem: kNoPassword };
  if (roles.username === undefined && roles.name === undefined && roles.url === undefined) return { problem: kNoPurpose };
  if (rows.length === 1) return { problem: kNoPasswords };
  const cellOf = (row: readonly string[], role: Role) => {
    const at = roles[role];
    return at === undefined ? "" : (row[at] ?? "");
  };
  const out: ExportRow[] = [];
  let skipped = 0;
  for (const row of rows.slice(1)) {
    const type = cellOf(row, "type").trim();
    const url = cellOf(row, "url");
    if ((roles.type !== undefined && type !== "" && type.toLowerCase() !== "login") || url.trim() === "http://sn") {
      skipped += 1;
      continue;
    }
    out.push({ kind: "sign-in", title: cellOf(row, "name"), url, username: cellOf(row, "username"),
      password: cellOf(row, "password"), seed: cellOf(row, "totp") });
  }
  return { read: { app: exporterOf(header), rows: out, skipped } };
}

function precheck(text: string): string | null {
  if (text.length > kCsvMostChars) return kTooBig;
  if (text.includes("\0")) return kNotCsv;
  return null;
}

/** Reads a password manager's CSV export. */
export function readCsvExport(text: string): ReadResult {
  const problem = precheck(text);
  if (problem !== null) return { problem };
  return readCsvRows(parseCsv(text));
}

/** The same, parsing `chunk` characters at a time with a turn for the page between. */
export async function readCsvExportInTurns(text: string, chunk = 262_144): Promise<ReadResult> {
  const problem = precheck(text);
  if (problem !== null) return { problem };
  const parser = new CsvParser(text);
  while (!parser.step(chunk)) await yieldToPage();
  return readCsvRows(parser.rows);
}
