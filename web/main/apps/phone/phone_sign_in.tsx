// The phone sign-in (route `app-sign-in`, and in place of a phone app's page
// without an account): scan a code, or give the number, the code sent to it
// and the two-step password. The password goes only to its procedure.
import { useEffect, useRef, useState } from "react";
import { service } from "../../../bridge/service";
import { AppPageFrame, Button, ErrorLine, Field, TextInput } from "../../../kit";
import { useNav, useCurrentVorn, type Route } from "../../router";
import { QrImage } from "../icon";
import {
  failureText, firstPhoneState, phoneBack, phoneStep, readPhoneAnswer, startLinkPoll, stageLine, useAnother,
  type PhoneState,
} from "./stages";

type SignInRoute = Extract<Route, { name: "app-sign-in" }>;

const keysOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((k): k is string => typeof k === "string") : []);

export function PhoneSignIn({ route }: { route: SignInRoute }) {
  const { go } = useNav();
  const vorn = useCurrentVorn();
  const utils = service.useUtils();
  const link = service.vorn.apps.phoneLink.useMutation();
  const linked = service.vorn.apps.phoneLinked.useMutation();
  const code = service.vorn.apps.phoneCode.useMutation();
  const enter = service.vorn.apps.phoneEnter.useMutation();
  const resend = service.vorn.apps.phoneResend.useMutation();
  const [state, setState] = useState<PhoneState>(() => firstPhoneState(route.by));
  const [busy, setBusy] = useState(false);
  const latest = useRef(state);
  latest.current = state;
  const permissions = keysOf(route.permissions);
  const title = route.title;

  const take = (value: unknown) => {
    const answer = readPhoneAnswer(value);
    if (!answer) {
      setState((s) => ({ ...s, error: failureText(null) }));
      return;
    }
    const step = phoneStep(latest.current, answer, route.account, title);
    if (step.finished) {
      void utils.vorn.apps.list.invalidate(vorn);
      const back = route.back;
      go(back.name === "app" ? { ...back, account: step.finished.account } : back);
      return;
    }
    latest.current = step.state;
    setState(step.state);
  };

  const running = useRef(false);
  const run = async (call: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setState((s) => ({ ...s, error: null }));
    try {
      take(await call());
    } catch (error) {
      setState((s) => ({ ...s, error: failureText(error) }));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  // While at "link", the poll asks whether the phone has scanned it; its failures are ignored.
  const pending = state.stage === "link" ? state.pending : undefined;
  useEffect(() => {
    if (pending === undefined) return undefined;
    return startLinkPoll(() => linked.mutateAsync({ pending }), (value) => {
      const answer = readPhoneAnswer(value);
      if (answer && !(answer.next === "link" && answer.pending === pending && latest.current.qr === answer.qr)) take(value);
    });
  }, [pending]); // eslint-disable-line react-hooks/exhaustive-deps

  const byNumber = () => go({ ...route, by: "number" });
  const setField = (field: string) => setState((s) => ({ ...s, field }));
  const field = state.field;

  let body: React.ReactNode = null;
  let button: React.ReactNode = null;
  switch (state.stage) {
    case "start":
      button = (
        <div className="flex flex-col items-start gap-[8px]">
          <Button size="lg" label="Show the code" busy={busy} onClick={() => { void run(() => link.mutateAsync({ org: route.org, permissions })); }} />
          <Button size="sm" tone="inset" label="Use my phone number instead" onClick={byNumber} />
        </div>
      );
      break;
    case "link":
      body = state.qr ? <QrImage svg={state.qr} size={220} /> : null;
      button = <Button tone="secondary" label="Use my number instead" onClick={byNumber} />;
      break;
    case "phone":
      body = (
        <Field label="Your phone number">
          <TextInput type="tel" inputMode="tel" autoComplete="tel" placeholder="+44 7700 900123" value={field}
            onChange={(e) => setField(e.target.value)} />
        </Field>
      );
      button = <Button size="lg" label="Send code" busy={busy} disabled={field.trim() === ""}
        onClick={() => { void run(() => code.mutateAsync({ org: route.org, phone: field.trim(), permissions })); }} />;
      break;
    case "code":
      body = (
        <Field label="The code">
          <TextInput inputMode="numeric" autoComplete="one-time-code" placeholder="12345" value={field}
            onChange={(e) => setField(e.target.value)} />
        </Field>
      );
      button = <Button size="lg" label="Sign in" busy={busy} disabled={field.trim() === ""}
        onClick={() => { void run(() => enter.mutateAsync({ pending: state.pending!, code: field.trim() })); }} />;
      break;
    case "password":
      body = (
        <Field label="Your two-step password">
          <TextInput type="password" autoComplete="current-password" placeholder="Password" value={field}
            onChange={(e) => setField(e.target.value)} />
        </Field>
      );
      button = <Button size="lg" label="Sign in" busy={busy} disabled={field === ""}
        onClick={() => { void run(() => enter.mutateAsync({ pending: state.pending!, password: field })); }} />;
      break;
  }

  return (
    <div data-screen="app-sign-in" data-stage={state.stage} className="h-full">
      <AppPageFrame title={`Sign in to ${title}`} back={() => go(phoneBack(route))}>
        <p className="m-0 text-label">{stageLine(state, title)}</p>
        {state.notice ? <p role="status" className="m-0 text-label">{state.notice}</p> : null}
        {body}
        <ErrorLine text={state.error} />
        {button}
        {state.stage === "code" ? (
          <p className="m-0 caption tone-text-quiet">Didn't get it?{" "}
            <button type="button" className="control underline bg-transparent border-0 p-0 text-brand"
              onClick={() => { void run(() => resend.mutateAsync({ pending: state.pending! })); }}>Send it another way</button>
          </p>
        ) : null}
        {state.stage === "code" || state.stage === "password" ? (
          <p className="m-0 caption tone-text-quiet">Wrong number?{" "}
            <button type="button" className="control underline bg-transparent border-0 p-0 text-brand"
              onClick={() => setState(useAnother(latest.current))}>Use another</button>
          </p>
        ) : null}
      </AppPageFrame>
    </div>
  );
}

export function PhoneSignInScreen({ route }: { route: Route }) {
  return <PhoneSignIn route={route as SignInRoute} />;
}
