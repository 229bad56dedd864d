// The sign-in screen: welcome, the three e-mail forms and "Check your email".
import { useEffect, useRef, useState, type FormEvent } from "react";
import { ArrowLeft, Mail } from "lucide-react";
import { Button, Decoration, Field, FormError, IconButton, TasksIllustration, TextInput, Wordmark } from "../../kit";
import { useSession } from "../session/provider";
import type { Provider } from "../session/transport";
import { useShell } from "../shell/shell";
import { kPrivacyAddress, kTermsAddress, sentLine, viewCopy } from "./copy";
import { check, kFields, type FieldName, type FormView } from "./validation";

type View = { name: "welcome" } | { name: FormView } | { name: "sent"; mode: "signup" | "reset"; email: string };

const kProviderName: Record<Provider, string> = { apple: "Apple", google: "Google" };
export const kOpenedForMs = 4_000;

function TitleStrip() {
  const { titleBar } = useShell();
  return <div aria-hidden="true" className={titleBar.drag ? "drag-region" : undefined} style={{ height: titleBar.height }} />;
}

function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <IconButton label="Back" tone="control" onClick={onClick} onMouseDown={(e) => e.preventDefault()}
      style={{ width: 36, height: 36 }}>
      <ArrowLeft size={16} aria-hidden="true" />
    </IconButton>
  );
}

function Welcome({ open }: { open: (view: View) => void }) {
  const session = useSession();
  const [starting, setStarting] = useState<Provider | null>(null);
  const [opened, setOpened] = useState<Provider | null>(null);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const choose = (provider: Provider) => {
    if (!session.signInWith) return;
    setStarting(provider);
    setOpened(null);
    setError(null);
    session.signInWith(provider).then(() => {
      setOpened(provider);
      timer.current = setTimeout(() => setStarting(null), kOpenedForMs);
    }, () => {
      setError(`Couldn't open ${kProviderName[provider]} to sign in. Try again.`);
      setStarting(null);
    });
  };
  const notice = session.browserError ?? error
    ?? (opened ? `Finish signing in with ${kProviderName[opened]} in your browser, then come back here.` : null);
  const busy = starting !== null;
  return (
    <div className="flex flex-col items-center gap-[20px] w-full max-w-[420px] mx-auto px-[24px]">
      {session.adding ? <div className="self-start"><BackButton onClick={() => session.setAdding(false)} /></div> : null}
      {!session.adding ? <Wordmark /> : null}
      <TasksIllustration />
      <h1 className="m-0 text-title text-center">{session.adding ? "Add an account" : "Give Vorn the jobs you keep putting off."}</h1>
      <p className="m-0 text-label tone-text-quiet text-center">
        {session.adding ? "You stay signed in to the one you're on, and switch between them from You."
          : "It works on them while you get on with your day, and asks you before anything big."}
      </p>
      <div className="flex flex-col gap-[10px] w-full">
        {session.signInWith ? (
          <>
            <Button size="lg" tone="primary" label="Continue with Apple" busy={starting === "apple"} disabled={busy}
              onClick={() => choose("apple")} />
            <Button size="lg" tone="secondary" label="Continue with Google" busy={starting === "google"} disabled={busy}
              onClick={() => choose("google")} />
          </>
        ) : null}
        <Button size="lg" tone="secondary" label="Continue with email" icon={<Mail size={16} aria-hidden="true" />}
          disabled={busy} onClick={() => open({ name: "signin" })} />
      </div>
      <div aria-live="polite" className="min-h-[38px] flex items-center justify-center">
        {notice ? <p className={session.browserError || error ? "m-0 caption tone-text-failed text-center" : "m-0 caption tone-text-quiet text-center"}>{notice}</p> : null}
      </div>
      <p className="m-0 caption tone-text-quiet text-center">
        By continuing you agree to the <a href={kTermsAddress} target="_blank" rel="noreferrer" className="underline tone-text-plain">Terms</a>
        {" "}and the <a href={kPrivacyAddress} target="_blank" rel="noreferrer" className="underline tone-text-plain">Privacy Policy</a>.
      </p>
    </div>
  );
}

const kFieldCopy: Record<FieldName, { label: string; type: string }> = {
  name: { label: "Your name", type: "text" },
  email: { label: "Email", type: "email" },
  password: { label: "Password", type: "password" },
};

function FormScreen({ view, open }: { view: FormView; open: (view: View) => void }) {
  const session = useSession();
  const { device } = useShell();
  const copy = viewCopy(view, device);
  const fields = kFields[view];
  const [values, setValues] = useState<Record<FieldName, string>>({ name: "", email: "", password: "" });
  const [touched, setTouched] = useState<Set<FieldName>>(new Set());
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [shy, setShy] = useState(false);
  const messages = Object.fromEntries(fields.map((f) => [f, touched.has(f) ? check(view, f, values[f]) : null]));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setTouched(new Set(fields));
    if (fields.some((f) => check(view, f, values[f]) !== null)) return;
    setBusy(true);
    setFailure(null);
    const run = view === "signin" ? session.signInEmail({ email: values.email, password: values.password })
      : view === "signup" ? session.signUpEmail({ name: values.name, email: values.email, password: values.password })
        : session.requestNewPassword({ email: values.email });
    run.then((result) => {
      setBusy(false);
      if (!result.ok) setFailure(result.error);
      else if (view !== "signin") open({ name: "sent", mode: view, email: values.email.trim() });
    }, () => {
      setBusy(false);
      setFailure("Network error. Try again.");
    });
  };
  const autocomplete = (field: FieldName) => (field === "password" ? (view === "signup" ? "new-password" : "current-password") : field);
  return (
    <>
      <Decoration view={view} shy={shy} />
      <div className="relative flex flex-col gap-[16px] w-full max-w-[420px] mx-auto px-[24px]">
        <BackButton onClick={() => open({ name: view === "signin" ? "welcome" : "signin" })} />
        <h1 className="m-0 text-title">{copy.title}</h1>
        <p className="m-0 text-label tone-text-quiet">{copy.line}</p>
        <form noValidate onSubmit={submit} className="flex flex-col gap-[14px]">
          {fields.map((field, at) => (
            <Field key={field} label={kFieldCopy[field].label} error={messages[field]}>
              <TextInput type={kFieldCopy[field].type} name={field} autoComplete={autocomplete(field)} autoFocus={at === 0}
                value={values[field]} invalid={messages[field] !== null}
                onChange={(e) => setValues((now) => ({ ...now, [field]: e.target.value }))}
                onFocus={() => { if (field === "password") setShy(true); }}
                onBlur={() => {
                  if (field === "password") setShy(false);
                  setTouched((now) => (now.has(field) ? now : new Set([...now, field])));
                }} />
            </Field>
          ))}
          <FormError error={failure} />
          <Button type="submit" size="lg" className="w-full" label={copy.submit} busy={busy} />
        </form>
        <div className="flex flex-col items-center gap-[8px]">
          {copy.links.map((link) => (
            // Leaving the form by a link checks no field: the press keeps the focus where it is.
            <button key={link.text} type="button" className="control bg-transparent border-0 caption tone-text-quiet underline"
              onMouseDown={(e) => e.preventDefault()} onClick={() => open({ name: link.to })}>{link.text}</button>
          ))}
        </div>
      </div>
    </>
  );
}

function Sent({ mode, email, open }: { mode: "signup" | "reset"; email: string; open: (view: View) => void }) {
  const { device } = useShell();
  return (
    <>
      <Decoration view={mode} />
      <div className="relative flex flex-col gap-[16px] w-full max-w-[420px] mx-auto px-[24px]">
        <BackButton onClick={() => open({ name: mode })} />
        <h1 className="m-0 text-title">Check your email</h1>
        <p className="m-0 text-label tone-text-quiet">{sentLine(mode, email, device)}</p>
        <Button size="lg" tone="secondary" className="w-full" label="Back to sign in" onClick={() => open({ name: "signin" })} />
      </div>
    </>
  );
}

export function SignIn() {
  const [view, setView] = useState<View>({ name: "welcome" });
  return (
    <div className="fixed inset-0 overflow-auto bg-background tone-text-plain" data-view={view.name}>
      <TitleStrip />
      {view.name === "welcome" ? <Welcome open={setView} />
        : view.name === "sent" ? <Sent mode={view.mode} email={view.email} open={setView} />
          : <FormScreen key={view.name} view={view.name} open={setView} />}
    </div>
  );
}
