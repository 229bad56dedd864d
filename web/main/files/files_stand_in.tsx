// Stands in for the file list and viewer until they are built: a chip per
// file with its name; no viewer opens.
export function FileChipsStandIn({ files }: { files: unknown[] }) {
  const names = files.map((f, i) => {
    const name = f !== null && typeof f === "object" ? (f as { name?: unknown }).name : undefined;
    return typeof name === "string" && name !== "" ? name : `File ${i + 1}`;
  });
  return (
    <div data-stand-in="files" className="flex flex-wrap justify-end gap-[6px]">
      {names.map((name, i) => <span key={i} className="chip tone-quiet text-meta">{name}</span>)}
    </div>
  );
}
