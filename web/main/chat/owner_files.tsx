// The person's own attachments on their message: pictures as thumbnails (at
// most 192 by 240 pixels), other files as chips with their name; a click opens
// the file viewer at that file.
import { useState } from "react";
import { service } from "../../bridge/service";
import { isPicture, isStored, readItems, type FileItem } from "../files/describe";
import { KindIcon } from "../files/icons";
import { fileKind } from "../files/kinds";
import { FileViewer } from "../files/viewer";
import { useFileSrc } from "../shell/shell";

const kThumbnailKeepMs = 50 * 60_000;

/** A picture's address: its own view, else the stored file's thumbnail. */
function usePictureSrc(item: FileItem): string | null {
  const wanted = !item.view && isStored(item);
  const thumb = service.vorn.files.thumbnail.useQuery({ source: { from: "storage", key: item.source.key ?? "" } },
    { enabled: wanted, retry: false, staleTime: kThumbnailKeepMs, gcTime: kThumbnailKeepMs, refetchOnWindowFocus: false });
  return item.view ?? thumb.data?.url ?? null;
}

function Picture({ item, onOpen }: { item: FileItem; onOpen: (view: string | null) => void }) {
  const fileSrc = useFileSrc();
  const src = usePictureSrc(item);
  const [broken, setBroken] = useState(false);
  return (
    <button type="button" aria-label={`Open ${item.name}`} onClick={() => onOpen(src)}
      className="control block overflow-hidden rounded-[14px] bg-raised">
      {src && !broken ? (
        <img src={fileSrc(src)} alt="" onError={() => setBroken(true)} className="block max-h-[240px] max-w-[192px] object-cover" />
      ) : (
        <span className="flex h-[120px] w-[160px] flex-col items-center justify-center gap-[6px] tone-text-quiet">
          <KindIcon kind="image" size={22} /><span className="max-w-full truncate px-[8px] text-meta">{item.name}</span>
        </span>
      )}
    </button>
  );
}

export function OwnerFiles({ files }: { files: unknown[] }) {
  const items = readItems(files);
  const [open, setOpen] = useState<{ items: FileItem[]; at: number } | null>(null);
  const [views, setViews] = useState<Record<number, string>>({});
  if (items.length === 0) return null;
  const show = (at: number, view?: string | null) => {
    const known = view ? { ...views, [at]: view } : views;
    if (view) setViews(known);
    setOpen({ items: items.map((item, i) => (item.view || !known[i] ? item : { ...item, view: known[i]! })), at });
  };
  return (
    <div className="flex max-w-[85%] flex-wrap justify-end gap-[6px]">
      {items.map((item, i) => isPicture(item)
        ? <Picture key={i} item={item} onOpen={(view) => show(i, view)} />
        : (
          <button key={i} type="button" aria-label={`Open ${item.name}`} onClick={() => show(i)}
            className="control chip flex items-center gap-[6px] text-label">
            <KindIcon kind={fileKind(item)} size={14} /><span className="max-w-[220px] truncate">{item.name}</span>
          </button>
        ))}
      {open ? <FileViewer items={open.items} start={open.at} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}
