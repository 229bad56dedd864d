// The confirmation dialog: one question at a time, answered true or false.
import { useEffect, useLayoutEffect, useState } from "react";
import { Button, Figure, kBrand, type Pose } from "../kit";

export interface Question {
  title: string;
  body?: string;
  yes: string;
  no?: string;
  destructive?: boolean;
  pose?: Pose;
  colour?: string;
}

interface Open {
  question: Question;
  answer: (yes: boolean) => void;
}

let show: ((open: Open | null) => void) | null = null;
let open: Open | null = null;

/** Shows the dialog; resolves true when confirmed. A second question answers the open one false. */
export function askToConfirm(question: Question): Promise<boolean> {
  return new Promise((resolve) => {
    open?.answer(false);
    const next: Open = {
      question,
      answer: (yes) => {
        if (open === next) {
          open = null;
          show?.(null);
        }
        resolve(yes);
      },
    };
    open = next;
    if (show) show(next);
    else next.answer(false);
  });
}

export function ConfirmHost() {
  const [current, setCurrent] = useState<Open | null>(null);
  useEffect(() => {
    show = setCurrent;
    setCurrent(open);
    return () => { if (show === setCurrent) show = null; };
  }, []);
  // Before the dialog is painted: a key pressed as soon as it shows is
  // its answer, never lost to a listener attached a frame later.
  useLayoutEffect(() => {
    if (!current) return undefined;
    document.querySelector<HTMLButtonElement>("[data-confirm-yes]")?.focus();
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        current.answer(false);
      } else if (event.key === "Enter") {
        event.preventDefault();
        current.answer(true);
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [current]);
  if (!current) return null;
  const { question } = current;
  const destructive = question.destructive ?? true;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="confirm-backdrop" className="absolute inset-0 bg-black/50" onClick={() => current.answer(false)} />
      <div role="alertdialog" aria-modal="true" aria-labelledby="confirm-title"
        className="relative w-[calc(100%-48px)] max-w-[400px] rounded-[32px] p-[28px] flex flex-col items-center gap-[12px] tone-float shadow-float">
        <Figure size={84} pose={question.pose ?? (destructive ? "raise" : "rest")} colour={question.colour ?? kBrand} />
        <h2 id="confirm-title" className="m-0 text-title text-center">{question.title}</h2>
        {question.body ? <p className="m-0 text-label tone-text-quiet text-center">{question.body}</p> : null}
        <div className="flex w-full gap-[10px] pt-[8px]">
          <Button size="lg" tone="secondary" className="flex-1" label={question.no ?? "Cancel"} onClick={() => current.answer(false)} />
          <Button data-confirm-yes="" size="lg" tone={destructive ? "danger" : "primary"} className="flex-1" label={question.yes}
            onClick={() => current.answer(true)} />
        </div>
      </div>
    </div>
  );
}
