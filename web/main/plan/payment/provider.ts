// The card provider's embedded form, as the payment frame page uses it. Only
// this module knows the provider's interface; it runs inside the frame page
// and never in the main window.
import { isSetup, kProviderScript } from "./messages";

/** The form the provider mounts into the page. */
export interface ProviderForm {
  mount(into: HTMLElement): void;
  on(event: "ready" | "loaderror", listener: () => void): void;
  destroy(): void;
}

/** What the provider's script offers for one publishable key. */
export interface ProviderApi {
  form(options: { clientSecret: string; appearance: { scheme: "light" | "dark"; variables: Record<string, string> }; wallets: "never" }): ProviderForm;
  confirm(kind: "setup" | "payment", form: ProviderForm, options: { redirect: "if_required"; returnUrl: string }):
    Promise<{ error?: { message?: string | null } | null }>;
}

/** The global the provider's script defines: a function of the publishable key. */
export const kProviderGlobal = "CardForms";
const kLoadMs = 20_000;

const loaded = new Map<string, Promise<ProviderApi>>();

function loadScript(doc: Document): Promise<(key: string) => ProviderApi> {
  return new Promise((resolve, reject) => {
    const win = doc.defaultView as unknown as Record<string, unknown>;
    const ready = () => {
      const factory = win[kProviderGlobal];
      if (typeof factory === "function") resolve(factory as (key: string) => ProviderApi);
      else reject(new Error("the provider's script defined no form"));
    };
    if (typeof win[kProviderGlobal] === "function") {
      ready();
      return;
    }
    const script = doc.createElement("script");
    script.src = kProviderScript;
    script.async = true;
    const timer = setTimeout(() => fail(), kLoadMs);
    const fail = () => {
      clearTimeout(timer);
      script.remove();
      reject(new Error("the provider's script didn't load"));
    };
    script.addEventListener("load", () => { clearTimeout(timer); ready(); });
    script.addEventListener("error", fail);
    doc.head.append(script);
  });
}

/** The provider for a publishable key, loaded once per key; a failed load is forgotten so the next call loads it again. */
export function loadProvider(key: string, doc: Document = document): Promise<ProviderApi> {
  let api = loaded.get(key);
  if (!api) {
    api = loadScript(doc).then((factory) => factory(key));
    api.catch(() => loaded.delete(key));
    loaded.set(key, api);
  }
  return api;
}

/** Confirms a setup for a "seti_" secret, else a payment, staying in the page unless the provider must redirect. */
export async function confirmForm(api: ProviderApi, form: ProviderForm, secret: string, returnUrl: string): Promise<{ error: string | null }> {
  const answer = await api.confirm(isSetup(secret) ? "setup" : "payment", form, { redirect: "if_required", returnUrl });
  if (answer?.error) return { error: typeof answer.error.message === "string" ? answer.error.message.slice(0, 500) : "" };
  return { error: null };
}

/**
 * The result the provider leaves on the address it sends the person back to after a redirect (the frame page
 * itself): paid (also while it is still processing: the service confirms it), refused, or none for a plain load.
 */
export function returnedResult(search: string): "paid" | "refused" | null {
  let status: string | null;
  try {
    status = new URLSearchParams(search).get("redirect_status");
  } catch {
    return null;
  }
  if (status === "succeeded" || status === "processing") return "paid";
  if (status === "failed" || status === "requires_payment_method") return "refused";
  return null;
}

/** The frame page's own address without what a redirect added: where the provider sends the person back. */
export function returnAddress(href: string): string {
  return href.split(/[?#]/)[0]!;
}
