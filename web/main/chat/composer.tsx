// The composer: the line above it, the attachment tray, "More", a text area
// that grows to 160 pixels, and Send or Stop Vorn.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { ArrowUp, File as FileIcon, Film, Plus, Square, X } from "lucide-react";
import { Spinner } from "../../kit";
import type { Attach, AttachmentRecord } from "../attach/attach";

export const kComposerMostPx = 160;

/** "{n} bytes" under 1,000; "{n} KB" rounded up under 1,000,000; else "{x.x} MB". */
export function traySize(bytes: number): string {
  if (bytes < 1000) return `${bytes} bytes`;
  if (bytes < 1_000_000) return `${Math.ceil(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

function TrayEntry({ record, attach }: { record: AttachmentRecord; attach: Attach }) {
  const picture = record.uri && record.mediaType.startsWith("image/");
  return (
    <li className="relative flex-none" data-state={record.state} style={{ opacity: record.state === "uploading" ? 0.6 : 1 }}>
      {picture ? (
        <img src={record.uri} alt={record.name} className="h-[72px] w-[72px] rounded-[12px] object-cover" />
      ) : (
        <div className="flex h-[72px] w-[140px] flex-col justify-between rounded-[12px] bg-raised p-[8px]">
          {record.mediaType.startsWith("video/") ? <Film size={16} aria-hidden="true" /> : <FileIcon size={16} aria-hidden="true" />}
          <span className="truncate text-meta">{record.name}</span>
          <span className="text-meta tone-text-quiet">{traySize(record.bytes)}</span>
        </div>
      )}
      {record.state === "uploading" ? (
        <span role="status" aria-label={`Adding ${record.name}`} className="absolute inset-0 flex items-center justify-center">
          <Spinner size={16} />
        </span>
      ) : null}
      {record.state === "failed" ? (
        <button type="button" aria-label={`Try ${record.name} again`} title={record.error}
          onClick={() => attach.retry(record.id)}
          className="control absolute inset-0 flex items-center justify-center rounded-[12px] bg-background/80 text-meta">Try again</button>
      ) : null}
      <button type="button" aria-label={`Remove ${record.name}`} onClick={() => attach.remove(record.id)}
        className="control icon-button control-tone absolute -right-[6px] -top-[6px]" style={{ width: 22, height: 22 }}>
        <X size={12} aria-hidden="true" />
      </button>
    </li>
  );
}

export function Composer({ draft, setDraft, attach, sendable, onSend, working, stopping, onStop, placeholder, above, input }: {
  draft: string;
  setDraft: (text: string) => void;
  attach: Attach;
  sendable: boolean;
  onSend: () => void;
  working: boolean;
  stopping: boolean;
  onStop: () => void;
  placeholder: string;
  above?: ReactNode;
  input: RefObject<HTMLTextAreaElement | null>;
}) {
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const area = input.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(kComposerMostPx, area.scrollHeight)}px`;
  }, [draft, input]);
  useEffect(() => {
    if (!menu) return undefined;
    const away = (event: PointerEvent) => { if (!menuRef.current?.contains(event.target as Node)) setMenu(false); };
    const key = (event: KeyboardEvent) => { if (event.key === "Escape") setMenu(false); };
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", key);
    return () => { window.removeEventListener("pointerdown", away, true); window.removeEventListener("keydown", key); };
  }, [menu]);
  const showStop = !sendable && working && draft === "";
  return (
    <div className="flex flex-col gap-[8px] rounded-[24px] bg-card p-[10px] shadow-float">
      {above}
      {attach.pending.length > 0 ? (
        <ul aria-label="Attachments" className="m-0 flex list-none gap-[10px] overflow-x-auto p-[6px]">
          {attach.pending.map((r) => <TrayEntry key={r.id} record={r} attach={attach} />)}
        </ul>
      ) : null}
      <div className="flex items-end gap-[8px]">
        <div ref={menuRef} className="relative">
          <button type="button" aria-label="More" aria-expanded={menu} onClick={() => setMenu(!menu)}
            className="control icon-button control-tone" style={{ width: 36, height: 36 }}>
            <Plus size={18} aria-hidden="true" />
          </button>
          {menu ? (
            <div role="menu" className="absolute bottom-[44px] left-0 flex min-w-[140px] flex-col rounded-[14px] bg-popover p-[6px] shadow-float">
              <button type="button" role="menuitem" className="control rounded-[8px] px-[10px] py-[6px] text-left text-label hover:bg-raised"
                onClick={() => { setMenu(false); attach.attachPhotos(); }}>Photos</button>
              <button type="button" role="menuitem" className="control rounded-[8px] px-[10px] py-[6px] text-left text-label hover:bg-raised"
                onClick={() => { setMenu(false); attach.attachFiles(); }}>Files</button>
            </div>
          ) : null}
        </div>
        <textarea ref={input} rows={1} value={draft} placeholder={placeholder} aria-label={placeholder}
          onFocus={() => setMenu(false)}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter" || event.shiftKey) return;
            // An input method's Enter picks its candidate; it never sends.
            if (event.nativeEvent.isComposing || event.keyCode === 229) return;
            event.preventDefault();
            if (sendable) onSend();
          }}
          className="min-h-[36px] flex-1 resize-none bg-transparent py-[8px] text-body outline-none"
          style={{ maxHeight: kComposerMostPx }} />
        {showStop ? (
          <button type="button" aria-label="Stop Vorn" aria-busy={stopping} disabled={stopping} onClick={onStop}
            className="control icon-button control-tone" style={{ width: 36, height: 36 }}>
            {stopping ? <Spinner size={14} /> : <Square size={14} aria-hidden="true" />}
          </button>
        ) : (
          <button type="button" aria-label="Send" disabled={!sendable} onClick={onSend}
            className="control icon-button tone-primary" style={{ width: 36, height: 36 }}>
            <ArrowUp size={18} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
