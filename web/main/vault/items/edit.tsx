// Editing an item: its name at once, its values only after they are opened
// on this device ("Change details"), resealed under the same identifier.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Fingerprint, Minus, Plus, ScanFace } from "lucide-react";
import { service } from "../../../bridge/service";
import { Button, ErrorLine, IconButton, Section, TextInput, VaultPageFrame } from "../../../kit";
import { wipe } from "../crypto";
import { didntOpen, didntOpenVault, placeOf, serviceText, type VaultAccess } from "./access";
import { CardFields, kCouldntSave } from "./add";
import {
  checkForm, fieldLabel, isSecretField, kGiveName, kindOf, kKinds, shownFields, type FormEntry, type ItemForm,
} from "./kinds";
import { itemChange, openValues } from "./operations";
import type { PageItem } from "./item_page";
import { SecretInput } from "./parts";

/** The opened values as a form: shown fields first, then the rest; a card gets its missing fields. */
export function formOf(item: PageItem, values: Record<string, string>): ItemForm {
  const kind = kindOf(item.kind);
  const order = [...shownFields(item), ...Object.keys(values)];
  if (kind === "card") order.push(...kKinds.card.fields);
  const seen = new Set<string>();
  const fields: FormEntry[] = [];
  const rank = (f: string) => { const at = kKinds[kind].fields.indexOf(f); return at < 0 ? Infinity : at; };
  for (const field of order) {
    if (seen.has(field)) continue;
    seen.add(field);
    if (kind === "card" || values[field] !== undefined) fields.push({ field, label: fieldLabel(field), value: values[field] ?? "" });
  }
  if (kind === "card") fields.sort((a, b) => rank(a.field!) - rank(b.field!));
  return { kind, name: item.name, fields };
}

/** The kind's fields missing from the form, each with where it goes in. */
export function missingFields(form: ItemForm): { field: string; before: number }[] {
  const order = kKinds[form.kind].fields;
  const present = new Set(form.fields.map((e) => e.field));
  return order.filter((f) => !present.has(f)).map((field) => {
    const later = order.slice(order.indexOf(field) + 1);
    const at = form.fields.findIndex((e) => e.field !== undefined && later.includes(e.field));
    return { field, before: at < 0 ? form.fields.length : at };
  });
}

export function EditItem({ vault, item, close }: { vault: VaultAccess; item: PageItem; close: () => void }) {
  const update = service.vorn.apps.vaultUpdateItem.useMutation();
  const place = placeOf(vault.holder);
  const card = kindOf(item.kind) === "card";
  const [name, setName] = useState(item.name);
  const [form, setForm] = useState<ItemForm | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const key = useRef<Uint8Array<ArrayBuffer> | null>(null);
  useEffect(() => () => { wipe(key.current); }, []);
  const face = item.face ?? {};

  const openDetails = async () => {
    if (busy || !vault.page) return;
    setBusy(true);
    setError(null);
    try {
      const opened = await vault.open(vault.page);
      if ("problem" in opened) {
        if (opened.problem !== "cancelled") setError(didntOpenVault(place));
        return;
      }
      const values = await openValues(vault.page.vault, opened.vaultKey, item);
      if (!values) {
        wipe(opened.vaultKey);
        setError(didntOpen(place));
        return;
      }
      key.current = opened.vaultKey;
      setForm({ ...formOf(item, values), name });
    } catch {
      setError(didntOpen(place));
    } finally {
      setBusy(false);
    }
  };

  const current: ItemForm | null = form ? { ...form, name } : null;
  const checked = current ? checkForm(current) : null;
  const unchanged = !form && name.trim() === item.name;
  const problem = checked && "problem" in checked ? checked.problem : !form && name.trim() === "" ? kGiveName : null;
  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy || unchanged) return;
    if (problem) {
      setError(problem);
      return;
    }
    if (!vault.page) return;
    setBusy(true);
    setSaving(true);
    setError(null);
    try {
      const values = checked && "values" in checked ? checked.values : undefined;
      const change = await itemChange({ vault: vault.page.vault, vaultKey: key.current ?? undefined, item,
        name: checked && "name" in checked ? checked.name : name, values });
      if (change.name === undefined && change.payload === undefined) {
        close();
        return;
      }
      await update.mutateAsync(change);
      vault.changed();
      close();
    } catch (failure) {
      setError(serviceText(failure, kCouldntSave));
    } finally {
      setBusy(false);
      setSaving(false);
    }
  };

  const setEntry = (at: number, value: string) => form && setForm({ ...form, fields: form.fields.map((e, i) => (i === at ? { ...e, value } : e)) });
  const removeEntry = (at: number) => form && setForm({ ...form, fields: form.fields.filter((_, i) => i !== at) });
  const addEntry = (field: string, before: number) => form && setForm({ ...form,
    fields: [...form.fields.slice(0, before), { field, label: fieldLabel(field), value: "" }, ...form.fields.slice(before)] });
  const Icon = vault.holder.here === "Mac" ? Fingerprint : ScanFace;
  const change = (
    <Button tone="secondary" icon={<Icon size={16} aria-hidden="true" />} label={card ? "Change card details" : "Change details"} busy={busy && !saving}
      onClick={() => void openDetails()} />
  );
  const nameField = (
    <label className="flex flex-col gap-[6px]">
      <span className="caption tone-text-quiet">{card ? "Call it" : "Name"}</span>
      <TextInput aria-label={card ? "Call it" : "Name"} maxLength={60} placeholder={card ? item.name : undefined} value={name} onChange={(e) => setName(e.target.value)} />
    </label>
  );
  const Read = ({ label, value }: { label: string; value: string }) => (
    <li className="row px-[12px] py-[8px]"><span className="flex-1 text-label">{label}</span><span className="caption tone-text-quiet">{value}</span></li>
  );
  return (
    <form data-screen="vault-edit" className="h-full" onSubmit={(e) => void save(e)} noValidate>
      <VaultPageFrame title={card ? "Edit card" : `Edit ${item.name}`} back={close}
        foot={<><ErrorLine text={error} /><Button type="submit" size="lg" label="Save" busy={saving}
          disabled={unchanged || problem !== null} /></>}>
        {card ? (
          <>
            {form ? <CardFields form={form} setForm={setForm} /> : (
              <Section title="Card">
                <ul className="m-0 p-0 list-none flex flex-col">
                  <Read label="Card number" value={face.last4 ? `•••• ${face.last4}` : "Saved"} />
                  <Read label="Expiry" value={face.expiry ?? "Saved"} />
                  <Read label="Security code" value="•••" />
                  <Read label="Name on card" value={face.name ?? "None"} />
                </ul>
                <p className="m-0 caption tone-text-quiet">{`Opens ${place} ${vault.holder.approve}. Encrypted again before it's saved.`}</p>
                {change}
              </Section>
            )}
            {nameField}
          </>
        ) : (
          <>
            <Section title="In your vault">{nameField}</Section>
            <Section title="Details">
              {form ? (
                <div className="flex flex-col gap-[8px]">
                  {form.fields.map((entry, at) => {
                    const label = entry.label || fieldLabel(entry.field ?? "");
                    const secret = isSecretField(form.kind, entry.field ?? "");
                    const adds = missingFields(form).filter((m) => m.before === at);
                    return (
                      <div key={`${entry.field}-${at}`} className="flex flex-col gap-[8px]">
                        {adds.map((m) => <AddRow key={m.field} field={m.field} onAdd={() => addEntry(m.field, m.before)} />)}
                        <label className="flex flex-col gap-[6px]">
                          <span className="caption tone-text-quiet">{label}</span>
                          <span className="flex items-center gap-[6px]">
                            {secret ? <SecretInput aria-label={label} what={label.toLowerCase()} shown={shown === entry.field} onShown={(on) => setShown(on ? entry.field ?? null : null)}
                              value={entry.value} onChange={(e) => setEntry(at, e.target.value)} />
                              : <TextInput aria-label={label} className="flex-1" value={entry.value} onChange={(e) => setEntry(at, e.target.value)} />}
                            {form.fields.length > 1 ? (
                              <IconButton label={`Remove ${label}`} tone="control" onClick={() => removeEntry(at)}><Minus size={16} aria-hidden="true" /></IconButton>
                            ) : null}
                          </span>
                        </label>
                      </div>
                    );
                  })}
                  {missingFields(form).filter((m) => m.before === form.fields.length).map((m) => (
                    <AddRow key={m.field} field={m.field} onAdd={() => addEntry(m.field, m.before)} />
                  ))}
                </div>
              ) : (
                <>
                  <ul className="m-0 p-0 list-none flex flex-col">
                    {shownFields(item).map((f) => <Read key={f} label={fieldLabel(f)} value="Saved" />)}
                  </ul>
                  <p className="m-0 caption tone-text-quiet">{`They open ${place} ${vault.holder.approve}, and are encrypted again before they're saved.`}</p>
                  {change}
                </>
              )}
            </Section>
          </>
        )}
      </VaultPageFrame>
    </form>
  );
}

function AddRow({ field, onAdd }: { field: string; onAdd: () => void }) {
  return (
    <button type="button" className="control row w-full text-left px-[12px] py-[8px] rounded-[14px] border-0 bg-transparent tone-text-plain" onClick={onAdd}>
      <Plus size={16} aria-hidden="true" />
      <span className="text-label">{`Add ${fieldLabel(field).toLowerCase()}`}</span>
    </button>
  );
}

