// The icon of each file kind.
import { File, FileArchive, FileAudio, FileImage, FileSpreadsheet, FileText, FileVideo, Folder } from "lucide-react";
import type { FileKind } from "./kinds";

export function KindIcon({ kind, size = 18 }: { kind: FileKind; size?: number }) {
  const props = { size, "aria-hidden": true as const, "data-kind": kind };
  switch (kind) {
    case "folder": return <Folder {...props} />;
    case "image": return <FileImage {...props} />;
    case "video": return <FileVideo {...props} />;
    case "sound": return <FileAudio {...props} />;
    case "pdf": case "document": case "text": return <FileText {...props} />;
    case "sheet": return <FileSpreadsheet {...props} />;
    case "archive": return <FileArchive {...props} />;
    default: return <File {...props} />;
  }
}
