// Stands in for the reply renderer until it is built: a reply's text as
// plain paragraphs, split at blank lines, never read as markup.
export function ReplyStandIn({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const paragraphs = text.split(/\n{2,}/).map((p) => p.trim()).filter((p) => p !== "");
  return (
    <div data-stand-in="reply" data-streaming={streaming ? "" : undefined} className="flex flex-col gap-[8px] text-body">
      {paragraphs.map((p, i) => <p key={i} className="m-0 whitespace-pre-wrap">{p}</p>)}
    </div>
  );
}
