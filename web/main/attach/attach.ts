// Attachments of a message being written: at most 10 files, each uploaded to
// the service's storage as soon as it is added. Inside the desktop shell the
// backend describes the picked paths and puts their content; in a browser
// the page reads and puts the files itself.
import { useCallback, useEffect, useRef, useState } from "react";
import * as bridge from "../../bridge";
import type { FileFact } from "../../bridge";
import { service } from "../../bridge/service";
import { openDialog } from "../shell/dialog";

export const kMostFiles = 10;
export const kTooMany = "Up to 10 files in one message.";
export const kFolders = "Folders can't be attached. Drop the files inside them.";
const kOctets = "application/octet-stream";
const kPreviewTypes = new Set(["image/jpeg", "image/png", "image/gif", "image/webp", "image/heic", "image/heif", "image/avif"]);

export interface Attachment {
  key: string;
  name: string;
  mediaType: string;
  bytes: number;
  uri?: string;
}

export interface AttachmentRecord {
  id: string;
  name: string;
  mediaType: string;
  bytes: number;
  uri?: string;
  state: "uploading" | "ready" | "failed";
  error?: string;
  attachment?: Attachment;
}

export type Notice = (text: string | null) => void;

export interface Attach {
  pending: AttachmentRecord[];
  can: true;
  attachPhotos: () => void;
  attachFiles: () => void;
  drop: (dropped: { paths?: string[]; files?: File[] }) => void;
  retry: (id: string) => void;
  remove: (id: string) => void;
  clear: () => void;
  restore: (records: AttachmentRecord[]) => void;
}

export type UseAttach = (notice: Notice) => Attach;
export type UseDrop = (handler?: (dropped: { paths?: string[]; files?: File[] }) => void) => boolean;

/** The upload's failure texts. */
export class UploadError extends Error {}
export const unreachableText = (name: string) => `${name} didn't upload: storage couldn't be reached. Try again.`;
export const statusText = (name: string, status: number) => `${name} didn't upload (${status}). Try again.`;

const ok = (status: number) => status >= 200 && status <= 299;

interface Entry {
  name: string;
  mediaType: string;
  bytes: number;
  uri?: string;
  upload: () => Promise<Attachment>;
}

function newId(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** The records and their uploads, shared by both variants. */
function useRecords(notice: Notice) {
  const [pending, setPending] = useState<AttachmentRecord[]>([]);
  const current = useRef(pending);
  current.current = pending;
  const entries = useRef(new Map<string, Entry>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => { mounted.current = false; };
  }, []);

  const start = useCallback((id: string) => {
    const entry = entries.current.get(id);
    if (!entry) return;
    entry.upload().then((result) => {
      if (!mounted.current) return;
      setPending((now) => now.map((r) => (r.id === id
        ? { ...r, state: "ready", error: undefined, bytes: result.bytes, attachment: { ...result, uri: entry.uri } } : r)));
    }, (error: unknown) => {
      if (!mounted.current) return;
      const message = error instanceof Error && error.message !== "" ? error.message : `Couldn't attach ${entry.name}.`;
      setPending((now) => now.map((r) => (r.id === id ? { ...r, state: "failed", error: message } : r)));
    });
  }, []);

  const add = useCallback((list: Entry[]) => {
    const room = Math.max(0, kMostFiles - current.current.length);
    if (list.length > room) notice(kTooMany);
    const taken = list.slice(0, room).map((entry) => {
      const id = newId();
      entries.current.set(id, entry);
      return { id, record: { id, name: entry.name, mediaType: entry.mediaType, bytes: entry.bytes, uri: entry.uri,
        state: "uploading" as const } };
    });
    if (taken.length === 0) return;
    current.current = [...current.current, ...taken.map((t) => t.record)];
    setPending(current.current);
    for (const { id } of taken) start(id);
  }, [notice, start]);

  return {
    pending,
    add,
    retry: (id: string) => {
      setPending((now) => now.map((r) => (r.id === id ? { ...r, state: "uploading", error: undefined } : r)));
      start(id);
    },
    remove: (id: string) => {
      entries.current.delete(id);
      setPending((now) => now.filter((r) => r.id !== id));
    },
    clear: () => {
      entries.current.clear();
      setPending([]);
    },
    restore: (records: AttachmentRecord[]) => setPending((now) => [...now, ...records]),
  };
}

function useUploadMutation() {
  return service.vorn.upload.useMutation();
}

export const shellAttach: UseAttach = (notice) => {
  const records = useRecords(notice);
  const upload = useUploadMutation();
  const entryOf = (fact: FileFact): Entry => {
    const mediaType = fact.mediaType || kOctets;
    return {
      name: fact.name,
      mediaType,
      bytes: fact.bytes,
      uri: kPreviewTypes.has(mediaType) && fact.thumb ? fact.thumb : undefined,
      upload: async () => {
        const place = await upload.mutateAsync({ name: fact.name, mediaType, bytes: fact.bytes });
        let status: number;
        try {
          status = await bridge.uploadFile({ path: fact.path, url: place.uploadUrl, headers: place.headers });
        } catch {
          throw new UploadError(unreachableText(fact.name));
        }
        if (!ok(status)) throw new UploadError(statusText(fact.name, status));
        return { key: place.key, name: fact.name, mediaType, bytes: fact.bytes };
      },
    };
  };
  const attachPaths = async (paths: string[]) => {
    notice(null);
    const facts = await bridge.fileFacts(paths);
    if (facts.length < paths.length) notice(kFolders);
    records.add(facts.map(entryOf));
  };
  const pick = (options: Parameters<typeof openDialog>[0]) => {
    openDialog(options).then((paths) => {
      if (paths && paths.length > 0) return attachPaths(paths.slice(0, kMostFiles));
      return undefined;
    }).catch(() => {});
  };
  return {
    pending: records.pending,
    can: true,
    attachPhotos: () => pick({ multiple: true, title: "Photos for Vorn", filters: [{ name: "Photos and videos",
      extensions: ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "avif", "mov", "mp4"] }] }),
    attachFiles: () => pick({ multiple: true, title: "Files for Vorn" }),
    drop: (dropped) => { if (dropped.paths && dropped.paths.length > 0) attachPaths(dropped.paths).catch(() => {}); },
    retry: records.retry,
    remove: records.remove,
    clear: records.clear,
    restore: records.restore,
  };
};

async function pictureSize(file: File): Promise<{ width: number; height: number } | null> {
  if (!kPreviewTypes.has(file.type) || typeof createImageBitmap !== "function") return null;
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size.width > 0 && size.height > 0 ? size : null;
  } catch {
    return null;
  }
}

export const browserAttach: UseAttach = (notice) => {
  const records = useRecords(notice);
  const upload = useUploadMutation();
  const entryOf = (file: File): Entry => {
    const mediaType = file.type || kOctets;
    return {
      name: file.name,
      mediaType,
      bytes: file.size,
      uri: kPreviewTypes.has(mediaType) ? URL.createObjectURL(file) : undefined,
      upload: async () => {
        const size = await pictureSize(file);
        const place = await upload.mutateAsync({ name: file.name, mediaType, bytes: file.size, ...(size ?? {}) });
        let answer: Response;
        try {
          answer = await fetch(place.uploadUrl, { method: "PUT", headers: place.headers, body: file });
        } catch {
          throw new UploadError(unreachableText(file.name));
        }
        if (!answer.ok) throw new UploadError(statusText(file.name, answer.status));
        return { key: place.key, name: file.name, mediaType, bytes: file.size };
      },
    };
  };
  const pick = (accept: string) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    if (accept) input.accept = accept;
    input.addEventListener("change", () => {
      const files = [...(input.files ?? [])].slice(0, kMostFiles);
      if (files.length > 0) {
        notice(null);
        records.add(files.map(entryOf));
      }
    }, { once: true });
    input.click();
  };
  return {
    pending: records.pending,
    can: true,
    attachPhotos: () => pick("image/*,video/*"),
    attachFiles: () => pick(""),
    drop: (dropped) => {
      if (!dropped.files || dropped.files.length === 0) return;
      notice(null);
      records.add(dropped.files.map(entryOf));
    },
    retry: records.retry,
    remove: records.remove,
    clear: records.clear,
    restore: records.restore,
  };
};

/** The web view's file drag-and-drop, as the shell sends it on the "drag-drop" event. */
export interface ShellDrag {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
}

export const shellDrop: UseDrop = (handler) => {
  const [dragging, setDragging] = useState(false);
  const latest = useRef(handler);
  latest.current = handler;
  const enabled = handler !== undefined;
  bridge.useListen<ShellDrag>("drag-drop", (drag) => {
    if (drag?.type === "enter") setDragging(true);
    else if (drag?.type === "leave") setDragging(false);
    else if (drag?.type === "drop") {
      setDragging(false);
      latest.current?.({ paths: Array.isArray(drag.paths) ? drag.paths.filter((p) => typeof p === "string") : [] });
    }
  }, enabled && bridge.inShell);
  useEffect(() => { if (!enabled) setDragging(false); }, [enabled]);
  return dragging;
};

const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;

export const browserDrop: UseDrop = (handler) => {
  const [dragging, setDragging] = useState(false);
  const latest = useRef(handler);
  latest.current = handler;
  const enabled = handler !== undefined;
  useEffect(() => {
    if (!enabled) return undefined;
    let count = 0;
    const enter = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      count += 1;
      setDragging(count > 0);
    };
    const leave = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      count = Math.max(0, count - 1);
      setDragging(count > 0);
    };
    const over = (event: DragEvent) => { if (carriesFiles(event)) event.preventDefault(); };
    const drop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      count = 0;
      setDragging(false);
      latest.current?.({ files: [...(event.dataTransfer?.files ?? [])] });
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
      setDragging(false);
    };
  }, [enabled]);
  return dragging;
};
