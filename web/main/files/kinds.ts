// File kinds and size texts of the file lists and the viewer.

export type FileKind = "folder" | "image" | "video" | "sound" | "pdf" | "sheet" | "document" | "archive" | "text" | "other";

const ext = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};
const kSound = new Set(["mp3", "m4a", "aac", "ogg", "opus", "amr", "wav"]);
const kSheet = new Set(["csv", "tsv", "xls", "xlsx", "ods", "numbers"]);
const kDocument = new Set(["doc", "docx", "odt", "rtf", "pages", "ppt", "pptx", "key", "odp"]);
const kArchive = new Set(["zip", "gz", "tgz", "tar", "7z", "rar"]);
const kText = new Set(["md", "txt", "json", "yaml", "yml", "log", "ics"]);

/** The kind of a file from its media type and its name's extension; the first rule that matches wins. */
export function fileKind(file: { name: string; mediaType?: string | null; folder?: boolean }): FileKind {
  const type = (file.mediaType ?? "").toLowerCase();
  const e = ext(file.name);
  if (file.folder) return "folder";
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("audio/") || kSound.has(e)) return "sound";
  if (type === "application/pdf" || e === "pdf") return "pdf";
  if (type === "text/csv" || type === "text/tab-separated-values" || kSheet.has(e)) return "sheet";
  if (kDocument.has(e)) return "document";
  if (kArchive.has(e) || type === "application/zip") return "archive";
  if (type.startsWith("text/") || type === "application/json" || kText.has(e)) return "text";
  return "other";
}

const kUnits = ["KB", "MB", "GB", "TB"];

/** "{n} byte(s)" under 1,000; else KB…TB (division stops at TB), whole from 100, else one decimal without ".0". */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1000) return bytes === 1 ? "1 byte" : `${Math.round(bytes)} bytes`;
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < kUnits.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = value >= 100 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${shown} ${kUnits[unit]}`;
}
