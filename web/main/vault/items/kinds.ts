// Vault items' kinds, fields and face; card brands and what a card's fields
// look like as the person types; checking a form before it is saved.
import { seedTextOf } from "../totp";

export type ItemKind = "sign-in" | "card" | "secret" | "passkey";

export const kKinds: Record<ItemKind, { said: string; fields: readonly string[] }> = {
  "sign-in": { said: "Sign-in", fields: ["username", "password", "totp"] },
  card: { said: "Card", fields: ["number", "expiry", "cvc", "name"] },
  secret: { said: "Something else", fields: [] },
  passkey: { said: "Passkey", fields: ["rp_id", "credential_id", "user_handle", "private_key"] },
};

/** The kinds offered for adding by hand, with their rows' lines. */
export const kAddable: readonly { kind: ItemKind; title: string; line: string }[] = [
  { kind: "sign-in", title: "Sign-in", line: "A username and password" },
  { kind: "card", title: "Card", line: "To pay with, asked for each time" },
];

/** A kind as the page treats it: an unknown one is a "secret". */
export function kindOf(kind: string | undefined): ItemKind {
  return kind === "sign-in" || kind === "card" || kind === "passkey" ? kind : "secret";
}

const kLabels: Record<string, string> = {
  username: "Username or email", password: "Password", number: "Card number", expiry: "Expiry (MM/YY)", cvc: "Security code",
  name: "Name on card", totp: "Verification code", site: "Website", rp_id: "Site", credential_id: "Credential ID",
  user_handle: "User handle", private_key: "Private key",
};

export function fieldLabel(field: string): string {
  const known = kLabels[field];
  if (known !== undefined) return known;
  const spaced = field.replace(/_/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export const kFieldName = /^[a-z][a-z0-9_]{0,23}$/;

/** The field name a free field's label makes, or null. */
export function fieldNameOf(label: string): string | null {
  const name = label.toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^[^a-z]+/, "").replace(/_+$/, "")
    .slice(0, 24).replace(/_+$/, "");
  return kFieldName.test(name) ? name : null;
}

/** Typed hidden and kept exactly as typed. */
export function isSecretField(kind: ItemKind, field: string): boolean {
  return kind === "secret" || kind === "passkey" || field === "password" || field === "cvc" || field === "totp";
}

/** The fields shown for an item. */
export function shownFields(item: { kind?: string; fields?: readonly string[] }): string[] {
  if (item.fields && item.fields.length > 0) return [...item.fields];
  return kindOf(item.kind) === "sign-in" ? ["username", "password"] : [];
}

export type Brand = "Visa" | "Mastercard" | "American Express";

export const digitsOf = (text: string): string => text.replace(/\D/g, "");

/** The card's brand from its number's digits, or null. */
export function brandOf(number: string): Brand | null {
  const digits = digitsOf(number);
  if (digits.startsWith("4")) return "Visa";
  const two = Number(digits.slice(0, 2));
  const four = Number(digits.slice(0, 4));
  if ((digits.length >= 2 && two >= 51 && two <= 55) || (digits.length >= 4 && four >= 2221 && four <= 2720)) return "Mastercard";
  if (digits.startsWith("34") || digits.startsWith("37")) return "American Express";
  return null;
}

/** The brands' fills and marks. */
export const kBrandLooks: Record<Brand | "other", { fill: string; mark: string | null }> = {
  Visa: { fill: "#1a1f71", mark: "VISA" },
  Mastercard: { fill: "#2a2a2c", mark: null },
  "American Express": { fill: "#2e77bb", mark: "AMEX" },
  other: { fill: "#2c2c2c", mark: null },
};

/** A card's default name: "{brand} ending {last4}" when its number gives both. */
export function cardName(number: string): string | null {
  const digits = digitsOf(number);
  const brand = brandOf(digits);
  return brand !== null && digits.length >= 4 ? `${brand} ending ${digits.slice(-4)}` : null;
}

/** What is shown without opening an item: each value trimmed, cut to 80, empty ones left out. */
export function faceOf(kind: ItemKind, values: Readonly<Record<string, string>>, username?: string): Record<string, string> {
  const face: Record<string, string> = {};
  const put = (key: string, value: string | null | undefined) => {
    const cut = (value ?? "").trim().slice(0, 80);
    if (cut !== "") face[key] = cut;
  };
  if (kind === "sign-in") put("username", values.username);
  if (kind === "card") {
    const digits = digitsOf(values.number ?? "");
    put("brand", brandOf(digits));
    if (digits.length >= 4) put("last4", digits.slice(-4));
    put("expiry", values.expiry);
    put("name", values.name);
  }
  if (kind === "passkey") {
    put("site", values.rp_id);
    put("username", username);
  }
  return face;
}

/** A card number as typed: its digits, at most 19, in groups of 4. */
export function formatCardNumber(text: string): string {
  return digitsOf(text).slice(0, 19).replace(/(\d{4})(?=\d)/g, "$1 ");
}

/**
 * An expiry as typed. `previous` is the text shown before this change: when
 * the person deletes, the previous text ended with "/" and the digits are the
 * same, the last digit goes too, so backspace passes over the slash.
 */
export function formatExpiry(text: string, previous = ""): string {
  let digits = digitsOf(text).slice(0, 4);
  const deleting = text.length < previous.length;
  if (deleting && previous.endsWith("/") && digits === digitsOf(previous)) digits = digits.slice(0, -1);
  if (!deleting && digits.length === 1 && digits >= "2") digits = `0${digits}`;
  if (digits.length >= 2) return `${digits.slice(0, 2)}/${digits.slice(2)}`;
  return digits;
}

export function formatCvc(text: string): string {
  return digitsOf(text).slice(0, 4);
}

/** One entry of a form: a field with its name, or a free field whose label makes the name. */
export interface FormEntry {
  label: string;
  value: string;
  field?: string;
}

export interface ItemForm {
  kind: ItemKind;
  name: string;
  fields: FormEntry[];
}

export function newForm(kind: ItemKind): ItemForm {
  const fields = kKinds[kind].fields;
  return { kind, name: "", fields: fields.length > 0
    ? fields.map((field) => ({ field, label: fieldLabel(field), value: "" })) : [{ label: "", value: "" }] };
}

export const kGiveName = "Give it a name.";
export const kNameEachField = "Name each field (Password, PIN).";
export const kFillOne = "Fill in at least one field.";
export const twoFields = (label: string) => `There are two fields called ${label}.`;

/** A form's name and values, ready for sealing, or its problem. */
export function checkForm(form: ItemForm): { name: string; values: Record<string, string> } | { problem: string } {
  let name = form.name.trim();
  if (name === "" && form.kind === "card") {
    const number = form.fields.find((e) => (e.field ?? fieldNameOf(e.label)) === "number")?.value ?? "";
    name = cardName(number) ?? "";
  }
  if (name === "") return { problem: kGiveName };
  name = name.slice(0, 60);
  const values: Record<string, string> = {};
  const met = new Set<string>();
  for (const entry of form.fields) {
    if (entry.value === "") continue;
    const field = entry.field ?? fieldNameOf(entry.label);
    if (field === null) return { problem: kNameEachField };
    if (met.has(field)) return { problem: twoFields(entry.label.trim() || fieldLabel(field)) };
    met.add(field);
    let value: string;
    if (field === "totp") {
      const read = seedTextOf(entry.value);
      if ("problem" in read) return read;
      value = read.text;
    } else if (isSecretField(form.kind, field)) {
      value = entry.value;
    } else if (form.kind === "card" && field === "number") {
      value = digitsOf(entry.value);
    } else {
      value = entry.value.trim();
    }
    if (value !== "") values[field] = value;
  }
  if (Object.keys(values).length === 0) return { problem: kFillOne };
  return { name, values };
}
