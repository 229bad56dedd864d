// The recovery key: opening the vault here with it, and showing a new one
// once.
import { useEffect, useRef, useState } from "react";
import { Copy } from "lucide-react";
import { Button, ErrorLine, Field, TextInput, VaultPageFrame } from "../../kit";
import { service } from "../../bridge/service";
import { askToConfirm } from "../confirm";
import { useNav } from "../router";
import { newWay, newWayId, openWithRecoveryKey, wipe } from "./crypto";
import { placePhrase } from "./holder";
import { CantHold } from "./parts";
import { failureText } from "./texts";
import { useVault } from "./use_vault";

export function RecoverScreen() {
  const { go } = useNav();
  const vault = useVault();
  const addWay = service.vorn.apps.vaultAddWay.useMutation();
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [again, setAgain] = useState<unknown>(undefined);
  const [unable, setUnable] = useState(false);
  const key = useRef<Uint8Array<ArrayBuffer> | null>(null);
  useEffect(() => () => { wipe(key.current); key.current = null; }, []);
  const holder = vault.holder;
  const place = placePhrase(holder);
  if (unable) return <CantHold holder={holder} back={() => go({ name: "vault" })} />;

  const submit = async () => {
    const page = vault.page;
    if (busy || !page) return;
    setBusy(true);
    setFailed(null);
    let secret: Uint8Array<ArrayBuffer> | null = null;
    try {
      if (!key.current) {
        const opened = await openWithRecoveryKey(page, typed);
        if ("problem" in opened) {
          setFailed(opened.problem);
          return;
        }
        key.current = opened.vaultKey;
      }
      const id = newWayId();
      const made = await holder.newSecret({ page, id, again });
      if ("again" in made) {
        setAgain(made.again);
        return;
      }
      if ("problem" in made) {
        if (made.problem === "unable") setUnable(true);
        return;
      }
      secret = made.secret;
      const way = await newWay({ vault: page.vault, vaultKey: key.current, id, kind: holder.kind, label: holder.label(), secret, credential: made.credential });
      try {
        await addWay.mutateAsync(way);
      } catch (error) {
        holder.forgetWay(page.vault, id);
        setFailed(failureText(error, `Couldn't open your vault ${place}. Try again.`));
        return;
      }
      holder.keepWay(page.vault, id);
      setTyped("");
      wipe(key.current);
      key.current = null;
      vault.changed();
      go({ name: "vault" });
    } finally {
      wipe(secret);
      setBusy(false);
    }
  };
  const second = again !== undefined;
  return (
    <VaultPageFrame title="Use recovery key" back={() => go({ name: "vault" })}
      line={second ? "One more step. Use your passkey to finish." : `Type the key you saved when you set up your vault. Your vault then opens ${place} too.`}
      foot={<>
        <Button size="lg" label={second ? "Use passkey" : "Open vault"} busy={busy} disabled={!second && typed.trim() === ""} onClick={() => void submit()} />
        <ErrorLine text={failed} />
      </>}>
      <Field label="Recovery key">
        <TextInput value={typed} placeholder="XXXX-XXXX-XXXX" autoCapitalize="characters" autoComplete="off" autoCorrect="off" spellCheck={false}
          className="font-mono uppercase" onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => { if (e.key === "Enter") void submit(); }} />
      </Field>
    </VaultPageFrame>
  );
}

/** Shows a new recovery key once; `onSaved` runs when the person says it is saved. */
export function RecoveryKeyDisplay({ text, onSaved }: { text: string; onSaved: () => void }) {
  const [copied, setCopied] = useState(false);
  const groups = text.split("-");
  return (
    <VaultPageFrame hero title="Save your recovery key"
      line="If you lose your devices, it's the only way back into your vault. Write it down, or keep it in your password manager."
      foot={<Button size="lg" label="I've saved it" onClick={() => {
        void askToConfirm({ title: "Saved your recovery key?", body: "You won't see it again. Without it or one of your devices, nobody can get your vault back.",
          yes: "I've saved it", no: "Not yet", destructive: false }).then((yes) => { if (yes) onSaved(); });
      }} />}>
      <div className="panel pad-16 flex flex-col gap-[12px]">
        <div role="group" aria-label={`Your recovery key, ${[...text.replace(/-/g, "")].join(" ")}`}
          className="grid grid-cols-4 gap-[8px] font-mono select-text" style={{ fontVariantNumeric: "tabular-nums" }}>
          {groups.map((g, i) => <span key={i} className="text-label">{g}</span>)}
        </div>
        <Button size="sm" tone="inset" label={copied ? "Copied" : "Copy"} icon={<Copy size={14} aria-hidden="true" />}
          onClick={() => { navigator.clipboard.writeText(text).then(() => setCopied(true), () => {}); }} />
      </div>
      <p className="m-0 caption tone-text-quiet">Vorn can't show it again, and can't get your vault back for you.</p>
    </VaultPageFrame>
  );
}
