// The pull-to-refresh scroller: touch only, at the top, when there is
// something to refetch and no refresh is running.
import { useRef, useState, type ReactNode } from "react";
import { Spinner } from "./controls";

export const kPullFactor = 0.55;
export const kPullMost = 120;
export const kPullTrigger = 64;
export const kPullHold = 48;
const kEase = "220ms cubic-bezier(0.2, 0.8, 0.2, 1)";

/** How far the content moves for a pull of `distance` pixels. */
export function pullOffset(distance: number): number {
  return Math.min(Math.max(distance, 0) * kPullFactor, kPullMost);
}

export function PullScroller({ refetch, spinnerTop = 56, children, className }: {
  refetch: (() => Promise<unknown>)[];
  spinnerTop?: number;
  children: ReactNode;
  className?: string;
}) {
  const area = useRef<HTMLDivElement>(null);
  const start = useRef<number | null>(null);
  const [pull, setPull] = useState(0);
  const [down, setDown] = useState(false);
  const [refreshing, setRefreshing] = useState(false);

  const begin = (y: number) => {
    if (refetch.length === 0 || refreshing || (area.current?.scrollTop ?? 0) > 0) return;
    start.current = y;
    setDown(true);
  };
  const move = (y: number) => {
    if (start.current === null) return;
    setPull(Math.max(0, y - start.current));
  };
  const end = () => {
    if (start.current === null) return;
    start.current = null;
    setDown(false);
    if (pullOffset(pull) >= kPullTrigger) {
      setRefreshing(true);
      void Promise.allSettled(refetch.map((f) => f())).then(() => {
        setRefreshing(false);
        setPull(0);
      });
    } else {
      setPull(0);
    }
  };

  // The moved distance decides: released at 64 pixels or more, it refreshes.
  const offset = refreshing ? kPullHold : pullOffset(pull);
  const progress = Math.min(offset / kPullTrigger, 1);
  const transition = down ? "none" : `transform ${kEase}, opacity ${kEase}`;
  return (
    <div ref={area} className={`scroll relative h-full w-full overscroll-y-contain ${className ?? ""}`}
      onTouchStart={(e) => begin(e.touches[0]?.clientY ?? 0)}
      onTouchMove={(e) => move(e.touches[0]?.clientY ?? 0)}
      onTouchEnd={end} onTouchCancel={end}>
      <div aria-hidden={!refreshing} className="pointer-events-none absolute left-0 right-0 flex justify-center"
        style={{ top: spinnerTop - kPullHold, opacity: refreshing ? 1 : progress,
          transform: `scale(${refreshing ? 1 : 0.7 + 0.3 * progress})`, transition }}>
        {refreshing
          ? <span role="progressbar" aria-label="Refreshing"><Spinner size={18} /></span>
          : <span className={pull > 0 ? "" : "hidden"}><Spinner size={18} /></span>}
      </div>
      <div data-pull-content="" style={{ transform: `translateY(${offset}px)`, transition }}>{children}</div>
    </div>
  );
}
