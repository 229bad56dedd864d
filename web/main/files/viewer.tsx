// The full-window file viewer: one file of a sequence at a time, moved with
// the arrow keys, the side buttons or the strip of thumbnails. Every address
// goes through the shell's fileSrc, which puts stored files on the files
// origin; text files are shown in a frame that runs no scripts, and only a
// pdf is given a frame of its own kind.
import { useEffect, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, Download, Share2, X } from "lucide-react";
import { IconButton, Spinner } from "../../kit";
import { useFileSrc, useShell } from "../shell/shell";
import { isStored, itemIdentity, sharedText, type FileItem, type SharedLink } from "./describe";
import { useDownload } from "./download";
import { KindIcon } from "./icons";
import { fileKind } from "./kinds";
import { SharePopover } from "./share";
import { useFocusTrap } from "./trap";

export const kCantShow = "This file couldn't be shown. Download it instead.";

function Body({ item }: { item: FileItem }) {
  const fileSrc = useFileSrc();
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [item]);
  if (!item.view || failed) return <p className="m-0 text-label text-white/80">{kCantShow}</p>;
  const src = fileSrc(item.view);
  const kind = fileKind(item);
  const fail = () => setFailed(true);
  if (kind === "image") return <img src={src} alt={item.name} onError={fail} className="max-h-full max-w-full object-contain" />;
  if (kind === "video") return <video src={src} controls autoPlay onError={fail} className="max-h-full max-w-full" />;
  if (kind === "sound") return <audio src={src} controls autoPlay onError={fail} />;
  if (kind === "pdf") return <iframe title={item.name} src={src} className="h-full w-full max-w-[900px] bg-white" />;
  return <iframe title={item.name} src={src} sandbox="" referrerPolicy="no-referrer" className="h-full w-full max-w-[900px] bg-white" />;
}

export function FileViewer({ items, start, onClose, now = () => new Date() }: {
  items: FileItem[];
  start: number;
  onClose: () => void;
  now?: () => Date;
}) {
  const shell = useShell();
  const fileSrc = useFileSrc();
  const [at, setAt] = useState(Math.min(Math.max(start, 0), Math.max(items.length - 1, 0)));
  const [sharing, setSharing] = useState<{ top: number; right: number } | null>(null);
  const [links, setLinks] = useState<Record<string, SharedLink | null>>({});
  const item = items[at];
  const download = useDownload(item ?? null);
  const box = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  useFocusTrap(box);

  const popoverOpen = sharing !== null;
  useEffect(() => {
    if (popoverOpen) return undefined;
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") { event.preventDefault(); onClose(); }
      else if (event.key === "ArrowLeft") setAt((n) => Math.max(0, n - 1));
      else if (event.key === "ArrowRight") setAt((n) => Math.min(items.length - 1, n + 1));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [items.length, onClose, popoverOpen]);

  useEffect(() => {
    strip.current?.querySelector<HTMLElement>("[aria-current=true]")?.scrollIntoView?.({ block: "nearest", inline: "center" });
  }, [at]);

  if (!item) return null;
  const id = itemIdentity(item);
  const link = id in links ? links[id]! : item.shared ?? null;
  const several = items.length > 1;
  return (
    <div ref={box} role="dialog" aria-modal="true" aria-label={item.name} className="fixed inset-0 z-50 flex flex-col bg-black/90 text-white">
      <div className={shell.titleBar.drag ? "drag-region flex items-center gap-[12px]" : "flex items-center gap-[12px]"}
        style={{ height: 44, paddingLeft: shell.titleBar.inset + 12, paddingRight: 12 }}>
        <div className="flex min-w-0 flex-1 items-baseline gap-[10px]">
          <span className="truncate text-label font-medium">{item.name}</span>
          {several ? <span className="text-meta text-white/70">{at + 1} of {items.length}</span> : null}
          {isStored(item) && link ? <span className="text-meta text-white/70">{sharedText(link, now())}</span> : null}
        </div>
        {download.error ? <span role="alert" className="caption text-red-300">{download.error}</span> : null}
        {isStored(item) ? (
          <IconButton label="Share a link" tone="float" onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setSharing({ top: r.bottom + 8, right: Math.max(8, window.innerWidth - r.right) });
          }}><Share2 size={16} aria-hidden="true" /></IconButton>
        ) : null}
        <IconButton label={`Download ${item.name}`} tone="float" disabled={download.busy} onClick={download.start}>
          {download.busy ? <Spinner size={16} /> : <Download size={16} aria-hidden="true" />}
        </IconButton>
        <IconButton label="Close" tone="float" onClick={onClose}><X size={16} aria-hidden="true" /></IconButton>
      </div>
      <div data-viewer-area="" className="relative flex min-h-0 flex-1 items-center justify-center p-[24px]"
        onClick={(e) => { if (e.target === e.currentTarget) onClose(); }}>
        {several ? (
          <div className="absolute left-[12px] top-1/2 -translate-y-1/2">
            <IconButton label="Previous" tone="float" disabled={at === 0} onClick={() => setAt(at - 1)}><ChevronLeft size={18} aria-hidden="true" /></IconButton>
          </div>
        ) : null}
        <Body key={id} item={item} />
        {several ? (
          <div className="absolute right-[12px] top-1/2 -translate-y-1/2">
            <IconButton label="Next" tone="float" disabled={at === items.length - 1} onClick={() => setAt(at + 1)}><ChevronRight size={18} aria-hidden="true" /></IconButton>
          </div>
        ) : null}
      </div>
      {several ? (
        <div ref={strip} className="flex shrink-0 justify-start gap-[8px] overflow-x-auto px-[16px] py-[10px]">
          {items.map((it, i) => (
            <button key={itemIdentity(it) + i} type="button" aria-label={`Show ${it.name}`} aria-current={i === at}
              onClick={() => setAt(i)}
              className={`control h-[48px] w-[48px] shrink-0 overflow-hidden rounded-[8px] ${i === at ? "ring-2 ring-white" : "opacity-60"}`}>
              {fileKind(it) === "image" && it.view ? <img src={fileSrc(it.view)} alt="" className="h-full w-full object-cover" />
                : <span className="flex h-full w-full items-center justify-center"><KindIcon kind={fileKind(it)} /></span>}
            </button>
          ))}
        </div>
      ) : null}
      {sharing && isStored(item) ? (
        <SharePopover fileKey={item.source.key ?? ""} name={item.name} link={link} place={sharing} now={now}
          onLink={(next) => setLinks((all) => ({ ...all, [id]: next }))} onClose={() => setSharing(null)} />
      ) : null}
    </div>
  );
}
