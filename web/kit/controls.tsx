// The kit's controls. All are buttons of type "button" unless given another
// type; keyboard focus shows the brand ring, and a disabled control takes no
// pointer events.
import { useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from "react";
import { LoaderCircle } from "lucide-react";

function classes(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export function Spinner({ size = 18, className }: { size?: number; className?: string }) {
  return <LoaderCircle aria-hidden="true" size={size} className={classes("spinner", className)} />;
}

export type ButtonTone = "primary" | "secondary" | "inset" | "float" | "accent" | "danger" | "remove";
export type ButtonSize = "sm" | "md" | "lg";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  label: ReactNode;
  icon?: ReactNode;
  busy?: boolean;
  tone?: ButtonTone;
  size?: ButtonSize;
  type?: "button" | "submit" | "reset";
}

export function Button({ label, icon, busy = false, tone = "primary", size = "md", disabled, type = "button",
  className, ...rest }: ButtonProps) {
  return (
    <button {...rest} type={type} disabled={busy || disabled} aria-busy={busy || undefined}
      className={classes("control button", `tone-${tone}`, size, className)}>
      {busy ? <Spinner size={size === "sm" ? 16 : 18} /> : icon}
      <span>{label}</span>
    </button>
  );
}

export type IconButtonTone = "float" | "control" | "accent";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  label: string;
  tone?: IconButtonTone;
  children: ReactNode;
}

export function IconButton({ label, tone = "float", children, className, ...rest }: IconButtonProps) {
  return (
    <button {...rest} type="button" aria-label={label} title={label}
      className={classes("control icon-button", tone === "control" ? "control-tone" : tone, className)}>
      {children}
    </button>
  );
}

export interface ChipProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  label: ReactNode;
  tone?: "quiet" | "selected";
  surface?: "page" | "card";
}

export function Chip({ label, tone = "quiet", surface = "page", className, ...rest }: ChipProps) {
  return (
    <button {...rest} type="button" aria-pressed={tone === "selected"}
      className={classes("control chip", surface === "card" && "on-card", tone === "selected" && "selected", className)}>
      <span className="truncate">{label}</span>
    </button>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export function SegmentedChoice<T extends string>({ label, options, value, onChange, disabled = false }: {
  label: string;
  options: Choice<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  const index = Math.max(0, options.findIndex((o) => o.value === value));
  const move = (from: number, step: number, group: HTMLElement) => {
    const next = (from + step + options.length) % options.length;
    const option = options[next];
    if (!option) return;
    onChange(option.value);
    group.querySelectorAll<HTMLButtonElement>("[role=radio]")[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} aria-disabled={disabled || undefined} className="segmented"
      onKeyDown={(e) => {
        if (disabled) return;
        const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1
          : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
        if (step === 0) return;
        e.preventDefault();
        move(index, step, e.currentTarget);
      }}>
      {options.map((option, i) => (
        <button key={option.value} type="button" role="radio" aria-checked={option.value === value}
          tabIndex={i === index ? 0 : -1} disabled={disabled} className="control segment"
          onClick={() => { if (option.value !== value) onChange(option.value); }}>
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function Switch({ on, onChange, label, disabled = false }: {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} disabled={disabled}
      className="control switch" onClick={() => onChange(!on)}>
      <span className="knob" />
    </button>
  );
}

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  surface?: "page" | "card" | "none";
  invalid?: boolean;
}

export function TextInput({ surface = "page", invalid = false, className, ...rest }: TextInputProps) {
  return (
    <input spellCheck={false} autoCorrect="off" autoCapitalize="off" autoComplete="off" {...rest}
      aria-invalid={invalid || undefined}
      className={classes("text-input", surface === "card" && "on-card", surface === "none" && "bare", className)} />
  );
}

export function Field({ label, error, children }: { label: ReactNode; error?: string | null; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-[6px]">
      <span className="caption tone-text-quiet">{label}</span>
      {children}
      {error ? <span className="caption tone-text-failed">{error}</span> : null}
    </label>
  );
}

export function ErrorLine({ text }: { text?: string | null }) {
  if (!text) return null;
  return <p role="alert" className="caption tone-text-failed m-0">{text}</p>;
}

export function FormError({ error }: { error?: string | null }) {
  return (
    <div aria-live="polite" className="min-h-[38px] flex items-center justify-center">
      {error ? <p role="alert" className="caption tone-text-failed text-center line-clamp-2 m-0">{error}</p> : null}
    </div>
  );
}

export function Avatar({ image, initial, colour, size = 56 }: {
  image?: string | null;
  initial: string;
  colour?: string;
  size?: number;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  const showImage = image && failed !== image;
  if (showImage) {
    return <img src={image} alt="" width={size} height={size} onError={() => setFailed(image)}
      style={{ width: size, height: size, borderRadius: "9999px", objectFit: "cover" }} />;
  }
  return (
    <span aria-hidden="true" data-avatar-initial=""
      style={{ width: size, height: size, borderRadius: "9999px", display: "inline-flex", alignItems: "center",
        justifyContent: "center", flex: "none", background: colour ?? "rgb(var(--card))", color: "#1b0710",
        fontWeight: 600, fontSize: size * 0.4, lineHeight: 1 }}>
      {initial}
    </span>
  );
}

export function Wordmark() {
  return (
    <span className="font-semibold text-title">vorn<span className="text-brand">.</span></span>
  );
}
