// The fields of a form ask, each as its shape says, with their checks, and
// the date field's calendar.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { DayPicker } from "react-day-picker";
import { Calendar } from "lucide-react";
import { Button, Chip, TextInput } from "../../kit";
import { fieldDefaults } from "./answers";
import { chooseDay, chooseTime, dayWords, kFirstMonth, lastMonth, valueDay, valueTime } from "./date_value";
import { fieldShape, formProblems } from "./fields";
import type { FormField } from "./records";

type Values = Record<string, string | string[]>;

function DateField({ field, value, onChange, withTime }: { field: FormField; value: string; onChange: (v: string) => void;
  withTime: boolean }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const day = valueDay(value);
  const now = new Date();
  useEffect(() => {
    if (!open) return undefined;
    const outside = (event: PointerEvent) => { if (!box.current?.contains(event.target as Node)) setOpen(false); };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  return (
    <div ref={box} className="relative flex flex-col gap-[6px]"
      onKeyDown={(e) => { if (e.key === "Escape" && open) { e.preventDefault(); e.stopPropagation(); close(); } }}>
      <span className="caption tone-text-quiet" id={`${field.name}-label`}>{field.label}</span>
      <div className="flex gap-[8px]">
        <button ref={button} type="button" aria-labelledby={`${field.name}-label ${field.name}-day`} aria-expanded={open}
          className="control text-input flex items-center gap-[8px] text-left" onClick={() => setOpen((o) => !o)}>
          <Calendar size={16} aria-hidden="true" /><span id={`${field.name}-day`}>{dayWords(value)}</span>
        </button>
        {withTime ? (
          <TextInput type="time" aria-label={`${field.label}, time`} disabled={!day} value={day ? valueTime(value) : ""}
            onChange={(e) => onChange(chooseTime(e.target.value, value))} className="w-[120px]" />
        ) : null}
      </div>
      {open ? (
        <div role="dialog" aria-label={`${field.label}: calendar`} className="absolute left-0 top-full z-30 mt-[6px] rounded-[20px] p-[12px] tone-float shadow-float">
          <DayPicker mode="single" weekStartsOn={1} showOutsideDays captionLayout="dropdown" autoFocus
            startMonth={kFirstMonth} endMonth={lastMonth(now)} defaultMonth={day ?? now} selected={day ?? undefined}
            onSelect={(picked) => {
              if (!picked) return;
              onChange(chooseDay(picked, withTime, value));
              if (!withTime) close();
            }}
            classNames={{ outside: "rdp-outside tone-text-quiet" }} />
          <div className="flex gap-[8px] pt-[8px]">
            <Button size="sm" tone="secondary" label="Today" onClick={() => {
              onChange(chooseDay(new Date(), withTime, value));
              if (!withTime) close();
            }} />
            {value ? <Button size="sm" tone="secondary" label="Clear" onClick={() => onChange("")} /> : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}

function OneField({ field, value, problem, onChange }: { field: FormField; value: string | string[]; problem?: string;
  onChange: (v: string | string[]) => void }) {
  const shape = fieldShape(field);
  const text = Array.isArray(value) ? value.join(", ") : value;
  const line = problem ? <span className="caption tone-text-failed" role="alert">{problem}</span> : null;
  switch (shape) {
    case "date": case "datetime":
      return <div className="flex flex-col gap-[4px]"><DateField field={field} value={text} onChange={onChange} withTime={shape === "datetime"} />{line}</div>;
    case "checkbox":
      return (
        <label className="flex items-center gap-[8px] text-label">
          <input type="checkbox" checked={text === "true"} onChange={(e) => onChange(e.target.checked ? "true" : "false")} />
          {field.label}{line}
        </label>
      );
    case "chips": {
      const picked = Array.isArray(value) ? value : value ? [value] : [];
      return (
        <fieldset className="m-0 p-0 border-0 flex flex-col gap-[6px]">
          <legend className="caption tone-text-quiet">{field.label}</legend>
          <div className="flex flex-wrap gap-[6px]">
            {(field.options ?? []).map((o) => {
              const on = picked.includes(o.value);
              return <Chip key={o.value} label={o.text} tone={on ? "selected" : "quiet"}
                onClick={() => onChange(field.multiple ? (on ? picked.filter((p) => p !== o.value) : [...picked, o.value]) : o.value)} />;
            })}
          </div>
          {line}
        </fieldset>
      );
    }
    case "textarea":
      return (
        <label className="flex flex-col gap-[6px]">
          <span className="caption tone-text-quiet">{field.label}</span>
          <textarea className="text-input min-h-[80px]" value={text} placeholder={field.placeholder}
            maxLength={field.maxlength} onChange={(e) => onChange(e.target.value)} />
          {line}
        </label>
      );
    default:
      return (
        <label className="flex flex-col gap-[6px]">
          <span className="caption tone-text-quiet">{field.label}</span>
          <TextInput type={shape} value={text} placeholder={field.placeholder} autoComplete={field.autocomplete ?? "off"}
            onChange={(e) => onChange(e.target.value)} invalid={!!problem} />
          {line}
        </label>
      );
  }
}

/** A form's fields and its send button; sends only when every check passes. */
export function AskForm({ fields, button = "Send", onSend }: { fields: FormField[]; button?: string; onSend: (values: Values) => void }) {
  const [values, setValues] = useState<Values>(() => fieldDefaults(fields));
  const [problems, setProblems] = useState<Record<string, string>>({});
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const found = formProblems(fields, values);
    setProblems(found);
    if (Object.keys(found).length === 0) onSend(values);
  };
  return (
    <form noValidate className="flex flex-col gap-[12px]" onSubmit={submit}>
      {fields.map((f) => (
        <OneField key={f.name} field={f} value={values[f.name] ?? ""} problem={problems[f.name]}
          onChange={(v) => setValues((was) => ({ ...was, [f.name]: v }))} />
      ))}
      <Button type="submit" size="lg" label={button} />
    </form>
  );
}
