// Adding to the vault by hand: the chooser, the sign-in form with its
// verification code, and the card form. Saving opens the vault, seals the
// values on this device and sends only the sealed item.
import { useEffect, useMemo, useState, type FormEvent, type ReactNode } from "react";
import { ArrowLeftRight, ChevronRight, CreditCard, FileUp, KeyRound, Plus } from "lucide-react";
import { service } from "../../../bridge/service";
import { Button, ErrorLine, Section, TextInput, VaultPageFrame } from "../../../kit";
import { useNav } from "../../router";
import { wipe } from "../crypto";
import { readSeed, type Seed } from "../totp";
import { didntOpenVault, placeOf, serviceText, type VaultAccess } from "./access";
import {
  brandOf, cardName, checkForm, digitsOf, faceOf, formatCardNumber, formatCvc, formatExpiry, kAddable, newForm, type ItemForm, type ItemKind,
} from "./kinds";
import { newItem } from "./operations";
import { BrandTile, EncryptedLine, ItemTile, LiveCode, SecretInput } from "./parts";

export const kCouldntSave = "Couldn't save it. Try again.";

function ChooserRow({ icon, title, line, onClick }: { icon: ReactNode; title: string; line: string; onClick: () => void }) {
  return (
    <button type="button" className="control row w-full text-left px-[12px] py-[10px] rounded-[14px] border-0 bg-transparent tone-text-plain"
      onClick={onClick}>
      <span aria-hidden="true" className="tile lg tone-text-quiet">{icon}</span>
      <span className="flex-1 flex flex-col">
        <span className="text-label">{title}</span>
        <span className="caption tone-text-quiet">{line}</span>
      </span>
      <ChevronRight size={16} aria-hidden="true" />
    </button>
  );
}

/** "Add to vault": the kinds to add by hand, and the ways to bring many in. */
export function AddChooser({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const place = placeOf(vault.holder);
  return (
    <div data-screen="vault-add" className="h-full">
      <VaultPageFrame title="Add to vault" line={`Sealed ${place}. Vorn uses each one only when you say yes.`}
        back={() => go({ name: "vault" })}>
        <Section title="Add one">
          {kAddable.map((k) => (
            <ChooserRow key={k.kind} icon={k.kind === "card" ? <CreditCard size={18} /> : <KeyRound size={18} />} title={k.title} line={k.line}
              onClick={() => go({ name: "vault", view: "add", kind: k.kind })} />
          ))}
        </Section>
        <Section title="Bring them in">
          <ChooserRow icon={<FileUp size={18} />} title="Import a file" line="The CSV another password app exports"
            onClick={() => go({ name: "vault", view: "import" })} />
          <ChooserRow icon={<ArrowLeftRight size={18} />} title="From another app" line="Passwords, Google, 1Password. No file, codes and passkeys too"
            onClick={() => go({ name: "vault", view: "from-app" })} />
        </Section>
      </VaultPageFrame>
    </div>
  );
}

/** The form's value of a field. */
const valueOf = (form: ItemForm, field: string) => form.fields.find((e) => e.field === field)?.value ?? "";
const withValue = (form: ItemForm, field: string, value: string): ItemForm =>
  ({ ...form, fields: form.fields.map((e) => (e.field === field ? { ...e, value } : e)) });

/** A seed read from the setup key's text, its key zeroed when the text changes or the screen goes. */
export function useSeed(text: string): { seed: Seed | null; problem: string | null } {
  const read = useMemo(() => (text.trim() === "" ? null : readSeed(text)), [text]);
  useEffect(() => () => { if (read && "seed" in read) wipe(read.seed.secret); }, [read]);
  if (read === null) return { seed: null, problem: null };
  return "seed" in read ? { seed: read.seed, problem: null } : { seed: null, problem: read.problem };
}

/** The sign-in and card forms' saving: open, seal, send, read the vault again. */
function useSave(vault: VaultAccess, form: ItemForm, reset: () => void) {
  const { go } = useNav();
  const add = service.vorn.apps.vaultAddItem.useMutation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const checked = checkForm(form);
  const save = async () => {
    if (busy) return;
    if ("problem" in checked) {
      setError(checked.problem);
      return;
    }
    const page = vault.page;
    if (!page) return;
    setBusy(true);
    setError(null);
    let vaultKey: Uint8Array<ArrayBuffer> | null = null;
    try {
      const opened = await vault.open(page);
      if ("problem" in opened) {
        if (opened.problem !== "cancelled") setError(didntOpenVault(placeOf(vault.holder)));
        return;
      }
      vaultKey = opened.vaultKey;
      const record = await newItem({ vault: page.vault, vaultKey, kind: form.kind, name: checked.name, values: checked.values,
        face: faceOf(form.kind, checked.values) });
      wipe(vaultKey);
      await add.mutateAsync(record);
      reset();
      vault.changed();
      go({ name: "vault" });
    } catch (failure) {
      setError(serviceText(failure, kCouldntSave));
    } finally {
      wipe(vaultKey);
      setBusy(false);
    }
  };
  return { save, busy, error, problem: "problem" in checked ? checked.problem : null };
}

function Foot({ label, busy, disabled, error }: { label: string; busy: boolean; disabled: boolean; error: string | null }) {
  return (
    <>
      <ErrorLine text={error} />
      <Button type="submit" size="lg" label={label} busy={busy} disabled={disabled} />
    </>
  );
}

/** Adding a sign-in (any kind but "card" gets this form). */
export function SignInForm({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const place = placeOf(vault.holder);
  const [form, setForm] = useState<ItemForm>(() => newForm("sign-in"));
  const [shown, setShown] = useState<"password" | "totp" | null>(null);
  const [withCode, setWithCode] = useState(false);
  const { save, busy, error, problem } = useSave(vault, form, () => setForm(newForm("sign-in")));
  const username = valueOf(form, "username").trim();
  const code = useSeed(valueOf(form, "totp"));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void save();
  };
  return (
    <form data-screen="vault-add-sign-in" className="h-full" onSubmit={submit} noValidate>
      <VaultPageFrame title={form.name.trim() || "Add a sign-in"} back={() => go({ name: "vault", view: "add" })}
        foot={<Foot label="Save to vault" busy={busy} disabled={problem !== null || !vault.page} error={error} />}>
        <div className="flex items-center gap-[12px]">
          <ItemTile kind="sign-in" name={form.name} large />
          {username ? <span className="chip tone-quiet" aria-label={`Username, ${username}`}>{username}</span> : null}
        </div>
        <Section title="Account">
          <label className="flex flex-col gap-[6px]">
            <span className="caption tone-text-quiet">Name</span>
            <TextInput aria-label="Name" maxLength={60} placeholder="Northwind Shop" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
          </label>
        </Section>
        <Section title="Sign-in details" hint={<EncryptedLine>{`Encrypted ${place}`}</EncryptedLine>}>
          <label className="flex flex-col gap-[6px]">
            <span className="caption tone-text-quiet">Username or email</span>
            <TextInput aria-label="Username or email" value={valueOf(form, "username")} onChange={(e) => setForm(withValue(form, "username", e.target.value))} />
          </label>
          <label className="flex flex-col gap-[6px]">
            <span className="caption tone-text-quiet">Password</span>
            <SecretInput aria-label="Password" what="password" shown={shown === "password"} onShown={(on) => setShown(on ? "password" : null)}
              value={valueOf(form, "password")} onChange={(e) => setForm(withValue(form, "password", e.target.value))} />
          </label>
          <p className="m-0 caption tone-text-quiet">Vorn never sees it, and asks you every time before it uses it.</p>
        </Section>
        {withCode ? (
          <Section title="Verification code" hint={<EncryptedLine>{`Encrypted ${place}`}</EncryptedLine>}>
            <label className="flex flex-col gap-[6px]">
              <span className="caption tone-text-quiet">Setup key</span>
              <SecretInput aria-label="Setup key" what="setup key" shown={shown === "totp"} onShown={(on) => setShown(on ? "totp" : null)} placeholder="ABCD EFGH IJKL MNOP"
                value={valueOf(form, "totp")} onChange={(e) => setForm(withValue(form, "totp", e.target.value))} />
            </label>
            {code.seed ? (
              <div className="flex flex-col gap-[2px]">
                <LiveCode seed={code.seed} />
                <span className="caption tone-text-quiet">Matches the code your authenticator app shows now</span>
              </div>
            ) : null}
            {code.problem ? <p className="m-0 caption tone-text-failed">{code.problem}</p> : null}
            <p className="m-0 caption tone-text-quiet">Vorn types the code when a site asks for it, without seeing it. The code then lives in the same vault as the password.</p>
          </Section>
        ) : (
          <ChooserRow icon={<Plus size={18} />} title="Add a verification code" line="Paste the setup key a site gives for an authenticator app"
            onClick={() => setWithCode(true)} />
        )}
      </VaultPageFrame>
    </form>
  );
}

/** The card fields, formatted as the person types; shared by adding and editing. */
export function CardFields({ form, setForm, place }: { form: ItemForm; setForm: (f: ItemForm) => void; place?: string }) {
  const [shown, setShown] = useState(false);
  const number = valueOf(form, "number");
  const brand = brandOf(number);
  return (
    <Section title="Card" hint={place ? <EncryptedLine>{`Encrypted ${place}`}</EncryptedLine> : undefined}>
      <label className="flex flex-col gap-[6px]">
        <span className="caption tone-text-quiet">Card number</span>
        <span className="flex items-center gap-[8px]">
          <TextInput aria-label="Card number" inputMode="numeric" className="flex-1" value={formatCardNumber(number)}
            onChange={(e) => setForm(withValue(form, "number", digitsOf(e.target.value).slice(0, 19)))} />
          {brand ? <BrandTile brand={brand} /> : null}
        </span>
      </label>
      <div className="flex gap-[10px]">
        <label className="flex flex-1 flex-col gap-[6px]">
          <span className="caption tone-text-quiet">Expiry</span>
          <TextInput aria-label="Expiry" inputMode="numeric" placeholder="MM/YY" value={valueOf(form, "expiry")}
            onChange={(e) => setForm(withValue(form, "expiry", formatExpiry(e.target.value, valueOf(form, "expiry"))))} />
        </label>
        <label className="flex flex-1 flex-col gap-[6px]">
          <span className="caption tone-text-quiet">Security code</span>
          <SecretInput aria-label="Security code" what="security code" shown={shown} onShown={setShown} inputMode="numeric" placeholder="3 or 4 digits"
            value={valueOf(form, "cvc")} onChange={(e) => setForm(withValue(form, "cvc", formatCvc(e.target.value)))} />
        </label>
      </div>
      <label className="flex flex-col gap-[6px]">
        <span className="caption tone-text-quiet">Name on card</span>
        <TextInput aria-label="Name on card" placeholder="Alex Morgan" value={valueOf(form, "name")} onChange={(e) => setForm(withValue(form, "name", e.target.value))} />
      </label>
    </Section>
  );
}

export function CardForm({ vault }: { vault: VaultAccess }) {
  const { go } = useNav();
  const place = placeOf(vault.holder);
  const [form, setForm] = useState<ItemForm>(() => newForm("card"));
  const { save, busy, error, problem } = useSave(vault, form, () => setForm(newForm("card")));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void save();
  };
  return (
    <form data-screen="vault-add-card" className="h-full" onSubmit={submit} noValidate>
      <VaultPageFrame title="Add card" line={`Encrypted ${place}. Vorn asks you before every payment.`} back={() => go({ name: "vault", view: "add" })}
        foot={<Foot label="Save card" busy={busy} disabled={problem !== null || !vault.page} error={error} />}>
        <CardFields form={form} setForm={setForm} />
        <label className="flex flex-col gap-[6px]">
          <span className="font-medium text-label">Call it</span>
          <TextInput aria-label="Call it" maxLength={60} placeholder={cardName(valueOf(form, "number")) ?? "Visa ending 4242"} value={form.name}
            onChange={(e) => setForm({ ...form, name: e.target.value })} />
          <span className="caption tone-text-quiet">What you see when Vorn asks to pay with it.</span>
        </label>
      </VaultPageFrame>
    </form>
  );
}

/** The add view: the chooser without a kind, the card form for "card", else the sign-in form. */
export function AddScreen({ vault, kind }: { vault: VaultAccess; kind?: string }) {
  if (!kind) return <AddChooser vault={vault} />;
  return (kind as ItemKind) === "card" ? <CardForm vault={vault} /> : <SignInForm vault={vault} />;
}
