// The frames the main window's screens are built in.
import type { ReactNode } from "react";
import { ChevronLeft, Lock } from "lucide-react";
import { IconButton } from "./controls";
import { PullScroller } from "./pull";

export function Section({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-[10px]">
      <div className="flex flex-col gap-[2px]">
        <h2 className="m-0 font-medium text-label">{title}</h2>
        {hint ? <p className="m-0 caption tone-text-quiet">{hint}</p> : null}
      </div>
      {children}
    </section>
  );
}

function Back({ onBack }: { onBack: () => void }) {
  return (
    <IconButton label="Back" tone="float" onClick={onBack}>
      <ChevronLeft size={20} aria-hidden="true" />
    </IconButton>
  );
}

export interface FrameProps {
  title: ReactNode;
  line?: ReactNode;
  back?: () => void;
  right?: ReactNode;
  foot?: ReactNode;
  refetch?: (() => Promise<unknown>)[];
  children?: ReactNode;
}

export function AppPageFrame({ title, line, back, right, foot, refetch = [], children }: FrameProps) {
  return (
    <div className="relative flex h-full flex-col">
      <PullScroller refetch={refetch}>
        <div className="rise mx-auto flex w-full max-w-[720px] flex-col gap-[26px] px-[32px] pt-[72px] pb-[40px]">
          <div className="flex items-center gap-[12px]">
            {back ? <div className="-ml-[4px]"><Back onBack={back} /></div> : null}
            <div className="flex min-w-0 flex-1 flex-col">
              <h1 className="m-0 font-semibold text-title">{title}</h1>
              {line ? <p className="m-0 text-label tone-text-quiet">{line}</p> : null}
            </div>
            {right}
          </div>
          {children}
        </div>
      </PullScroller>
      {foot ? (
        <div className="sticky bottom-0 bg-background">
          <div aria-hidden="true" className="pointer-events-none absolute -top-[20px] h-[20px] w-full"
            style={{ background: "linear-gradient(to top, rgb(var(--background)), rgb(var(--background) / 0))" }} />
          {foot}
        </div>
      ) : null}
    </div>
  );
}

export function VaultPageFrame({ title, line, hero = false, icon, back, right, foot, refetch = [], children }:
  FrameProps & { hero?: boolean; icon?: ReactNode }) {
  return (
    <PullScroller refetch={refetch}>
      <div className="mx-auto flex min-h-full w-full max-w-[560px] flex-col gap-[22px] px-[16px] sm:px-[32px] pt-[72px] pb-[40px]">
        {back || right ? (
          <div className="flex items-center justify-between">
            {back ? <Back onBack={back} /> : <span />}
            {right}
          </div>
        ) : null}
        {hero ? (
          <span className="tile hero tone-text-quiet">
            {icon ?? <Lock size={32} strokeWidth={1.75} aria-hidden="true" />}
          </span>
        ) : null}
        <div className="flex flex-col">
          <h1 className="m-0 font-semibold text-page">{title}</h1>
          {line ? <p className="m-0 text-label tone-text-quiet">{line}</p> : null}
        </div>
        {children}
        {foot ? <div className="mt-auto flex flex-col gap-[10px] pt-[16px]">{foot}</div> : null}
      </div>
    </PullScroller>
  );
}
