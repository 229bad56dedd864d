// The stack of ask cards in a conversation screen: the front card answers,
// the others lie tilted behind it. With two or more, dragging the front card
// sideways or the Left and Right keys (not while typing) go through them.
import { useEffect, useState } from "react";
import { AnimatePresence, motion, type PanInfo } from "motion/react";
import { identifierColour, kBrand } from "../../kit";
import type { Answer } from "./answers";
import { CompactCard } from "./ask_card";
import { cardPlace, stackPadding } from "./layout";
import type { AskRecord } from "./records";

export const kDragDistance = 90;
export const kDragSpeed = 500;

const typing = () => {
  const active = document.activeElement as HTMLElement | null;
  if (!active) return false;
  return active.tagName === "INPUT" || active.tagName === "TEXTAREA" || active.tagName === "SELECT" || active.isContentEditable;
};

/** The order of the cards after the front one goes under (1) or the last comes back on top (-1). */
export function turned(order: readonly string[], step: 1 | -1): string[] {
  if (order.length < 2) return [...order];
  return step === 1 ? [...order.slice(1), order[0]!] : [order.at(-1)!, ...order.slice(0, -1)];
}

export function AskStack({ asks, onAnswer, onOpen }: { asks: AskRecord[]; onAnswer: (record: AskRecord, a: Answer) => void;
  onOpen: (id: string) => void }) {
  const [order, setOrder] = useState<string[]>([]);
  const [leaving, setLeaving] = useState<Record<string, "no" | "yes">>({});
  // Keep the order of the cards already here; new ones go to the back.
  const ids = asks.map((a) => a.id);
  const shown = [...order.filter((id) => ids.includes(id)), ...ids.filter((id) => !order.includes(id))];
  const byId = new Map(asks.map((a) => [a.id, a]));
  const many = shown.length > 1;

  useEffect(() => {
    if (!many) return undefined;
    const key = (event: KeyboardEvent) => {
      if (typing() || event.defaultPrevented) return;
      if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        setOrder(turned(shown, event.key === "ArrowRight" ? 1 : -1));
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [many, shown]);

  if (shown.length === 0) return null;
  const answer = (record: AskRecord, a: Answer) => {
    setLeaving((was) => ({ ...was, [record.id]: a.kind === "no" || (a.kind === "computer" && a.action === "decline") ? "no" : "yes" }));
    onAnswer(record, a);
  };
  const dragEnd = (_: unknown, info: PanInfo) => {
    if (Math.abs(info.offset.x) > kDragDistance || Math.abs(info.velocity.x) > kDragSpeed) {
      setOrder(turned(shown, info.offset.x < 0 ? 1 : -1));
    }
  };
  return (
    <section role="region" aria-label="What Vorn needs from you" aria-roledescription={many ? "stack of cards, arrow keys go through them" : undefined}
      className="relative grid" style={{ paddingBottom: stackPadding(shown.length) }}>
      <AnimatePresence initial={false} custom={leaving}>
        {shown.slice(0, 4).map((id, depth) => {
          const record = byId.get(id)!;
          const place = cardPlace(id, depth);
          const colour = record.task ? identifierColour(record.task) : kBrand;
          const front = depth === 0;
          return (
            <motion.div key={id} data-ask-card={id} data-depth={depth} aria-hidden={front ? undefined : true} inert={!front}
              className="col-start-1 row-start-1"
              style={{ zIndex: 10 - depth, visibility: place.hidden ? "hidden" : "visible", transformOrigin: "50% 100%" }}
              initial={{ opacity: 0, y: place.y + 12 }}
              animate={{ x: place.x, y: place.y, rotate: place.rotate, scale: place.scale, opacity: 1 }}
              custom={leaving} exit="leave"
              variants={{ leave: (how: Record<string, "no" | "yes">) => (how[id] === "no"
                ? { x: -72, rotate: -2, opacity: 0, transition: { duration: 0.24 } }
                : { y: -26, scale: 0.97, opacity: 0, transition: { duration: 0.24 } }) }}
              drag={front && many ? "x" : false} dragSnapToOrigin onDragEnd={dragEnd}>
              <CompactCard record={record} colour={colour} place={many ? `${depth + 1} of ${shown.length}` : null}
                onAnswer={(a) => answer(record, a)} onOpen={() => onOpen(id)} />
            </motion.div>
          );
        })}
      </AnimatePresence>
    </section>
  );
}
