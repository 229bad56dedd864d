// Ask records: the pile's rows (and the outputs of ask messages) made into
// what the cards show. Rows come from the service and are read defensively:
// a value of the wrong shape is left out, never trusted.
export interface FormField {
  element: "input" | "textarea" | "select";
  name: string;
  label: string;
  type?: string;
  required?: boolean;
  value?: string | string[];
  options?: { value: string; text: string }[];
  multiple?: boolean;
  maxlength?: number;
  pattern?: string;
  min?: number | string;
  max?: number | string;
  placeholder?: string;
  autocomplete?: string;
}

export type ActionRow =
  | { kind: "record"; title: string; trailing?: string; detail?: string }
  | { kind: "change"; label: string; from: string; to: string }
  | { kind: "value"; label: string; value: string }
  | { kind: "text"; label: string; text: string }
  | { kind: "quote"; label: string; text: string };

export interface ActionCard {
  title?: string;
  description?: string;
  link?: { host: string; url: string };
  vault?: Record<string, unknown>;
  rows: ActionRow[];
  secret?: { label: string; line?: string };
  button?: string;
  danger?: boolean;
  hold?: boolean;
  done?: string;
  auto?: { status: string; error?: string };
}

export type Question =
  | { kind: "options"; id: string; text: string; description?: string; options: { value: string; label: string; detail?: string }[]; multiple: boolean }
  | { kind: "buttons"; id: string; text: string; description?: string; buttons: { value: string; label: string }[] }
  | { kind: "form"; id: string; text: string; description?: string; fields: FormField[] }
  | { kind: "action"; id: string; action: string; params: Record<string, unknown>; text?: string; card: ActionCard };

export interface ComputerAsk {
  askId: string;
  mode: "form" | "take_over" | "confirm";
  title: string;
  message: string;
  fields: FormField[];
  button?: string;
  code?: string;
  buttons?: { primary?: string; secondary?: string; skip?: string };
  window?: string;
  address?: string;
  computerId?: string;
}

interface Common { id: string; task: string | null; taskTitle: string | null; at: Date | null }
export type AskRecord =
  | (Common & { kind: "ask"; ask: Question })
  | (Common & { kind: "computer"; ask: ComputerAsk; computerName: string | null });

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const filled = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const kElements = new Set(["input", "textarea", "select"]);
const kModes = new Set(["form", "take_over", "confirm"]);

/** A form field from the service, or null when it has no name. */
export function readField(raw: unknown): FormField | null {
  if (!isRec(raw)) return null;
  const name = filled(raw.name);
  if (!name) return null;
  const element = kElements.has(String(raw.element)) ? (raw.element as FormField["element"]) : "input";
  const field: FormField = { element, name, label: filled(raw.label) ?? name };
  const type = filled(raw.type);
  if (type) field.type = type.toLowerCase();
  if (raw.required === true) field.required = true;
  if (typeof raw.value === "string") field.value = raw.value;
  else if (Array.isArray(raw.value)) field.value = raw.value.filter((v): v is string => typeof v === "string");
  const options = list(raw.options).filter(isRec).map((o) => ({ value: str(o.value) ?? "", text: str(o.text) ?? str(o.value) ?? "" }));
  if (options.length) field.options = options;
  if (raw.multiple === true) field.multiple = true;
  const maxlength = num(raw.maxlength);
  if (maxlength !== undefined && maxlength >= 0) field.maxlength = Math.floor(maxlength);
  for (const key of ["pattern", "placeholder", "autocomplete"] as const) {
    const value = str(raw[key]);
    if (value !== undefined) field[key] = value;
  }
  for (const key of ["min", "max"] as const) {
    const value = raw[key];
    if (typeof value === "string" || num(value) !== undefined) field[key] = value as number | string;
  }
  return field;
}

function readRow(raw: unknown): ActionRow | null {
  if (!isRec(raw)) return null;
  const label = str(raw.label) ?? "";
  switch (raw.kind) {
    case "record": {
      const title = str(raw.title);
      if (title === undefined) return null;
      return { kind: "record", title, ...(str(raw.trailing) !== undefined ? { trailing: str(raw.trailing) } : {}),
        ...(str(raw.detail) !== undefined ? { detail: str(raw.detail) } : {}) };
    }
    case "change": return { kind: "change", label, from: str(raw.from) ?? "", to: str(raw.to) ?? "" };
    case "value": return { kind: "value", label, value: str(raw.value) ?? "" };
    case "text": return { kind: "text", label, text: str(raw.text) ?? "" };
    case "quote": return { kind: "quote", label, text: str(raw.text) ?? "" };
    default: return null;
  }
}

/** An action card from the service. */
export function readActionCard(raw: unknown): ActionCard {
  const card = isRec(raw) ? raw : {};
  const out: ActionCard = { rows: list(card.rows).map(readRow).filter((r): r is ActionRow => r !== null) };
  const title = str(card.title);
  if (title !== undefined) out.title = title;
  const description = filled(card.description);
  if (description) out.description = description.trim();
  if (isRec(card.link) && filled(card.link.url)) out.link = { host: str(card.link.host) ?? "", url: String(card.link.url) };
  if (isRec(card.vault)) out.vault = card.vault;
  if (isRec(card.secret)) out.secret = { label: str(card.secret.label) ?? "", ...(str(card.secret.line) ? { line: str(card.secret.line) } : {}) };
  const button = filled(card.button);
  if (button) out.button = button;
  if (card.danger === true) out.danger = true;
  if (card.hold === true) out.hold = true;
  const done = filled(card.done);
  if (done) out.done = done;
  if (isRec(card.auto) && filled(card.auto.status)) {
    out.auto = { status: String(card.auto.status), ...(str(card.auto.error) ? { error: str(card.auto.error) } : {}) };
  }
  return out;
}

/** A pile row made into an ask record, or null when it has no identifier. */
export function askRecord(row: unknown): AskRecord | null {
  if (!isRec(row)) return null;
  const id = filled(row.id);
  if (!id) return null;
  const at = typeof row.createdAt === "string" || row.createdAt instanceof Date ? new Date(row.createdAt as string) : null;
  const common: Common = { id, task: filled(row.task) ?? null, taskTitle: filled(row.taskTitle) ?? null,
    at: at && !Number.isNaN(at.getTime()) ? at : null };
  const card = isRec(row.card) ? row.card : {};
  const answer = isRec(row.answer) ? row.answer : {};
  if (row.tool === "computer__ask") {
    const takeOver = isRec(answer.take_over) ? answer.take_over : {};
    const buttons = isRec(card.buttons) ? card.buttons : undefined;
    const ask: ComputerAsk = {
      askId: filled(card.askId) ?? id,
      mode: kModes.has(String(card.mode)) ? (card.mode as ComputerAsk["mode"]) : "form",
      title: str(card.title) ?? "",
      message: str(card.message) ?? "",
      fields: list(card.fields).map(readField).filter((f): f is FormField => f !== null),
    };
    for (const key of ["button", "code", "window", "address"] as const) {
      const value = filled(card[key]);
      if (value) ask[key] = value;
    }
    if (buttons) {
      ask.buttons = {};
      for (const key of ["primary", "secondary", "skip"] as const) {
        const value = filled(buttons[key]);
        if (value) ask.buttons[key] = value;
      }
    }
    const computerId = filled(card.computerId) ?? filled(takeOver.computer);
    if (computerId) ask.computerId = computerId;
    return { ...common, kind: "computer", ask, computerName: filled(card.computerName) ?? null };
  }
  if (row.tool === "ask__new") {
    const text = str(card.title) ?? "";
    const description = filled(card.description)?.trim();
    const base = { id, text, ...(description ? { description } : {}) };
    if (Array.isArray(answer.choose)) {
      const options = answer.choose.filter(isRec).map((o) => ({
        value: str(o.value) ?? "", label: str(o.label) ?? str(o.value) ?? "",
        ...(typeof o.detail === "string" ? { detail: o.detail } : {}),
      }));
      return { ...common, kind: "ask", ask: { ...base, kind: "options", options, multiple: answer.many === true } };
    }
    if (isRec(answer.confirm)) {
      const yes = filled(answer.confirm.yes) ?? "Yes";
      const no = filled(answer.confirm.no) ?? "No";
      return { ...common, kind: "ask", ask: { ...base, kind: "buttons", buttons: [{ value: "yes", label: yes }, { value: "no", label: no }] } };
    }
    if (Array.isArray(answer.fields)) {
      const fields = answer.fields.filter(isRec).map((f): FormField | null => {
        const name = filled(f.name);
        if (!name) return null;
        const type = filled(f.type) ?? "text";
        const label = filled(f.label) ?? name;
        return type === "long" ? { element: "textarea", name, label, required: true }
          : { element: "input", type: type.toLowerCase(), name, label, required: true };
      }).filter((f): f is FormField => f !== null);
      return { ...common, kind: "ask", ask: { ...base, kind: "form", fields } };
    }
    const reply = isRec(answer.reply) ? answer.reply : {};
    const label = filled(reply.placeholder)?.trim() ?? "Your answer";
    return { ...common, kind: "ask", ask: { ...base, kind: "form", fields: [{ element: "textarea", name: "reply", label, required: true }] } };
  }
  const tool = filled(row.tool) ?? "";
  const params = isRec(row.input) ? row.input : {};
  const title = str(card.title);
  return { ...common, kind: "ask", ask: { kind: "action", id, action: tool, params, ...(title !== undefined ? { text: title } : {}),
    card: readActionCard(card) } };
}

/** The pile's rows as records, minus the ones being answered right now. */
export function pileAsks(rows: unknown, answering: ReadonlySet<string>): AskRecord[] {
  return list(rows).map(askRecord).filter((r): r is AskRecord => r !== null && !answering.has(r.id));
}

/** An ask's title; `pickedCard` names another card picked for a payment. */
export function askTitle(record: AskRecord, pickedCard?: string): string {
  if (record.kind === "computer") return record.ask.title;
  const ask = record.ask;
  if (ask.kind === "action") {
    if (pickedCard) return `Pay with ${pickedCard}?`;
    return ask.text ?? ask.card.title ?? "";
  }
  return ask.text;
}

/** An ask's description, when it has one. */
export function askDescription(record: AskRecord): string | undefined {
  if (record.kind === "computer") return record.ask.message || undefined;
  return record.ask.kind === "action" ? record.ask.card.description : record.ask.description;
}

const kSecondLevel = new Set(["co", "com", "net", "org", "gov", "edu", "ac", "or", "ne", "go"]);

/**
 * The site name of a computer ask's address: the registrable label of its
 * host, capitalised ("accounts.example.co.uk" → "Example"), or the whole host
 * when that label is numeric (an IP address). Null without a host.
 */
export function siteName(address: string | undefined): string | null {
  if (!address) return null;
  let host: string;
  try {
    host = new URL(address).hostname;
  } catch {
    return null;
  }
  host = host.replace(/\.$/, "");
  if (host === "" || host.startsWith("[")) return host || null;
  const labels = host.split(".");
  let at = labels.length >= 2 ? labels.length - 2 : 0;
  if (labels.length >= 3 && labels.at(-1)!.length === 2 && kSecondLevel.has(labels[at]!)) at -= 1;
  const label = labels[at]!;
  if (/^\d+$/.test(label)) return host;
  return label.charAt(0).toUpperCase() + label.slice(1);
}

/**
 * Where the head of an ask's card says it stands: for a computer ask "On
 * {computer name}" (Vorn's computer without one) with ", {site name}" when its
 * address has a host; for a vault use "On Vorn's computer" when its recipient
 * is Vorn's computer ("computer:…"), else "On your device"; else the ask's
 * task title, or "Vorn".
 */
export function headPlace(record: AskRecord): string {
  if (record.kind === "computer") {
    const site = siteName(record.ask.address);
    return `On ${record.computerName ?? "Vorn's computer"}${site ? `, ${site}` : ""}`;
  }
  const vault = record.ask.kind === "action" ? record.ask.card.vault : undefined;
  if (vault && vault.kind === "use") {
    return typeof vault.to === "string" && vault.to.startsWith("computer:") ? "On Vorn's computer" : "On your device";
  }
  return record.taskTitle ?? "Vorn";
}
