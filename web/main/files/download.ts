// A file's download: one at a time per row or viewer, through the shell's
// save with the service's download address.
import { useCallback, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { useShell } from "../shell/shell";
import { isStored, type FileItem } from "./describe";

export const kDownloadFailed = "The download didn't finish. Try again.";

export function downloadInput(item: FileItem): { source: FileItem["source"]; name?: string } {
  const source = item.source.from === "computer"
    ? { from: "computer" as const, path: item.source.path ?? "" }
    : { from: "storage" as const, key: item.source.key ?? "" };
  return isStored(item) && !item.folder ? { source, name: item.name } : { source };
}

export function useDownload(item: FileItem | null): { busy: boolean; error: string | null; start: () => void } {
  const shell = useShell();
  const download = service.vorn.files.download.useMutation();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = useCallback(() => {
    if (!item || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    download.mutateAsync(downloadInput(item) as never)
      .then((answer) => shell.save(answer.url, answer.name))
      .catch((failure: unknown) => {
        const message = (failure as { message?: unknown } | null)?.message;
        setError(typeof message === "string" && message.trim() !== "" ? message : kDownloadFailed);
      })
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  }, [item, download, shell]);
  return { busy, error, start };
}
