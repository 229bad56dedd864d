// Keeps the focus inside an open dialog and gives it back to where it was
// when the dialog closes.
import { useEffect, type RefObject } from "react";

const kFocusable = "button:not([disabled]), [href], input:not([disabled]), select, textarea, iframe, [tabindex]:not([tabindex='-1'])";

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    if (!active) return undefined;
    const before = document.activeElement as HTMLElement | null;
    const box = ref.current;
    const inside = () => (box ? [...box.querySelectorAll<HTMLElement>(kFocusable)].filter((e) => e.getClientRects().length > 0) : []);
    const first = box?.querySelector<HTMLElement>("[data-autofocus]") ?? inside()[0];
    first?.focus();
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || !box || event.defaultPrevented) return;
      const all = inside();
      if (all.length === 0) return;
      const at = all.indexOf(document.activeElement as HTMLElement);
      if (event.shiftKey && (at <= 0)) {
        event.preventDefault();
        all.at(-1)!.focus();
      } else if (!event.shiftKey && (at < 0 || at === all.length - 1)) {
        event.preventDefault();
        all[0]!.focus();
      }
    };
    box?.addEventListener("keydown", key);
    return () => {
      box?.removeEventListener("keydown", key);
      if (before && before.isConnected) before.focus();
    };
  }, [ref, active]);
}
