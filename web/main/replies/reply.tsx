// A reply as the person reads it: its markdown split into blocks and the
// outputs found in it, revealed frame by frame while it streams.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { markdownBlocks, replyPieces, sameData, type Block, type Inline } from "./markdown";
import { kNoReveal, revealFrame, type Reveal } from "./reveal";
import { OutputView } from "./outputs/outputs";

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The reveal point of a text: all of it at once unless it streams (or is still catching up). */
export function useReveal(text: string, streaming: boolean): { shown: number; fresh: number } {
  const [reveal, setReveal] = useState<Reveal>(() => (streaming ? kNoReveal : { ...kNoReveal, text, shown: text.length, target: text.length }));
  const [fresh, setFresh] = useState(0);
  const current = useRef(reveal);
  const wanted = useRef({ text, streaming });
  wanted.current = { text, streaming };
  useEffect(() => {
    const reduced = prefersReducedMotion();
    let frame = 0;
    let last: number | null = null;
    const step = (time: number) => {
      const { text: now, streaming: still } = wanted.current;
      const next = revealFrame(current.current, now, { frameMs: last === null ? null : time - last, running: still, streaming: still, reduced });
      last = time;
      if (next.shown !== current.current.shown || next.text !== current.current.text) {
        setFresh(Math.max(next.shown - Math.min(current.current.shown, next.shown), 0));
        current.current = next;
        setReveal(next);
      } else {
        current.current = next;
      }
      if (next.shown < now.length) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [text, streaming]);
  return { shown: Math.min(reveal.shown, text.length), fresh };
}

/** Newly revealed words fade in (with reduced motion they just show). */
function Fresh({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (!prefersReducedMotion()) ref.current?.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: 220, easing: "ease-out" });
  }, []);
  return <span ref={ref} data-fresh="">{children}</span>;
}

export function InlineView({ parts, fresh = 0, freshKey = 0 }: { parts: Inline[]; fresh?: number; freshKey?: number }) {
  return (
    <>
      {parts.map((part, i) => {
        const last = i === parts.length - 1;
        switch (part.kind) {
          case "text": {
            if (!last || fresh <= 0) return <span key={i}>{part.text}</span>;
            const cut = Math.max(part.text.length - fresh, 0);
            return <span key={i}>{part.text.slice(0, cut)}<Fresh key={freshKey}>{part.text.slice(cut)}</Fresh></span>;
          }
          case "strong": return <strong key={i} className="font-semibold"><InlineView parts={part.children} fresh={last ? fresh : 0} freshKey={freshKey} /></strong>;
          case "em": return <em key={i}><InlineView parts={part.children} fresh={last ? fresh : 0} freshKey={freshKey} /></em>;
          case "link": return (
            <a key={i} href={part.href} target="_blank" rel="noopener noreferrer" className="underline underline-offset-2">
              <InlineView parts={part.children} fresh={last ? fresh : 0} freshKey={freshKey} />
            </a>
          );
        }
      })}
    </>
  );
}

type BlockProps = { block: Block; fresh: number; freshKey: number };

// The key of the fading words matters only to the block that has some.
const sameBlock = (a: BlockProps, b: BlockProps) => a.fresh === b.fresh && (a.fresh === 0 || a.freshKey === b.freshKey)
  && sameData(a.block, b.block);

const BlockView = memo(function BlockView({ block, fresh, freshKey }: BlockProps) {
  switch (block.kind) {
    case "heading": return <p className="m-0 font-semibold"><InlineView parts={block.inline} fresh={fresh} freshKey={freshKey} /></p>;
    case "item": return (
      <div className="flex gap-[8px]">
        <span aria-hidden="true" className="flex-none tone-text-quiet">{block.marker}</span>
        <span className="min-w-0 flex-1 whitespace-pre-line"><InlineView parts={block.inline} fresh={fresh} freshKey={freshKey} /></span>
      </div>
    );
    case "paragraph": return <p className="m-0 whitespace-pre-line break-words"><InlineView parts={block.inline} fresh={fresh} freshKey={freshKey} /></p>;
  }
}, sameBlock);

export function Blocks({ blocks, fresh = 0, freshKey = 0, small = false }: { blocks: Block[]; fresh?: number; freshKey?: number; small?: boolean }) {
  return (
    <div className={`flex flex-col ${small ? "gap-[4px] text-label tone-text-quiet" : "gap-[8px] text-body"}`}>
      {blocks.map((block, i) => <BlockView key={i} block={block} fresh={i === blocks.length - 1 ? fresh : 0} freshKey={freshKey} />)}
    </div>
  );
}

const OutputPiece = memo(OutputView, (a, b) => a.vorn === b.vorn && sameData(a.output, b.output));

/** Markdown without outputs picked out (a card's content, a closing text). */
export function Markdown({ text, small = false }: { text: string; small?: boolean }) {
  const blocks = useMemo(() => markdownBlocks(text), [text]);
  return <Blocks blocks={blocks} small={small} />;
}

export function Reply({ text, streaming = false, vorn }: { text: string; streaming?: boolean; vorn?: string }) {
  const { shown, fresh } = useReveal(text, streaming);
  const visible = text.slice(0, shown);
  const pieces = useMemo(() => replyPieces(visible), [visible]);
  return (
    <div data-reply="" data-streaming={streaming ? "" : undefined} className="flex flex-col gap-[10px]">
      {pieces.map((piece, i) => (piece.kind === "blocks"
        ? <Blocks key={i} blocks={piece.blocks} fresh={i === pieces.length - 1 ? fresh : 0} freshKey={shown} />
        : <OutputPiece key={i} output={piece.output} vorn={vorn} />))}
    </div>
  );
}
