// Reading the export another application hands straight to this one (the
// credential exchange format: `version`, `exporterDisplayName`, `accounts`
// with `items` and their `credentials`). Anything of the wrong shape reads as
// absent.
import type { ExportRow, ReadResult, SignInRow } from "./rows";

/** The most characters an application's export may have (20 MiB). */
export const kAppMostChars = 20_971_520;

export const kAppTooBig = "That's more than a vault holds. Export fewer at a time.";
export const kAppUnreadable = "Vorn couldn't read what the app sent. Try again from the app.";
export const kAppNewer = "That app sent a newer kind of export than Vorn reads. Update Vorn and try again.";

type Json = Record<string, unknown>;

const objectOf = (value: unknown): Json | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
/** A field of a credential: its `value`'s text. */
const fieldOf = (credential: Json, name: string): string => textOf(objectOf(credential[name])?.value);
const numberText = (value: unknown, fallback: string): string =>
  typeof value === "number" && Number.isFinite(value) ? String(value) : typeof value === "string" && value.trim() !== "" ? value.trim() : fallback;

/** "2027-05" (year and month) as "05/27"; any other text trimmed. */
export function expiryOf(text: string): string {
  const match = /^(\d{4})-(\d{2})$/.exec(text.trim());
  return match ? `${match[2]}/${match[1]!.slice(2)}` : text.trim();
}

/** The verification-code text of a totp credential, or "" when its secret is empty. */
function codeOf(totp: Json): string {
  const secret = textOf(totp.secret).replace(/\s/g, "");
  if (secret === "") return "";
  const algorithm = (textOf(totp.algorithm).trim() || "SHA1").toUpperCase();
  return `otpauth://totp/?secret=${encodeURIComponent(secret)}&algorithm=${encodeURIComponent(algorithm)}`
    + `&digits=${encodeURIComponent(numberText(totp.digits, "6"))}&period=${encodeURIComponent(numberText(totp.period, "30"))}`;
}

/** Reads an application's export. */
export function readAppExport(text: string): ReadResult {
  if (text.length > kAppMostChars) return { problem: kAppTooBig };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { problem: kAppUnreadable };
  }
  const root = objectOf(parsed);
  if (root === null || !Array.isArray(root.accounts)) return { problem: kAppUnreadable };
  const major = objectOf(root.version)?.major;
  if (typeof major === "number" && major !== 1) return { problem: kAppNewer };

  const rows: ExportRow[] = [];
  let skipped = 0;
  for (const account of root.accounts) {
    for (const entry of listOf(objectOf(account)?.items)) {
      const item = objectOf(entry);
      if (item === null) continue;
      const before = rows.length;
      const title = textOf(item.title);
      const urls = listOf(objectOf(item.scope)?.urls).filter((u): u is string => typeof u === "string");
      const credentials = listOf(item.credentials).map(objectOf).filter((c): c is Json => c !== null);
      const totp = credentials.find((c) => c.type === "totp");
      let code = totp ? codeOf(totp) : "";
      for (const credential of credentials) {
        switch (credential.type) {
          case "basic-auth": {
            const row: SignInRow = { kind: "sign-in", title, url: urls[0] ?? "", username: fieldOf(credential, "username"),
              password: fieldOf(credential, "password"), seed: code };
            code = "";
            rows.push(row);
            break;
          }
          case "credit-card":
            rows.push({ kind: "card", title, number: fieldOf(credential, "number"), expiry: expiryOf(fieldOf(credential, "expiryDate")),
              cvc: fieldOf(credential, "verificationNumber"), name: fieldOf(credential, "fullName") });
            break;
          case "passkey":
            rows.push({ kind: "passkey", title, rpId: textOf(credential.rpId), username: textOf(credential.username),
              credentialId: textOf(credential.credentialId), userHandle: textOf(credential.userHandle), key: textOf(credential.key) });
            break;
          default:
            break;
        }
      }
      if (code !== "" && totp) {
        rows.push({ kind: "sign-in", title: title || textOf(totp.issuer), url: urls[0] ?? "", username: textOf(totp.username),
          password: "", seed: code });
      }
      if (rows.length === before) skipped += 1;
    }
  }
  const app = textOf(root.exporterDisplayName).trim().slice(0, 40);
  return { read: { app: app === "" ? null : app, rows, skipped } };
}
