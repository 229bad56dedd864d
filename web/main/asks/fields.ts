// The checks of a form's fields before it is sent. Patterns come from the
// service and run on the page's only thread, so the value is bounded before
// any match: longer than the field's `maxlength` (or 1,000 characters) it is
// refused without running the pattern. A length bound alone does not stop a
// pattern that backtracks badly, so patterns that may are run only on values
// short enough to match quickly (see `patternBound`).
import type { FormField } from "./records";

/** The longest value a pattern is run on when the field sets no `maxlength`. */
export const kPatternBound = 1000;
/** The longest value a pattern that may backtrack exponentially is run on. */
export const kHeavyPatternBound = 12;

/**
 * The longest value a pattern is safely run on: 12 characters when it may
 * backtrack exponentially (a repeated group with a quantifier or an
 * alternative inside, or a back reference); else shorter as it holds more
 * unbounded quantifiers (a match may try about n^k ways for k of them), at
 * most 1,000.
 */
export function patternBound(pattern: string): number {
  if (pattern.length > kPatternBound) return kHeavyPatternBound;
  const groups: { inner: boolean }[] = [];
  let lastInner = false;
  let afterGroup = false;
  let unbounded = 0;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    const wasAfterGroup = afterGroup;
    afterGroup = false;
    if (c === "\\") {
      if (/[1-9k]/.test(pattern[i + 1] ?? "")) return kHeavyPatternBound;
      i++;
      continue;
    }
    if (c === "[") {
      for (i++; i < pattern.length && pattern[i] !== "]"; i++) if (pattern[i] === "\\") i++;
      continue;
    }
    if (c === "(") {
      groups.push({ inner: false });
      const prefix = /^\(\?(?::|=|!|<=|<!|<[A-Za-z_$][\w$]*>)/.exec(pattern.slice(i, i + 40));
      if (prefix) i += prefix[0].length - 1;
      continue;
    }
    if (c === ")") {
      lastInner = groups.pop()?.inner ?? false;
      if (lastInner && groups.length) groups[groups.length - 1]!.inner = true;
      afterGroup = true;
      continue;
    }
    // `repeats`: a quantifier that can match a varying number of times.
    let repeats = false;
    if (c === "*" || c === "+") {
      repeats = true;
      unbounded++;
    } else if (c === "{") {
      const braces = /^\{(\d*)(,?)(\d*)\}/.exec(pattern.slice(i, i + 24));
      if (braces) {
        const most = braces[2] ? (braces[3] ? Number(braces[3]) : Infinity) : Number(braces[1]);
        repeats = most > Number(braces[1] || 0);
        if (most === Infinity || most > 50) unbounded++;
        i += braces[0].length - 1;
      }
    }
    if (repeats && wasAfterGroup && lastInner) return kHeavyPatternBound;
    if ((repeats || c === "|" || c === "?") && groups.length) groups[groups.length - 1]!.inner = true;
    if (repeats && (pattern[i + 1] === "?" || pattern[i + 1] === "+")) i++;
  }
  return unbounded <= 2 ? kPatternBound : Math.max(kHeavyPatternBound, Math.floor(1e6 ** (1 / unbounded) + 1e-9));
}

const kEmail = /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;
const kDate = /^\d{4}-\d{2}-\d{2}$/;
const kTime = /^\d{2}:\d{2}(:\d{2})?$/;
const kDateTime = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/;

const patterns = new Map<string, RegExp | null>();

/** A field's pattern as the whole-value match browsers make of it; null when it isn't a valid expression. */
export function compilePattern(pattern: string): RegExp | null {
  const known = patterns.get(pattern);
  if (known !== undefined) return known;
  let compiled: RegExp | null = null;
  try {
    // The pattern must stand alone first, so it cannot close the wrapping group.
    new RegExp(pattern, "v");
    compiled = new RegExp(`^(?:${pattern})$`, "v");
  } catch {
    compiled = null;
  }
  if (patterns.size > 200) patterns.clear();
  patterns.set(pattern, compiled);
  return compiled;
}

const bound = (value: unknown): number | null => {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return null;
};

const isWebAddress = (value: string) => {
  try {
    const url = new URL(value);
    return url.protocol.length > 1;
  } catch {
    return false;
  }
};

/** The problem with one field's value (the words after its label), or null when it is fine. */
export function fieldProblem(field: FormField, value: string | string[] | undefined): string | null {
  if (field.element === "select" && field.multiple) {
    const values = Array.isArray(value) ? value : value ? [value] : [];
    if (field.required && values.length === 0) return "is needed";
    const allowed = new Set((field.options ?? []).map((o) => o.value));
    return values.every((v) => allowed.has(v)) ? null : "isn't one of the choices";
  }
  const text = Array.isArray(value) ? value.join(", ") : value ?? "";
  if (field.type === "checkbox") return field.required && text !== "true" ? "is needed" : null;
  if (text.trim() === "") return field.required ? "is needed" : null;
  const length = Array.from(text).length;
  if (field.maxlength !== undefined && length > field.maxlength) return `is longer than ${field.maxlength} characters`;
  if (field.element === "select" || field.type === "radio") {
    return (field.options ?? []).some((o) => o.value === text) ? null : "isn't one of the choices";
  }
  if (field.element === "input") {
    switch (field.type) {
      case "email": if (!kEmail.test(text)) return "isn't an email address"; break;
      case "url": if (!isWebAddress(text)) return "isn't a web address"; break;
      case "date": if (!kDate.test(text)) return "isn't a date"; break;
      case "time": if (!kTime.test(text)) return "isn't a time"; break;
      case "datetime-local": if (!kDateTime.test(text)) return "isn't a date and time"; break;
      case "number": {
        const n = Number(text);
        const min = bound(field.min);
        const max = bound(field.max);
        if (!Number.isFinite(n)) return "isn't a number";
        if ((min !== null && n < min) || (max !== null && n > max)) return `isn't a number from ${min ?? "…"} to ${max ?? "…"}`;
        break;
      }
      default: break;
    }
  }
  if (field.pattern !== undefined && field.pattern !== "") {
    const compiled = compilePattern(field.pattern);
    if (compiled) {
      const limit = Math.min(field.maxlength ?? kPatternBound, patternBound(field.pattern));
      if (length > limit) return "doesn't match the format asked for";
      if (!compiled.test(text)) return "doesn't match the format asked for";
    }
  }
  return null;
}

/** Each failing field's line, "{label} {problem}", by name. */
export function formProblems(fields: readonly FormField[], values: Record<string, string | string[]>): Record<string, string> {
  const problems: Record<string, string> = {};
  for (const f of fields) {
    const problem = fieldProblem(f, values[f.name]);
    if (problem) problems[f.name] = `${f.label} ${problem}`;
  }
  return problems;
}

/** How a field is shown. */
export type FieldShape = "textarea" | "chips" | "checkbox" | "date" | "datetime" | "password" | "email" | "url" | "tel" | "number"
  | "time" | "text";

export function fieldShape(field: FormField): FieldShape {
  if (field.element === "textarea") return "textarea";
  if (field.element === "select" || field.type === "radio") return "chips";
  switch (field.type) {
    case "checkbox": return "checkbox";
    case "date": return "date";
    case "datetime-local": return "datetime";
    case "password": case "email": case "url": case "tel": case "number": case "time": return field.type;
    default: return "text";
  }
}

/** Whether a field holds a secret: a password, or a one-time code. */
export const isSecretField = (field: FormField) => field.type === "password" || field.autocomplete === "one-time-code";
