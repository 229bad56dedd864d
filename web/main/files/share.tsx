// The "Share a link" popover: makes, changes and stops a time-limited public
// link to a stored file.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Check, ChevronLeft, Copy } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, ErrorLine, IconButton } from "../../kit";
import { kLengths, lengthHint, untilWords, endText, withoutScheme, type LengthId, type SharedLink } from "./describe";
import { useFocusTrap } from "./trap";

export const kCopiedMs = 1_500;

const messageOf = (error: unknown, fallback: string) => {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message.trim() !== "" ? message : fallback;
};

/** Copies `text`; `copied` is true for 1.5 s afterwards. */
export function useCopy(): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return {
    copied,
    copy: (text) => {
      navigator.clipboard.writeText(text).then(() => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), kCopiedMs);
      }, () => {});
    },
  };
}

export function SharePopover({ fileKey, name, link: first, place, onLink, onClose, now = () => new Date() }: {
  fileKey: string;
  name: string;
  link: SharedLink | null;
  /** In the middle of the window, or under a button at these coordinates. */
  place: "middle" | { top: number; right: number };
  onLink: (link: SharedLink | null) => void;
  onClose: () => void;
  now?: () => Date;
}) {
  const utils = service.useUtils();
  const share = service.vorn.files.share.useMutation();
  const stop = service.vorn.files.stopShare.useMutation();
  const [link, setLink] = useState<SharedLink | null>(first);
  const [choosing, setChoosing] = useState(first === null);
  const [length, setLength] = useState<LengthId>("week");
  const [error, setError] = useState<string | null>(null);
  const { copied, copy } = useCopy();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);

  // Esc closes the popover before any other handler sees the key.
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onClose]);

  const make = () => {
    setError(null);
    share.mutateAsync({ key: fileKey, name, length }).then((made) => {
      const next = { ...made, name };
      setLink(next);
      setChoosing(false);
      onLink(next);
      void utils.vorn.files.shares.invalidate();
    }, (failure: unknown) => setError(messageOf(failure, "That link didn't work. Try again.")));
  };
  const stopSharing = () => {
    if (!link) return;
    setError(null);
    stop.mutateAsync({ id: link.id }).then(() => {
      onLink(null);
      void utils.vorn.files.shares.invalidate();
      onClose();
    }, (failure: unknown) => setError(messageOf(failure, "That didn't stop the link. Try again.")));
  };

  const today = now();
  const style: CSSProperties = place === "middle"
    ? { left: "50%", top: "50%", transform: "translate(-50%, -50%)" }
    : { top: place.top, right: place.right };
  return (
    <div className="fixed inset-0 z-[60]" data-share-layer="" onClick={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label="Share a link" style={style}
        className="absolute w-[340px] max-w-[calc(100%-32px)] rounded-[20px] p-[18px] flex flex-col gap-[12px] tone-float shadow-float">
        {choosing || !link ? (
          <>
            <div className="flex items-center gap-[8px]">
              {link ? <IconButton label="Back" tone="float" onClick={() => setChoosing(false)}><ChevronLeft size={18} aria-hidden="true" /></IconButton> : null}
              <h2 className="m-0 text-label font-semibold">{link ? "How long" : "Share a link"}</h2>
            </div>
            <p className="m-0 caption tone-text-quiet">Anyone with the link can open {name}. You can stop it any time.</p>
            <div role="radiogroup" aria-label="How long" className="flex flex-col gap-[4px]">
              {kLengths.map((l) => {
                const hint = lengthHint(l.id, today);
                return (
                  <button key={l.id} type="button" role="radio" aria-checked={length === l.id}
                    className="control row rounded-[12px] px-[10px] py-[8px] text-left" onClick={() => setLength(l.id)}>
                    <span className="flex flex-1 flex-col">
                      <span className="text-label">{l.label}</span>
                      {hint ? <span className="text-meta tone-text-quiet">{hint}</span> : null}
                    </span>
                    {length === l.id ? <Check size={16} aria-hidden="true" /> : null}
                  </button>
                );
              })}
            </div>
            <Button className="w-full" label={link ? "Change how long" : "Make the link"} busy={share.isPending} onClick={make} />
          </>
        ) : (
          <>
            <h2 className="m-0 text-label font-semibold">{name} is shared</h2>
            <p className="m-0 caption tone-text-quiet">Anyone with this link can open it until {untilWords(link.until, today)}</p>
            <div className="flex items-center gap-[8px]">
              <input readOnly aria-label="The link" value={withoutScheme(link.url)} onFocus={(e) => e.currentTarget.select()}
                className="text-input flex-1 min-w-0 select-all" />
              <Button size="sm" tone="secondary" label={copied ? "Copied" : "Copy"}
                icon={copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                onClick={() => copy(link.url)} />
            </div>
            <Button size="sm" tone="secondary" label={endText(link.until, today)} onClick={() => setChoosing(true)} />
            <Button size="sm" tone="danger" label="Stop sharing" busy={stop.isPending} onClick={stopSharing} />
          </>
        )}
        <ErrorLine text={error} />
      </div>
    </div>
  );
}
