// A resizable edge: a vertical separator that follows the pointer, moves by
// arrow keys and goes back to its initial width on a double click. The width
// is stored when a drag ends, a key moves it or a double click restores it.
import { useCallback, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { readStored, writeStored } from "../../kit";
import { clampWidth, storedWidth, type WidthRule } from "./tasks";

/** The width of a rule as stored, and its setter (which stores when asked to). */
export function useStoredWidth(rule: WidthRule): [number, (width: number, store: boolean) => void] {
  const [width, setWidth] = useState(() => storedWidth(rule, readStored(rule.key)));
  const set = useCallback((next: number, store: boolean) => {
    const value = clampWidth(rule, next);
    setWidth(value);
    if (store) writeStored(rule.key, String(value));
  }, [rule]);
  return [width, set];
}

export function ResizableEdge({ rule, width, onWidth, label, side }: {
  rule: WidthRule;
  width: number;
  onWidth: (width: number, store: boolean) => void;
  label: string;
  /** Which side of its area the edge sits on: the right edge of the sidebar, the left edge of the side panel. */
  side: "right" | "left";
}) {
  const drag = useRef<{ x: number; width: number; pointer: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const follow = (event: PointerEvent<HTMLDivElement>, store: boolean) => {
    const held = drag.current;
    if (!held || held.pointer !== event.pointerId) return;
    const moved = event.clientX - held.x;
    onWidth(held.width + (side === "right" ? moved : -moved), store);
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || drag.current.pointer !== event.pointerId) return;
    follow(event, true);
    drag.current = null;
    setDragging(false);
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    event.preventDefault();
    const step = event.shiftKey ? 48 : 16;
    onWidth(width + (event.key === "ArrowRight" ? step : -step), true);
  };
  return (
    <div role="separator" aria-orientation="vertical" aria-label={label} tabIndex={0}
      aria-valuenow={width} aria-valuemin={rule.least} aria-valuemax={rule.most}
      data-dragging={dragging ? "" : undefined}
      className="group absolute inset-y-0 z-10 w-[8px] cursor-col-resize touch-none outline-none"
      style={side === "right" ? { right: -4 } : { left: -4 }}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width, pointer: event.pointerId };
        setDragging(true);
      }}
      onPointerMove={(event) => follow(event, false)}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => onWidth(rule.initial, true)}
      onKeyDown={key}>
      <span aria-hidden="true" className="absolute inset-y-0 left-[3.5px] w-px bg-transparent group-hover:bg-foreground/20 group-focus-visible:bg-ring/60 group-data-dragging:bg-foreground/30" />
    </div>
  );
}
