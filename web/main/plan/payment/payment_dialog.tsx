// The payment dialog: the card form runs in the payment frame page, a
// sandboxed frame without its own origin, and reports back by window
// messages. Only messages from that frame's window count, and only its first
// report (paid or cancelled) settles the payment.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { currentScheme, kSchemes, kTokenNames } from "../../../kit";
import { Modal } from "../modal";
import { readReport, type StartMessage } from "./messages";
import type { PaymentReport } from "../purchase";

/** The frame page, at the root of the pages' origin whichever page opens the dialog. */
export const kPayPage = "/pay.html";
export const kPaySandbox = "allow-scripts allow-forms allow-popups";

interface Open {
  key: string;
  secret: string;
  title: string;
  settle: (report: PaymentReport) => void;
}

/** The colour tokens the frame styles the form from, in the page's scheme. */
function frameTokens(scheme: "light" | "dark"): Record<string, string> {
  const colours = kSchemes[scheme];
  return Object.fromEntries(kTokenNames.map((name) => [`--${name}`, colours[name]]));
}

export function PaymentDialog({ open, page = kPayPage }: { open: Open; page?: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [state, setState] = useState<"loading" | "ready" | "failed">("loading");
  const send = useCallback(() => {
    const scheme = currentScheme();
    const message: StartMessage = { kind: "start", key: open.key, secret: open.secret, tokens: frameTokens(scheme), scheme };
    // The frame has no origin of its own, so no target origin can name it; the message goes to that window alone.
    frame.current?.contentWindow?.postMessage(message, "*");
  }, [open]);
  useEffect(() => {
    const listen = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const report = readReport(event.data);
      if (!report) return;
      if (report.kind === "paid") open.settle("bought");
      else if (report.kind === "cancelled") open.settle("cancelled");
      else if (report.kind === "ready") setState("ready");
      else if (report.kind === "failed") setState("failed");
    };
    window.addEventListener("message", listen);
    return () => window.removeEventListener("message", listen);
  }, [open]);
  return (
    <Modal title={open.title} titleId="pay-title" onClose={() => open.settle("cancelled")} closeLabel="Not now" width={460}>
      <iframe ref={frame} src={page} sandbox={kPaySandbox} title="Card details" data-state={state}
        onLoad={send} className="w-full h-[300px] border-0 rounded-[16px] bg-transparent" />
    </Modal>
  );
}

/** The payment dialog's host: `pay` opens it and settles with its first report; closing it reports cancelled. */
export function usePaymentDialog(page = kPayPage): { dialog: ReactElement | null; pay: (key: string, secret: string, title?: string) => Promise<PaymentReport> } {
  const [open, setOpen] = useState<Open | null>(null);
  const current = useRef<Open | null>(null);
  useEffect(() => () => current.current?.settle("cancelled"), []);
  const pay = useCallback((key: string, secret: string, title = "Pay for your plan") => new Promise<PaymentReport>((resolve) => {
    current.current?.settle("cancelled");
    let done = false;
    const next: Open = {
      key, secret, title,
      settle: (report) => {
        if (done) return;
        done = true;
        if (current.current === next) {
          current.current = null;
          setOpen(null);
        }
        resolve(report);
      },
    };
    current.current = next;
    setOpen(next);
  }), []);
  return { dialog: open ? <PaymentDialog key={open.secret} open={open} page={page} /> : null, pay };
}
