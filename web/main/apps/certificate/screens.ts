// The certificate connection's screens without a page: their order, where
// to carry on, "{i} of {n}", file sizes, the file's bytes as base64 and the
// progress card's rows.
import type { Certificate, CertificateFile, HeldFile } from "../model";

export type CertificateScreen =
  | { kind: "file"; file: CertificateFile }
  | { kind: "password"; file: CertificateFile }
  | { kind: "number" };

/** The screens in order: each file, its password when asked now, then the number. */
export function screenNames(certificate: Certificate): string[] {
  const names: string[] = [];
  for (const file of certificate.files) {
    names.push(`file:${file.id}`);
    if (file.passwordNow) names.push(`password:${file.id}`);
  }
  names.push("number");
  return names;
}

/** The screen to carry on at: the stage in progress when it is one, else the first. */
export function nextScreen(certificate: Certificate): string {
  const names = screenNames(certificate);
  const going = certificate.going;
  if (going) {
    const wanted = going.stage === "number" ? "number" : `${going.stage}:${going.file ?? ""}`;
    if (names.includes(wanted)) return wanted;
  }
  return names[0]!;
}

export function readScreen(certificate: Certificate, name: string): CertificateScreen | null {
  if (name === "number") return { kind: "number" };
  const colon = name.indexOf(":");
  const kind = name.slice(0, colon);
  const file = certificate.files.find((f) => f.id === name.slice(colon + 1));
  if (colon < 0 || !file || !screenNames(certificate).includes(name)) return null;
  return kind === "file" ? { kind: "file", file } : kind === "password" ? { kind: "password", file } : null;
}

/** "{i} of {n}", with ", optional" for an optional file's screens. */
export function position(certificate: Certificate, name: string): string {
  const names = screenNames(certificate);
  const at = names.indexOf(name);
  const screen = readScreen(certificate, name);
  const optional = screen !== null && screen.kind !== "number" && screen.file.optional === true;
  return `${at + 1} of ${names.length}${optional ? ", optional" : ""}`;
}

export const previousScreen = (certificate: Certificate, name: string): string | null => {
  const names = screenNames(certificate);
  const at = names.indexOf(name);
  return at > 0 ? names[at - 1]! : null;
};

export const followingScreen = (certificate: Certificate, name: string): string | null => {
  const names = screenNames(certificate);
  const at = names.indexOf(name);
  return at >= 0 && at + 1 < names.length ? names[at + 1]! : null;
};

/** "{n} bytes" below 1024, else "{n} KB" rounded. */
export const fileSize = (bytes: number) => (bytes < 1024 ? `${bytes} bytes` : `${Math.round(bytes / 1024)} KB`);

/** The exact bytes as standard base64. */
export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

export const heldOf = (certificate: Certificate, fileId: string): HeldFile | undefined =>
  certificate.going?.held.find((h) => h.id === fileId);

export interface ProgressRow { key: string; title: string; line: string; checked: boolean; next: boolean }

/** The progress card's rows: one per file and the number, the next one marked. */
export function progressRows(certificate: Certificate, numberTitle: string): ProgressRow[] {
  const next = nextScreen(certificate);
  const rows: ProgressRow[] = certificate.files.map((file) => {
    const held = heldOf(certificate, file.id);
    const name = held?.name ?? "In";
    const passwordNext = held !== undefined && held.held === "picked" && file.passwordNow === true;
    const line = held?.held === "skipped" ? "Skipped"
      : passwordNext ? `${name}, its password next`
        : held?.held === "kept" || held?.held === "picked" ? name
          : file.optional ? "Optional, not added yet" : "Not added yet";
    return { key: file.id, title: file.title, line, checked: held?.held === "kept" || held?.held === "skipped",
      next: next === `file:${file.id}` || next === `password:${file.id}` };
  });
  rows.push({ key: "number", title: numberTitle, line: "Not added yet", checked: false, next: next === "number" });
  return rows;
}
