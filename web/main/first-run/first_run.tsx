// The first run: let Vorn use this computer too. It pairs the computer by
// itself; "Continue" and "Not now" both close it.
import { useEffect } from "react";
import { Button, ErrorLine, Figure } from "../../kit";
import { AccessPanel } from "./access_panel";
import { noun } from "./access";
import type { ComputerStatus } from "./computer_status";

export function FirstRun({ computer, onClose }: { computer: ComputerStatus; onClose: () => void }) {
  const { status, paired, pairing, pair } = computer;
  useEffect(() => {
    if (status && !paired && !pairing.busy && pairing.error === null) pair();
  }, [status, paired, pairing.busy, pairing.error, pair]);
  return (
    <div className="fixed inset-0 overflow-auto bg-background tone-text-plain">
      <div aria-hidden="true" className="drag-region" style={{ height: 52 }} />
      <div className="flex flex-col gap-[16px] w-full max-w-[440px] mx-auto px-[24px] pb-[32px]">
        <div className="self-end"><Figure size={132} pose="type" /></div>
        <h1 className="m-0 text-title">Let Vorn use this {noun(status)} too</h1>
        <p className="m-0 text-label tone-text-quiet">
          For jobs that need your own apps or files. Vorn asks before it starts here, and Esc stops it any time.
        </p>
        <AccessPanel computer={computer} />
        {pairing.error !== null ? (
          <div className="row">
            <span className="flex-1"><ErrorLine text={pairing.error} /></span>
            <Button size="sm" tone="secondary" label="Try again" onClick={pair} />
          </div>
        ) : null}
        <Button size="lg" className="w-full" label="Continue" busy={pairing.busy} onClick={onClose} />
        <button type="button" className="control bg-transparent border-0 text-label tone-text-quiet self-center" onClick={onClose}>
          Not now
        </button>
      </div>
    </div>
  );
}
