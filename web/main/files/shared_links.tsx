// The shared links screen: the links open now, each with its copy button
// and "Stop", and the ended ones.
import { useState } from "react";
import { Check, Copy, File } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, ErrorLine, Placeholder, PullScroller, UnreachablePanel } from "../../kit";
import type { Route } from "../router";
import { endedText, endText, type SharedLink } from "./describe";
import { useCopy } from "./share";

function OpenLink({ link }: { link: SharedLink }) {
  const utils = service.useUtils();
  const stop = service.vorn.files.stopShare.useMutation();
  const { copied, copy } = useCopy();
  const [error, setError] = useState<string | null>(null);
  const name = link.name ?? "this file";
  return (
    <div className="flex flex-col gap-[2px] py-[8px]">
      <div className="row">
        <span aria-hidden="true" className="tone-text-quiet flex w-[20px]"><File size={16} /></span>
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-label">{name}</span>
          <span className="text-meta tone-text-quiet">{endText(link.until, new Date())}</span>
        </div>
        <button type="button" className="control button tone-secondary sm" aria-label={`Copy the link to ${name}`}
          title="Copy the link" onClick={() => copy(link.url)}>
          {copied ? <><Check size={14} aria-hidden="true" /><span>Copied</span></> : <Copy size={14} aria-hidden="true" />}
        </button>
        <Button size="sm" tone="secondary" label="Stop" disabled={stop.isPending} onClick={() => {
          setError(null);
          stop.mutateAsync({ id: link.id }).then(() => utils.vorn.files.shares.invalidate(), (failure: unknown) => {
            const message = (failure as { message?: unknown } | null)?.message;
            setError(typeof message === "string" && message !== "" ? message : "That didn't stop the link. Try again.");
          });
        }} />
      </div>
      <div className="pl-[32px]"><ErrorLine text={error} /></div>
    </div>
  );
}

export function SharedLinksScreen({ route }: { route: Route }) {
  void route;
  const shares = service.vorn.files.shares.useQuery();
  const open = Array.isArray(shares.data?.open) ? shares.data.open : [];
  const ended = Array.isArray(shares.data?.ended) ? shares.data.ended : [];
  return (
    <div data-screen="shared-links" className="h-full">
      <PullScroller refetch={[() => shares.refetch()]}>
        <div className="mx-auto flex w-full max-w-[640px] flex-col gap-[22px] px-[32px] pt-[40px] pb-[40px]">
          <div className="flex flex-col gap-[4px]">
            <h1 className="m-0 font-semibold text-title">Shared links</h1>
            <p className="m-0 text-label tone-text-quiet">Anyone with one of these links can open its file. Everything else of yours only you can open.</p>
          </div>
          {shares.isLoading ? (
            <div className="flex flex-col gap-[10px]">{[0, 1, 2].map((i) => <Placeholder key={i} className="h-[40px] w-full" />)}</div>
          ) : shares.isError && !shares.data ? (
            <UnreachablePanel onRetry={() => shares.refetch()} />
          ) : open.length === 0 && ended.length === 0 ? (
            <p className="m-0 text-label tone-text-quiet">You haven't shared a link to a file yet. Open one of your files and choose Share a link.</p>
          ) : (
            <>
              {open.length > 0 ? (
                <section className="flex flex-col gap-[4px]">
                  <h2 className="m-0 caption tone-text-quiet">Open now</h2>
                  <div className="panel px-[16px]">{open.map((l) => <OpenLink key={l.id} link={l} />)}</div>
                </section>
              ) : null}
              {ended.length > 0 ? (
                <section className="flex flex-col gap-[4px]">
                  <h2 className="m-0 caption tone-text-quiet">Ended</h2>
                  <div className="panel px-[16px]" data-ended="">
                    {ended.map((l) => (
                      <div key={l.id} className="row py-[8px]">
                        <span aria-hidden="true" className="tone-text-quiet flex w-[20px]"><File size={16} /></span>
                        <div className="flex min-w-0 flex-1 flex-col">
                          <span className="truncate text-label tone-text-quiet">{l.name ?? "A file"}</span>
                          <span className="text-meta tone-text-quiet">{endedText(l, new Date())}</span>
                        </div>
                      </div>
                    ))}
                  </div>
                </section>
              ) : null}
            </>
          )}
        </div>
      </PullScroller>
    </div>
  );
}
