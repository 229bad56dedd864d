// Output records of Vorn's replies: only records that pass these checks are
// kept; an unknown or malformed output is treated as absent.

export type OutputRecord = { kind: string } & Record<string, unknown>;

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const filled = (v: unknown): v is string => typeof v === "string" && v !== "";
const notBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const optText = (v: unknown) => v === undefined || isText(v);
const list = (v: unknown): v is unknown[] => Array.isArray(v);
const kConnection = /^[a-z0-9-]{1,40}\/[a-z0-9-]{1,40}$/;
const kAccess = new Set(["screen", "input", "folders", "terminal", "computer", "location"]);

function actionCard(card: unknown): Rec | null {
  if (!isRec(card) || !isText(card.title) || !list(card.rows) || !card.rows.every((r) => isRec(r) && isText(r.kind))) return null;
  const kept: Rec = { title: card.title, description: isText(card.description) ? card.description : "", rows: card.rows };
  for (const key of ["button", "danger", "hold", "done"] as const) if (card[key] !== undefined) kept[key] = card[key];
  const link = card.link;
  if (isRec(link) && isText(link.url) && isText(link.host) && isText(link.message)) {
    kept.link = { url: link.url, host: link.host, message: link.message };
  }
  const vault = card.vault;
  if (isRec(vault) && vault.kind === "use" && ["vault", "item", "use", "to", "place", "recipient"].every((k) => isText(vault[k]))
    && optText(vault.recipientPq)) {
    kept.vault = vault;
  }
  return kept;
}

function validAsk(ask: unknown): Rec | null {
  if (!isRec(ask) || !filled(ask.id)) return null;
  if (ask.kind !== "action" && !optText(ask.description)) return null;
  switch (ask.kind) {
    case "action": {
      if (!isText(ask.action) || !(ask.by === undefined || ask.by === "connector") || !isRec(ask.params) || !optText(ask.text)) return null;
      const card = actionCard(ask.card);
      if (!card) return null;
      if (ask.auto !== undefined) {
        const auto = ask.auto;
        if (!isRec(auto) || !(auto.status === "done" || (auto.status === "failed" && isText(auto.error)))) return null;
      }
      return { ...ask, card };
    }
    case "buttons":
      return isText(ask.text) && list(ask.buttons) && ask.buttons.filter((b) => isRec(b) && notBlank(b.text)).length >= 2 ? ask : null;
    case "options":
      return isText(ask.text) && typeof ask.multiple === "boolean" && list(ask.options)
        && ask.options.filter((o) => isRec(o) && isText(o.value) && isText(o.label)).length >= 2 ? ask : null;
    case "form":
      return isText(ask.text) && list(ask.fields)
        && ask.fields.some((f) => isRec(f) && isText(f.element) && isText(f.name) && isText(f.label)) ? ask : null;
    case "computer":
      return isText(ask.text) && isText(ask.title) && isText(ask.message)
        && (ask.mode === "form" || ask.mode === "confirm" || ask.mode === "take_over") && list(ask.fields) ? ask : null;
    default:
      return null;
  }
}

function permission(p: unknown): boolean {
  return isRec(p) && isText(p.connection) && kConnection.test(p.connection) && filled(p.org) && filled(p.title) && filled(p.permission);
}

/** The output as kept, or null when it is unknown or malformed. */
export function validOutput(output: unknown): OutputRecord | null {
  if (!isRec(output) || !isText(output.kind)) return null;
  const o = output as OutputRecord;
  switch (o.kind) {
    case "text": return isText(o.text) ? o : null;
    case "ask": {
      const ask = validAsk(o.ask);
      return ask ? { ...o, ask } : null;
    }
    case "query":
      return filled(o.element) && filled(o.path) ? { ...o, input: isRec(o.input) ? o.input : {} } : null;
    case "cards":
      return list(o.cards) && o.cards.every((c) => isRec(c) && isText(c.content) && optText(c.title))
        && optText(o.title) && optText(o.source) ? o : null;
    case "table":
      return isText(o.title) && list(o.columns) && list(o.rows) && optText(o.source) ? o : null;
    case "links":
      return list(o.links) && o.links.length > 0 && o.links.every((l) => isRec(l) && isText(l.url) && isText(l.title) && optText(l.note))
        && optText(o.title) ? o : null;
    case "chart":
      return isText(o.title) && list(o.series) && o.series.every((s) => isRec(s) && list(s.data) && (s.xValues === undefined || list(s.xValues)))
        && optText(o.subtitle) && optText(o.source) ? o : null;
    case "chips":
      return list(o.chips) && o.chips.some(notBlank) ? o : null;
    case "tasks":
      return list(o.tasks) && o.tasks.some(filled) && optText(o.title) ? o : null;
    case "files":
      return list(o.items) && o.items.length > 0 && o.items.every((i) => isRec(i) && isText(i.name) && typeof i.folder === "boolean"
        && typeof i.bytes === "number" && isRec(i.source) && ((i.source.from === "computer" && isText(i.source.path))
          || (i.source.from === "storage" && isText(i.source.key)))) && optText(o.title) ? o : null;
    case "call":
      return isText(o.call) && (o.phase === "started" || o.phase === "ended") && (isText(o.startedAt) || typeof o.startedAt === "number") ? o : null;
    case "email":
      return filled(o.email) && isText(o.from) && isText(o.subject) && isText(o.preview) ? o : null;
    // Nothing of its own to show: the reply's text says it.
    case "needsPlan": return o;
    case "needsAccess":
      return isText(o.what) && kAccess.has(o.what) && (o.on === undefined || filled(o.on)) ? o : null;
    case "needsConnection": {
      if (!isText(o.connection) || !kConnection.test(o.connection) || !filled(o.org) || !filled(o.title)) return null;
      for (const key of ["connector", "permission", "why"]) if (o[key] !== undefined && !filled(o[key])) return null;
      if (o.permissions !== undefined && !(list(o.permissions) && o.permissions.length > 0 && o.permissions.every(permission))) return null;
      if (o.step !== undefined && !(isRec(o.step) && filled(o.step.stepTitle) && filled(o.step.about) && o.step.connector !== undefined)) return null;
      return o;
    }
    default:
      return null;
  }
}
