// The sheet: the asks one at a time over the conversation, in the order first
// seen. An ask settled elsewhere while shown stays 1.5 seconds with its
// settlement line, then the next takes its place; the sheet closes after the
// last. It traps the focus and gives it back when it closes.
import { useEffect, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, X } from "lucide-react";
import { motion } from "motion/react";
import { IconButton } from "../../kit";
import type { Answer } from "./answers";
import { SheetCard } from "./ask_card";
import type { Heard } from "./heard_asks";
import { askTitle, type AskRecord } from "./records";
import { answeredHere, openSheet, stepSheet, viewSheet, type SheetState } from "./sheet_order";

export function AskSheet({ asks, left, at, onAnswer, onClose, now = () => Date.now() }: { asks: AskRecord[];
  left: ReadonlyMap<string, Heard>; at: string | null; onAnswer: (record: AskRecord, a: Answer) => void; onClose: () => void;
  now?: () => number }) {
  const [state, setState] = useState<SheetState>(() => openSheet(at));
  const [tick, setTick] = useState(0);
  const [kept, setKept] = useState<Map<string, AskRecord>>(new Map());
  // The side the shown ask came from: Previous brings one in from the left.
  const [from, setFrom] = useState<1 | -1>(1);
  const box = useRef<HTMLDivElement>(null);
  const pile = asks.map((a) => a.id);
  const view = viewSheet(state, pile, now());
  void tick;

  // Records stay known after they leave the pile, so a leaving ask can still be shown.
  useEffect(() => {
    setKept((was) => {
      const next = new Map(was);
      for (const a of asks) next.set(a.id, a);
      return next;
    });
  }, [asks]);
  useEffect(() => {
    if (JSON.stringify(view.state) !== JSON.stringify(state)) setState(view.state);
  });
  useEffect(() => {
    if (view.wakeAt === null) return undefined;
    const timer = setTimeout(() => setTick((t) => t + 1), Math.max(0, view.wakeAt - now()));
    return () => clearTimeout(timer);
  }, [view.wakeAt, now]);
  useEffect(() => { if (view.current === null) onClose(); }, [view.current, onClose]);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("button, input, textarea, [tabindex]")?.focus();
    return () => opener?.focus?.();
  }, []);

  const record = view.current ? asks.find((a) => a.id === view.current) ?? kept.get(view.current) : undefined;
  if (!record) return null;
  const open = pile.filter((id) => !view.state.done.includes(id)).length;
  const answer = (a: Answer) => {
    setState((s) => answeredHere(s, record.id));
    onAnswer(record, a);
  };
  const trap = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== "Tab") return;
    const items = [...(box.current?.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), textarea, select, [tabindex='0']") ?? [])];
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items.at(-1)!;
    if (event.shiftKey && document.activeElement === first) { event.preventDefault(); last.focus(); }
    else if (!event.shiftKey && document.activeElement === last) { event.preventDefault(); first.focus(); }
  };
  const settled = view.leaving ? left.get(record.id) ?? { id: record.id, status: "gone" } : left.get(record.id) ?? null;
  return (
    <div className="fixed inset-0 z-40 flex items-end justify-center sm:items-center">
      <div data-testid="sheet-backdrop" className="absolute inset-0 bg-black/55" onClick={onClose} />
      <div className="relative w-full max-w-[560px]">
      {/* With several asks, a second edge shows under the sheet. */}
      {open >= 2 ? <div data-testid="sheet-edge" aria-hidden="true"
        className="absolute inset-x-[18px] -bottom-[8px] top-[8px] rounded-[28px] tone-float opacity-60 shadow-float" /> : null}
      <div ref={box} role="dialog" aria-modal="true" aria-label={askTitle(record)} onKeyDown={trap}
        className="relative flex max-h-[90vh] w-full flex-col gap-[12px] overflow-auto rounded-[28px] p-[20px] tone-float shadow-float">
        <div className="flex items-center gap-[8px]">
          <span className="flex-1 caption font-medium">{open <= 1 ? "Needs you" : `${open} need you`}</span>
          {view.place ? (
            <>
              <IconButton label="Previous" onClick={() => { setFrom(-1); setState((s) => stepSheet(s, pile, -1)); }}><ChevronLeft size={18} aria-hidden="true" /></IconButton>
              <span className="caption tone-text-quiet">{view.place}</span>
              <IconButton label="Next" onClick={() => { setFrom(1); setState((s) => stepSheet(s, pile, 1)); }}><ChevronRight size={18} aria-hidden="true" /></IconButton>
            </>
          ) : null}
          <IconButton label="Close" title="Close: what's left keeps waiting" onClick={onClose}><X size={18} aria-hidden="true" /></IconButton>
        </div>
        <motion.div key={record.id} initial={{ x: 24 * from, opacity: 0 }} animate={{ x: 0, opacity: 1 }} transition={{ duration: 0.2 }}>
          <SheetCard record={record} left={settled} onAnswer={answer} />
        </motion.div>
      </div>
      </div>
    </div>
  );
}
