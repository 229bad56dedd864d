// The vault's settings: this device and the others (removal re-keys the
// vault), the recovery key, and the reset.
import { useState } from "react";
import { KeyRound, Laptop, Smartphone } from "lucide-react";
import { Button, ErrorLine, LoadFailedRow, PlaceholderLines, SettingsGroup, SettingsRow, VaultPageFrame } from "../../kit";
import { service } from "../../bridge/service";
import { askToConfirm } from "../confirm";
import { useNav } from "../router";
import { isDeviceWay, makeRecoveryKey, rekeyWithout, wipe, type WayRecord } from "./crypto";
import { placePhrase } from "./holder";
import { RecoveryKeyDisplay } from "./recovery";
import { dayMonth, failureText, joinedAnd } from "./texts";
import { useVault } from "./use_vault";
import { readVaultPage } from "./page";
import { useReset } from "./vault_screen";

export function VaultSettings() {
  const { go } = useNav();
  const vault = useVault();
  const rotate = service.vorn.apps.vaultRotate.useMutation();
  const addWay = service.vorn.apps.vaultAddWay.useMutation();
  const utils = service.useUtils();
  const reset = useReset(vault);
  const [removing, setRemoving] = useState<string | null>(null);
  const [removeFailed, setRemoveFailed] = useState<{ id: string; text: string } | null>(null);
  const [making, setMaking] = useState(false);
  const [makeFailed, setMakeFailed] = useState<string | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const back = () => go({ name: "vault" });
  const holder = vault.holder;
  const place = placePhrase(holder);

  if (shown) return <RecoveryKeyDisplay text={shown} onSaved={() => setShown(null)} />;
  if (!vault.page) {
    return (
      <VaultPageFrame title="Vault settings" back={back}>
        {vault.failed ? <LoadFailedRow what="your vault" onRetry={() => void vault.refetch()} /> : <PlaceholderLines lines={3} />}
      </VaultPageFrame>
    );
  }
  const page = vault.page;
  const devices = page.ways.filter(isDeviceWay);
  const recovery = page.ways.find((w) => w.kind === "recovery");
  const busy = removing !== null || making;

  const remove = async (way: WayRecord) => {
    if (busy) return;
    const others = devices.filter((d) => d.id !== way.id && d.id !== vault.mine).map((d) => d.label);
    const body = [`It won't open your vault any more. To make sure, your vault gets a new key, and everything in it is sealed again ${place}.`,
      others.length ? `${joinedAnd(others)} will need adding again by code.` : null,
      recovery ? "You'll get a new recovery key to save. The old one stops working." : null].filter(Boolean).join(" ");
    if (!await askToConfirm({ title: `Remove ${way.label}?`, body, yes: "Remove", destructive: true })) return;
    setRemoving(way.id);
    setRemoveFailed(null);
    try {
      const fresh = readVaultPage(await utils.vorn.apps.vault.fetch(undefined, { staleTime: 0 }));
      const mineWay = fresh.ways.find((w) => w.id === vault.mine);
      const secret = mineWay ? await holder.secretOf(mineWay) : null;
      if (mineWay && !secret) return;
      const got = await rekeyWithout(fresh, vault.mine, way.id, secret ?? new Uint8Array(32));
      if ("problem" in got) {
        setRemoveFailed({ id: way.id, text: got.problem === "not-here" ? `Only a device that opens your vault can remove another. Open it ${place} first.`
          : got.problem === "wrong-secret" ? `Your vault didn't open ${place}. Try again.` : "Something in your vault didn't open, so nothing was changed. Try again." });
        return;
      }
      await rotate.mutateAsync(got.rotation);
      if (got.recovery) setShown(got.recovery);
    } catch (error) {
      setRemoveFailed({ id: way.id, text: failureText(error, "Couldn't remove it. Nothing was changed. Try again.") });
    } finally {
      setRemoving(null);
      vault.changed();
    }
  };

  const makeRecovery = async () => {
    if (busy) return;
    setMaking(true);
    setMakeFailed(null);
    let key: Uint8Array<ArrayBuffer> | null = null;
    try {
      const opened = await vault.open(page);
      if ("problem" in opened) {
        if (opened.problem !== "cancelled") setMakeFailed(`Your vault didn't open ${place}. Try again.`);
        return;
      }
      key = opened.vaultKey;
      const made = await makeRecoveryKey(page.vault, key);
      await addWay.mutateAsync(made.way);
      setShown(made.text);
    } catch (error) {
      setMakeFailed(failureText(error, "Couldn't make a recovery key. Try again."));
    } finally {
      wipe(key);
      setMaking(false);
      vault.changed();
    }
  };

  return (
    <VaultPageFrame title="Vault settings" back={back}>
      <SettingsGroup title="Devices">
        {devices.map((d) => d.id === vault.mine ? (
          <SettingsRow key={d.id} icon={<Laptop size={18} />} title={`This ${holder.here}`}>
            <span className="text-meta tone-text-quiet">{holder.opensWith}</span>
          </SettingsRow>
        ) : (
          <SettingsRow key={d.id} icon={<Smartphone size={18} />} title={d.label} hint={d.createdAt ? `Added ${dayMonth(d.createdAt)}` : undefined}
            failed={removeFailed?.id === d.id ? removeFailed.text : null}>
            {devices.length > 1 ? <Button size="sm" tone="remove" label="Remove" aria-label={`Remove ${d.label}`} busy={removing === d.id}
              disabled={busy && removing !== d.id} onClick={() => void remove(d)} /> : null}
          </SettingsRow>
        ))}
      </SettingsGroup>
      <SettingsGroup title="Recovery">
        {recovery ? (
          <SettingsRow icon={<KeyRound size={18} />} title="Recovery key" hint={recovery.createdAt ? `Saved ${dayMonth(recovery.createdAt)}` : undefined} />
        ) : (
          <button type="button" aria-label="Make a recovery key" disabled={busy} className="control w-full border-0 bg-transparent text-left p-0"
            onClick={() => void makeRecovery()}>
            <SettingsRow icon={<KeyRound size={18} />} title="Recovery key" hint={making ? "Making it…" : "Not made yet"} failed={makeFailed} />
          </button>
        )}
      </SettingsGroup>
      <div className="flex flex-col gap-[6px]">
        <Button size="lg" tone="remove" className="w-full" label="Reset vault" busy={reset.busy}
          onClick={() => void reset.run().then((done) => { if (done) go({ name: "vault" }); })} />
        <ErrorLine text={reset.failed} />
        <p className="m-0 caption tone-text-quiet">Resetting deletes everything saved in your vault. Your accounts aren't affected.</p>
      </div>
    </VaultPageFrame>
  );
}
