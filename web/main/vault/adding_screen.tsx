// Adding this device by a code that the phone answers: the code as a QR
// code, waiting for the phone, saving the vault key under this device's
// own way, and the screens of a spent code, a device that can't hold one
// and the end.
import { useEffect, useReducer, useRef, useState } from "react";
import QRCode from "qrcode";
import { Button, ErrorLine, Spinner, VaultPageFrame } from "../../kit";
import { service } from "../../bridge/service";
import { AddingByCode, kCodeReadEvery } from "./adding";
import { placePhrase } from "./holder";
import { CantHold } from "./parts";
import { failureText } from "./texts";
import type { VaultHook } from "./use_vault";
import { readVaultPage } from "./page";

function QrCode({ text }: { text: string }) {
  const [svg, setSvg] = useState("");
  useEffect(() => {
    let live = true;
    QRCode.toString(text, { type: "svg", margin: 0, errorCorrectionLevel: "M" }).then((s) => { if (live) setSvg(s); }, () => {});
    return () => { live = false; };
  }, [text]);
  return (
    <div role="img" aria-label="Code to scan with your phone" data-code={text}
      className="mx-auto flex items-center justify-center rounded-[16px] bg-white p-[16px]" style={{ width: 220, height: 220 }}>
      <div className="h-full w-full [&>svg]:h-full [&>svg]:w-full" dangerouslySetInnerHTML={{ __html: svg }} />
    </div>
  );
}

export function AddingScreen({ vault, onLeave, now = () => Date.now() }: { vault: VaultHook; onLeave: () => void; now?: () => number }) {
  const utils = service.useUtils();
  const addWay = service.vorn.apps.vaultAddWay.useMutation();
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const flow = useRef<AddingByCode | null>(null);
  if (!flow.current && vault.page) {
    flow.current = new AddingByCode({
      holder: vault.holder, vault: vault.page.vault, now, changed,
      read: () => utils.vorn.apps.vault.fetch(undefined, { staleTime: 0 }).then(readVaultPage),
      addWay: (way) => addWay.mutateAsync(way),
    });
  }
  useEffect(() => () => flow.current?.drop(), []);
  const adding = flow.current;
  useEffect(() => {
    if (!adding) return undefined;
    const timer = setInterval(() => void adding.tick(), kCodeReadEvery);
    return () => clearInterval(timer);
  }, [adding]);
  if (!adding) return null;
  const here = vault.holder.here;
  const leave = () => {
    adding.drop();
    onLeave();
  };
  switch (adding.step) {
    case "code":
      return (
        <VaultPageFrame title="Scan this with your phone" line="In Vorn on your phone, open Vault and scan this code. It works for 15 minutes." back={leave}
          foot={<Button size="lg" tone="secondary" label="Cancel" onClick={leave} />}>
          <QrCode text={adding.code} />
          <div role="status" aria-live="polite" className="row justify-center tone-text-quiet"><Spinner size={18} /><span className="text-label">Waiting for your phone</span></div>
        </VaultPageFrame>
      );
    case "save": {
      const second = adding.again !== undefined;
      return (
        <VaultPageFrame hero title="Your phone sent your vault" back={leave}
          line={second ? "One more step. Use your passkey to finish." : here === "Mac"
            ? "Use Touch ID so this Mac can open it. Touch ID is how you approve here."
            : "Make a passkey so this browser can open it. Your passkey is how you approve here."}
          foot={<>
            <Button size="lg" label={second ? "Use passkey" : vault.holder.make} busy={adding.busy}
              onClick={() => { if (vault.page) void adding.save(vault.page).then(() => { if (adding.step === "done") vault.changed(); }); }} />
            <ErrorLine text={adding.failed ? failureText(adding.failed, `Couldn't add this ${here}. Try again.`) : null} />
            <p className="m-0 caption tone-text-quiet text-center">Encrypted {placePhrase(vault.holder)} before it's saved.</p>
          </>} />
      );
    }
    case "gone":
      return (
        <VaultPageFrame hero title="That code ran out" line="A code works for 15 minutes. Start again for a new one." back={leave}
          foot={<Button size="lg" label="Start again" onClick={() => adding.fresh()} />} />
      );
    case "unable":
      return <CantHold holder={vault.holder} back={leave} />;
    case "done":
      return (
        <VaultPageFrame hero title={`This ${here} opens your vault`} line={`Vorn asks before it uses anything. Approve here ${vault.holder.approve}.`}
          foot={<Button size="lg" label="Done" onClick={leave} />} />
      );
  }
}
