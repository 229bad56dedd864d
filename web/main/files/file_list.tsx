// The file list of a `files` output or a message's attachments: pictures in
// a grid, everything else in rows, folders opening in place one level
// deeper, downloads through the shell and the viewer over the window.
import { useState } from "react";
import { ChevronRight, Download, Share2 } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, LoadFailedRow, Placeholder, Spinner } from "../../kit";
import { useFileSrc } from "../shell/shell";
import { describeItem, gridOf, isPicture, isStored, itemIdentity, readItems, sharedText, viewable, type FileItem,
  type SharedLink } from "./describe";
import { useDownload } from "./download";
import { KindIcon } from "./icons";
import { fileKind } from "./kinds";
import { SharePopover } from "./share";
import { FileViewer } from "./viewer";

const kThumbnailKeepMs = 50 * 60_000;
const kFolderFreshMs = 30_000;

interface Open { items: FileItem[]; at: number }

function Tile({ item, label, more, onOpen, tall }: { item: FileItem; label: string; more: number; onOpen: () => void; tall: boolean }) {
  const fileSrc = useFileSrc();
  const download = useDownload(item);
  const [broken, setBroken] = useState(false);
  const shown = item.view && !broken;
  const ratio = shown && item.width && item.height ? `${item.width} / ${item.height}` : "4 / 3";
  return (
    <div className="relative">
    <button type="button" aria-label={item.view ? label : `Download ${item.name}`} onClick={item.view ? onOpen : download.start}
      className="control relative block w-full overflow-hidden rounded-[12px] bg-raised"
      style={{ aspectRatio: ratio, maxHeight: tall ? 420 : undefined }}>
      {shown ? <img src={fileSrc(item.view!)} alt="" onError={() => setBroken(true)} className="h-full w-full object-cover" />
        : (
          <span className="flex h-full w-full flex-col items-center justify-center gap-[6px] tone-text-quiet">
            <KindIcon kind="image" size={22} /><span className="text-meta truncate max-w-full px-[8px]">{item.name}</span>
          </span>
        )}
    </button>
      {more > 0 ? <span aria-hidden="true" className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-[12px] bg-black/50 text-title text-white">+{more}</span> : null}
    </div>
  );
}

function Thumb({ item }: { item: FileItem }) {
  const fileSrc = useFileSrc();
  const wanted = isStored(item) && !item.folder && fileKind(item) === "image";
  const thumb = service.vorn.files.thumbnail.useQuery({ source: { from: "storage", key: item.source.key ?? "" } },
    { enabled: wanted, retry: false, staleTime: kThumbnailKeepMs, gcTime: kThumbnailKeepMs, refetchOnWindowFocus: false });
  const [broken, setBroken] = useState(false);
  if (wanted && thumb.data?.url && !broken) {
    return <img src={fileSrc(thumb.data.url)} alt="" onError={() => setBroken(true)} className="h-[28px] w-[28px] rounded-[6px] object-cover" />;
  }
  return <span className="flex h-[28px] w-[28px] items-center justify-center tone-text-quiet"><KindIcon kind={fileKind(item)} /></span>;
}

function Folder({ item, depth, onView }: { item: FileItem; depth: number; onView: (items: FileItem[], at: number) => void }) {
  const source = item.source.from === "computer" ? { from: "computer" as const, path: item.source.path ?? "" }
    : { from: "storage" as const, key: item.source.key ?? "" };
  const list = service.vorn.files.list.useInfiniteQuery({ source }, {
    getNextPageParam: (page) => (typeof page.next === "string" && page.next !== "" ? page.next : undefined),
    staleTime: kFolderFreshMs,
  });
  const pad = 14 + 14 * (depth + 1);
  if (list.isLoading) {
    return <div className="flex flex-col gap-[6px] py-[4px]" style={{ paddingLeft: pad }}><Placeholder className="h-[20px] w-[60%]" /><Placeholder className="h-[20px] w-[40%]" /></div>;
  }
  if (list.isError && !list.data) return <div style={{ paddingLeft: pad }}><LoadFailedRow what="this folder" onRetry={() => { void list.refetch(); }} /></div>;
  const items = (list.data?.pages ?? []).flatMap((p) => readItems(p.items));
  if (items.length === 0) return <p className="m-0 caption tone-text-quiet py-[6px]" style={{ paddingLeft: pad }}>Nothing in here.</p>;
  return (
    <div className="flex flex-col">
      <Rows items={items} depth={depth + 1} onView={onView} />
      {list.isFetchNextPageError ? (
        <div style={{ paddingLeft: pad }}><LoadFailedRow what="more" onRetry={() => { void list.fetchNextPage(); }} /></div>
      ) : list.hasNextPage ? (
        <div style={{ paddingLeft: pad }} className="py-[4px]">
          <Button size="sm" tone="secondary" label={list.isFetchingNextPage ? "Loading" : "Show more"}
            disabled={list.isFetchingNextPage} onClick={() => { void list.fetchNextPage(); }} />
        </div>
      ) : null}
    </div>
  );
}

function Row({ item, depth, sequence, onView }: { item: FileItem; depth: number; sequence: FileItem[]; onView: (items: FileItem[], at: number) => void }) {
  const download = useDownload(item);
  const [open, setOpen] = useState(false);
  const [sharing, setSharing] = useState(false);
  const [link, setLink] = useState<SharedLink | null | undefined>(undefined);
  const shared = link === undefined ? item.shared ?? null : link;
  const canView = viewable(item);
  const click = () => {
    if (item.folder) setOpen(!open);
    else if (canView) onView(sequence, sequence.indexOf(item));
    else download.start();
  };
  const line = isStored(item) && !item.folder && shared ? sharedText(shared, new Date()) : describeItem(item, depth === 0);
  const label = item.folder ? `${open ? "Close" : "Open"} ${item.name}` : canView ? `Open ${item.name}` : `Download ${item.name}`;
  return (
    <div className="flex flex-col" data-file-row={itemIdentity(item)}>
      <div className="relative row rounded-[12px] hover:bg-raised py-[6px] pr-[8px]" style={{ paddingLeft: 14 + 14 * depth }}>
        {/* The whole row is the button; its texts lie under it. */}
        <button type="button" aria-label={label} aria-expanded={item.folder ? open : undefined} onClick={click}
          className="control absolute inset-0 rounded-[12px]" />
        <span className="pointer-events-none flex min-w-0 flex-1 items-center gap-[10px]">
          <Thumb item={item} />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-label">{item.name}</span>
            {line ? <span className="truncate text-meta tone-text-quiet">{line}</span> : null}
          </span>
          {item.folder ? <ChevronRight size={16} aria-hidden="true" className="tone-text-quiet"
            style={{ transform: open ? "rotate(90deg)" : undefined, transition: "transform 150ms" }} /> : null}
        </span>
        {isStored(item) && !item.folder ? (
          <button type="button" className="control icon-button control-tone relative" style={{ width: 32, height: 32 }}
            aria-label={`Share a link to ${item.name}`} title="Share a link" onClick={() => setSharing(true)}>
            <Share2 size={14} aria-hidden="true" />
          </button>
        ) : null}
        <button type="button" className="control icon-button control-tone relative" style={{ width: 32, height: 32 }}
          aria-label={item.folder ? `Download ${item.name} as a zip` : `Download ${item.name}`}
          title={item.folder ? "Download as a zip" : "Download"} disabled={download.busy} onClick={download.start}>
          {download.busy ? <Spinner size={14} /> : <Download size={14} aria-hidden="true" />}
        </button>
      </div>
      {download.error ? <p role="alert" className="m-0 caption tone-text-failed" style={{ paddingLeft: 52 + 14 * depth }}>{download.error}</p> : null}
      {item.folder && open ? <Folder item={item} depth={depth} onView={onView} /> : null}
      {sharing ? (
        <SharePopover fileKey={item.source.key ?? ""} name={item.name} link={shared} place="middle"
          onLink={setLink} onClose={() => setSharing(false)} />
      ) : null}
    </div>
  );
}

function Rows({ items, depth, onView, sequence = items.filter(viewable) }: {
  items: FileItem[]; depth: number; onView: (items: FileItem[], at: number) => void; sequence?: FileItem[];
}) {
  return <>{items.map((item, i) => <Row key={itemIdentity(item) + ":" + i} item={item} depth={depth} sequence={sequence} onView={onView} />)}</>;
}

export function FileList({ files }: { files: unknown[] }) {
  const items = readItems(files);
  const [open, setOpen] = useState<Open | null>(null);
  const pictures = items.filter(isPicture);
  const rows = items.filter((i) => !isPicture(i));
  const { tiles, left } = gridOf(pictures);
  const sequence = [...pictures.filter((p) => p.view), ...rows.filter(viewable)];
  const onView = (list: FileItem[], at: number) => setOpen({ items: list, at });
  return (
    <div className="flex w-full flex-col gap-[8px]" data-file-list="">
      {tiles.length > 0 ? (
        <div className={`grid gap-[6px] ${tiles.length === 1 ? "grid-cols-1" : "grid-cols-2"}`}>
          {tiles.map((item, i) => {
            const last = i === tiles.length - 1;
            const label = last && left > 0 ? `Open ${item.name} and ${left} more` : `Open ${item.name}`;
            return <Tile key={itemIdentity(item) + i} item={item} label={label} more={last ? left : 0} tall={tiles.length === 1}
              onOpen={() => onView(sequence, sequence.indexOf(item))} />;
          })}
        </div>
      ) : null}
      {rows.length > 0 ? (
        <div className="flex flex-col">
          <Rows items={rows} depth={0} onView={onView} sequence={sequence} />
        </div>
      ) : null}
      {open ? <FileViewer items={open.items} start={open.at} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}
