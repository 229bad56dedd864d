// A button that answers only after being held for 700 milliseconds, with the
// pointer or with Space or Enter; let go early and nothing happens.
import { useEffect, useRef, useState } from "react";

export const kHoldMs = 700;

export function HoldButton({ label, danger = false, disabled = false, onHeld }: { label: string; danger?: boolean;
  disabled?: boolean; onHeld: () => void }) {
  const [holding, setHolding] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setHolding(false);
  };
  const start = () => {
    if (disabled || timer.current) return;
    setHolding(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setHolding(false);
      onHeld();
    }, kHoldMs);
  };
  useEffect(() => stop, []);
  return (
    <button type="button" disabled={disabled} data-holding={holding || undefined}
      className={`control button lg tone-${danger ? "danger" : "primary"} relative overflow-hidden w-full`}
      onPointerDown={(e) => { e.currentTarget.setPointerCapture?.(e.pointerId); start(); }}
      onPointerUp={stop} onPointerCancel={stop} onPointerLeave={stop}
      onKeyDown={(e) => { if ((e.key === " " || e.key === "Enter") && !e.repeat) { e.preventDefault(); start(); } }}
      onKeyUp={(e) => { if (e.key === " " || e.key === "Enter") stop(); }}
      onBlur={stop} onClick={(e) => e.preventDefault()}>
      <span aria-hidden="true" className="absolute inset-y-0 left-0 bg-white/25"
        style={{ width: holding ? "100%" : "0%", transition: holding ? `width ${kHoldMs}ms linear` : "none" }} />
      <span className="relative">{holding ? "Keep holding" : `Hold to ${label.toLowerCase()}`}</span>
    </button>
  );
}
