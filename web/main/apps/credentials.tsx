// Client credentials for an app added by its address (route
// `app-credentials`): where to add Vorn in the app's own settings, the
// redirect address to give it, and the client ID and secret. The secret goes
// only to its procedure.
import { useEffect, useState } from "react";
import { service } from "../../bridge/service";
import { AppPageFrame, Button, ErrorLine, Field, Figure, TextInput } from "../../kit";
import { useNav, type Route } from "../router";
import { useBeginSignIn } from "./use_apps";

type CredentialsRoute = Extract<Route, { name: "app-credentials" }>;

export const kCredentialsFailed = "That didn't work. Check the client ID, and the secret if there is one.";

export function CredentialsScreen({ route }: { route: Route }) {
  const r = route as CredentialsRoute;
  const { go } = useNav();
  const credentials = service.vorn.apps.serverCredentials.useMutation();
  const begin = useBeginSignIn();
  const [clientId, setClientId] = useState("");
  const [secret, setSecret] = useState("");
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), 1_500);
    return () => clearTimeout(timer);
  }, [copied]);
  const add = async () => {
    if (busy || clientId.trim() === "") return;
    setBusy(true);
    setFailed(null);
    try {
      await credentials.mutateAsync({ url: r.url, clientId: clientId.trim(), ...(secret !== "" ? { clientSecret: secret } : {}) });
      setSecret("");
      await begin({ org: "mcp", permissions: [], url: r.url });
    } catch {
      setFailed(kCredentialsFailed);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-screen="app-credentials" className="h-full">
      <AppPageFrame title="One more step" line={`${r.title} asks you to add Vorn in its own settings first. It takes a minute.`}
        back={() => go({ name: "apps", view: "add" })}>
        <Figure size={72} pose="ask" />
        <section className="panel flex flex-col gap-[12px] p-[16px]">
          <h2 className="m-0 font-medium text-label">In {r.title}</h2>
          <ol className="m-0 flex flex-col gap-[10px] pl-[18px] text-label">
            <li>Open its developer or app settings, and add a new app called Vorn.</li>
            <li className="flex flex-col gap-[6px]">
              <span>When it asks where people come back to, give it this:</span>
              <span className="flex items-center gap-[8px]">
                <code className="caption break-all">{r.redirect}</code>
                <Button size="sm" tone="secondary" label={copied ? "Copied" : "Copy"}
                  onClick={() => { void navigator.clipboard?.writeText(r.redirect).then(() => setCopied(true), () => {}); }} />
              </span>
            </li>
            <li>It gives you a client ID, and maybe a secret. Paste them here.</li>
          </ol>
        </section>
        <Field label="Client ID">
          <TextInput value={clientId} onChange={(e) => setClientId(e.target.value)} />
        </Field>
        <Field label="Client secret, if it gave you one">
          <TextInput type="password" autoComplete="off" value={secret} onChange={(e) => setSecret(e.target.value)} />
        </Field>
        <ErrorLine text={failed} />
        <Button size="lg" label="Add" busy={busy} disabled={clientId.trim() === ""} onClick={() => { void add(); }} />
      </AppPageFrame>
    </div>
  );
}
