// A modal over the page: Escape or a click outside closes it, the focus goes
// into it when it opens and back where it was when it closes.
import { useEffect, useRef, type ReactNode } from "react";

export function Modal({ title, titleId, onClose, closeLabel = "Close", children, width = 440 }: {
  title: ReactNode;
  titleId: string;
  onClose: () => void;
  closeLabel?: string;
  children: ReactNode;
  width?: number;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("[data-autofocus]") ?? box.current;
    first?.focus();
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close.current();
    };
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      // The opener may be busy (disabled) for a moment after the dialog settles.
      setTimeout(() => { if (before && before.isConnected) before.focus(); }, 0);
    };
  }, []);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <button type="button" aria-label={closeLabel} tabIndex={-1} className="absolute inset-0 bg-black/50 border-0 p-0 cursor-default"
        onClick={() => close.current()} />
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}
        style={{ maxWidth: width }}
        className="relative w-[calc(100%-48px)] rounded-[28px] p-[24px] flex flex-col gap-[12px] tone-float shadow-float outline-none">
        <h2 id={titleId} className="m-0 text-title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
