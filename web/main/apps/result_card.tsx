// The card a sign-in result shows, in full or compact form.
import { Check, Clock, Link, Minus, TriangleAlert, X } from "lucide-react";
import { Button } from "../../kit";
import type { CardButton, CardMark, ResultCard } from "./model";

const kMarkColour: Record<CardMark, string> = {
  done: "#34a853", link: "#5b8ff0", none: "#8a8a8a", clock: "#f08a3c", warning: "#f08a3c",
};

function MarkIcon({ mark }: { mark: CardMark }) {
  const colour = kMarkColour[mark];
  const Icon = { done: Check, link: Link, none: Minus, clock: Clock, warning: TriangleAlert }[mark];
  return (
    <span aria-hidden="true" data-mark={mark} style={{ width: 36, height: 36, borderRadius: 999, flex: "none",
      display: "inline-flex", alignItems: "center", justifyContent: "center", color: colour, background: `${colour}26` }}>
      <Icon size={18} />
    </span>
  );
}

export function ResultCardView({ card, onAction, busy = false, compact = false }: {
  card: ResultCard;
  onAction: (action: CardButton) => void;
  busy?: boolean;
  compact?: boolean;
}) {
  return (
    <section data-card={card.kind} aria-label={card.title}
      className={`panel flex flex-col gap-[10px] ${compact ? "p-[12px]" : "p-[16px]"}`}>
      <div className="flex items-start gap-[12px]">
        <MarkIcon mark={card.mark} />
        <div className="flex min-w-0 flex-1 flex-col gap-[4px]">
          <h2 className="m-0 font-medium text-label">{card.title}</h2>
          {card.kind === "partly" ? (
            <ul className="m-0 p-0 flex flex-col gap-[4px] list-none">
              {card.allowed.map((title) => (
                <li key={`a${title}`} className="flex items-center gap-[6px] caption">
                  <Check size={14} aria-label="Allowed" /><span>{title}</span>
                </li>
              ))}
              {card.refused.map((title) => (
                <li key={`r${title}`} className="flex items-center gap-[6px] caption">
                  <X size={14} aria-label="Not allowed" /><span>{title}</span>
                  <span className="tone-text-quiet">{card.line}</span>
                </li>
              ))}
            </ul>
          ) : card.kind === "connected" ? (
            <div className="flex flex-col gap-[2px]">
              <p className="m-0 caption tone-text-quiet">{card.listTitle}</p>
              <ul className="m-0 pl-[18px] caption">{card.allowed.map((title) => <li key={title}>{title}</li>)}</ul>
            </div>
          ) : card.line ? <p className="m-0 caption tone-text-quiet">{card.line}</p> : null}
        </div>
      </div>
      {card.buttons.length > 0 ? (
        <div className="flex flex-wrap gap-[8px]">
          {card.buttons.map((button) => button.tone === "link" ? (
            <button key={button.action} type="button" className="control caption underline bg-transparent border-0 p-0 text-brand"
              onClick={() => onAction(button.action)}>{button.label}</button>
          ) : (
            <Button key={button.action} size="sm" label={button.label} busy={busy && button.action !== "dismiss"}
              tone={button.action === "dismiss" || button.tone === "outline" ? "secondary" : "primary"}
              onClick={() => onAction(button.action)} />
          ))}
        </div>
      ) : null}
    </section>
  );
}
