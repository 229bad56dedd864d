// The certificate connection (route `app-certificate`): a screen per file,
// its password when asked now, and the number; and the progress card an app
// page shows while such a connection is unfinished. Passwords go only to
// their procedure.
import { useRef, useState } from "react";
import { Check, Upload } from "lucide-react";
import { service } from "../../../bridge/service";
import { kCertificateMostBytes } from "../../../bridge/service/apps_procedures";
import { AppPageFrame, Button, ErrorLine, Field, LoadFailedRow, PlaceholderLines, Section, TextInput } from "../../../kit";
import { useNav, useCurrentVorn, type Route } from "../../router";
import { outsideAddress, type Certificate, type Org } from "../model";
import { failureText } from "../phone/stages";
import { useAppsList } from "../use_apps";
import {
  base64Of, fileSize, followingScreen, heldOf, position, previousScreen, progressRows, readScreen,
} from "./screens";

type CertificateRoute = Extract<Route, { name: "app-certificate" }>;

const keysOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((k): k is string => typeof k === "string") : []);

export function ProgressCard({ org, certificate }: { org: Org; certificate: Certificate }) {
  const vorn = useCurrentVorn();
  const utils = service.useUtils();
  const step = service.vorn.apps.certificate.useMutation();
  const [failed, setFailed] = useState<string | null>(null);
  const rows = progressRows(certificate, certificate.number ?? `Connect ${org.title}`);
  const over = async () => {
    setFailed(null);
    try {
      await step.mutateAsync({ org: org.id, step: { kind: "over" } });
    } catch (error) {
      setFailed(failureText(error));
    }
    await utils.vorn.apps.list.invalidate(vorn);
  };
  return (
    <section aria-label="Connecting, part way" className="panel flex flex-col gap-[10px] p-[16px]">
      <h2 className="m-0 font-medium text-label">Connecting, part way</h2>
      <p className="m-0 caption tone-text-quiet">What you've added is kept at Vorn until you connect or start over, so you can carry on from any of your devices.</p>
      <ul className="m-0 flex list-none flex-col gap-[6px] p-0">
        {rows.map((row) => (
          <li key={row.key} className="flex items-center gap-[8px]" data-row={row.key}>
            <span style={{ width: 18 }}>{row.checked ? <Check size={16} aria-label="Done" /> : null}</span>
            <span className="flex flex-col">
              <span className="text-label">{row.next ? "Next. " : ""}{row.title}</span>
              <span className="caption tone-text-quiet">{row.line}</span>
            </span>
          </li>
        ))}
      </ul>
      <Button size="sm" tone="secondary" label="Start over" busy={step.isPending} onClick={() => { void over(); }} />
      <ErrorLine text={failed} />
    </section>
  );
}

export function CertificateScreen({ route }: { route: Route }) {
  const r = route as CertificateRoute;
  const { go } = useNav();
  const vorn = useCurrentVorn();
  const utils = service.useUtils();
  const list = useAppsList();
  const step = service.vorn.apps.certificate.useMutation();
  const org = list.data?.orgs.find((o) => o.id === r.org);
  const certificate = org?.certificate;
  const [password, setPassword] = useState("");
  const [number, setNumber] = useState("");
  const [failed, setFailed] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const appPage: Route = { name: "app", id: r.app };
  const screen = certificate ? readScreen(certificate, r.screen) : null;

  if (!org || !certificate || !screen) {
    return (
      <div data-screen="app-certificate" className="h-full">
        <AppPageFrame title="Apps" back={() => go(appPage)}>
          {list.isPending ? <div className="later"><PlaceholderLines /></div>
            : list.isError && !list.data ? <LoadFailedRow what="this app" onRetry={() => { void list.refetch(); }} />
              : <p className="m-0 text-label tone-text-quiet">This app isn't available here.</p>}
        </AppPageFrame>
      </div>
    );
  }

  const open = (name: string) => go({ ...r, screen: name });
  const back = () => {
    const previous = previousScreen(certificate, r.screen);
    go(previous ? { ...r, screen: previous } : appPage);
  };
  const forward = () => {
    const following = followingScreen(certificate, r.screen);
    if (following) open(following);
  };
  const send = async (body: Parameters<typeof step.mutateAsync>[0]["step"], then: () => void) => {
    if (step.isPending) return;
    setFailed(null);
    try {
      const answer = await step.mutateAsync({ org: org.id, step: body });
      await utils.vorn.apps.list.invalidate(vorn);
      if (answer.next === "failed") setFailed(typeof answer.why === "string" ? answer.why : failureText(null));
      else if (answer.next === "connected") go(appPage);
      else then();
    } catch (error) {
      setFailed(failureText(error));
    }
  };
  const pick = async (file: File | undefined) => {
    if (!file || screen.kind !== "file") return;
    if (file.size > kCertificateMostBytes) {
      setFailed(failureText(null));
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    await send({ kind: "file", file: screen.file.id, name: file.name.slice(0, 500), data: base64Of(bytes) }, () => {});
  };

  let title = "";
  let line: string | undefined;
  let content: React.ReactNode = null;
  let foot: React.ReactNode = null;
  if (screen.kind === "file") {
    const { file } = screen;
    const held = heldOf(certificate, file.id);
    const has = held?.held === "picked" || held?.held === "kept";
    title = file.title;
    line = file.line;
    content = (
      <>
        <input ref={picker} type="file" accept=".p12,.pfx,application/x-pkcs12" aria-label="Certificate file" className="hidden"
          onChange={(e) => { void pick(e.target.files?.[0]); e.target.value = ""; }} />
        {has ? (
          <div className="panel flex items-center gap-[12px] p-[14px]">
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="text-label">{held?.name ?? file.title}</span>
              {held?.bytes !== undefined ? <span className="caption tone-text-quiet">{fileSize(held.bytes)}</span> : null}
            </span>
            <Button size="sm" tone="secondary" label="Change" onClick={() => picker.current?.click()} />
          </div>
        ) : (
          <button type="button" className="control panel flex flex-col items-center gap-[6px] p-[24px]"
            onClick={() => picker.current?.click()}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => { e.preventDefault(); void pick(e.dataTransfer.files[0]); }}>
            <Upload size={22} aria-hidden="true" />
            <span className="text-label">Add the certificate file</span>
            <span className="caption tone-text-quiet">A .p12 file</span>
          </button>
        )}
        {(file.keptLines ?? []).map((l) => <p key={l} className="m-0 caption tone-text-quiet">{l}</p>)}
        {file.how && file.how.length > 0 ? (
          <Section title="How to get it">
            <ol className="m-0 flex flex-col gap-[4px] pl-[18px] text-label">{file.how.map((h) => <li key={h}>{h}</li>)}</ol>
          </Section>
        ) : null}
        {certificate.site && outsideAddress(certificate.site.url) ? (
          <a href={outsideAddress(certificate.site.url)!} target="_blank" rel="noreferrer noopener" className="caption text-brand">{certificate.site.title}</a>
        ) : null}
      </>
    );
    foot = (
      <div className="flex flex-wrap gap-[8px]">
        {has ? <Button size="lg" label="Continue" onClick={forward} /> : null}
        {file.optional ? (
          <Button size="lg" tone="secondary" label="Skip for now" busy={step.isPending}
            onClick={() => { void send({ kind: "skip", file: file.id }, forward); }} />
        ) : null}
      </div>
    );
  } else if (screen.kind === "password") {
    const { file } = screen;
    const held = heldOf(certificate, file.id);
    title = "Its password";
    if (held?.held === "kept") {
      line = `${held.name ?? file.title} is open. Vorn has what it needs from it.`;
      foot = <Button size="lg" label="Continue" onClick={forward} />;
    } else {
      line = `The one you set when you downloaded ${held?.name ?? "it"}.`;
      content = (
        <Field label={`${file.title} password`}>
          <TextInput type="password" autoComplete="off" placeholder="Password" value={password}
            onChange={(e) => setPassword(e.target.value)} />
        </Field>
      );
      foot = <Button size="lg" label="Continue" busy={step.isPending} disabled={password === ""}
        onClick={() => { void send({ kind: "password", file: file.id, password }, () => { setPassword(""); forward(); }); }} />;
    }
  } else {
    title = certificate.number ?? `Connect ${org.title}`;
    line = certificate.numberLine;
    const asked = certificate.number !== undefined;
    content = (
      <>
        {asked ? (
          <Field label={certificate.number}>
            <TextInput placeholder="1234567T" value={number} onChange={(e) => setNumber(e.target.value)} />
          </Field>
        ) : null}
        {certificate.numberWhy && certificate.numberWhy.length > 0 ? (
          <Section title="Why Vorn asks">
            {certificate.numberWhy.map((l) => <p key={l} className="m-0 caption tone-text-quiet">{l}</p>)}
          </Section>
        ) : null}
      </>
    );
    foot = <Button size="lg" label="Connect" busy={step.isPending} disabled={asked && number.trim() === ""}
      onClick={() => { void send({ kind: "connect", ...(asked ? { number: number.trim() } : {}), permissions: keysOf(r.permissions) }, () => {}); }} />;
  }

  return (
    <div data-screen="app-certificate" data-step={r.screen} className="h-full">
      <AppPageFrame title={title} line={line} back={back}>
        <p className="m-0 caption tone-text-quiet">{position(certificate, r.screen)}</p>
        {content}
        <ErrorLine text={failed} />
        {foot}
      </AppPageFrame>
    </div>
  );
}
