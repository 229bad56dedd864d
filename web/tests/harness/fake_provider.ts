// A local fake of the card provider's script for the page tests, answered at
// the provider's address with Playwright's routing.
import type { Page, Route } from "@playwright/test";
import { kProviderScript } from "../../main/plan/payment/messages";

export interface Fake {
  /** The form fails to load after mounting. */
  formFails?: boolean;
  /** What confirming answers: nothing (paid), an error with or without a message. */
  confirm?: { error?: { message?: string } };
  /** Confirming first opens a window, as a provider does when it must send the person elsewhere. */
  redirect?: boolean;
  /** Confirming sends the frame elsewhere and back to its return address with this `redirect_status`. */
  back?: string;
}

/** The fake provider: the global the adapter expects, recording what it was asked in the frame's __fake__. */
export function fakeScript(fake: Fake): string {
  return `(() => {
  const fake = ${JSON.stringify(fake)};
  const seen = { keys: [], forms: [], confirms: [] };
  window.__fake__ = seen;
  window.CardForms = (key) => {
    seen.keys.push(key);
    return {
      form(options) {
        seen.forms.push(options);
        const on = {};
        return {
          mount(into) {
            const input = document.createElement("input");
            input.setAttribute("aria-label", "Card number");
            into.append(input);
            setTimeout(() => (fake.formFails ? on.loaderror : on.ready)?.(), 0);
          },
          on(event, listener) { on[event] = listener; },
          destroy() {},
        };
      },
      async confirm(kind, form, options) {
        seen.confirms.push({ kind, options });
        if (fake.redirect) window.open("about:blank", "_blank");
        if (fake.back) {
          location.href = options.returnUrl + "?payment_intent=pi_1&redirect_status=" + fake.back;
          return new Promise(() => {});
        }
        return fake.confirm ?? {};
      },
    };
  };
})();`;
}

export async function provide(page: Page, fake: Fake, fails = 0): Promise<{ loads: number }> {
  const count = { loads: 0 };
  await page.route(kProviderScript, async (route: Route) => {
    count.loads += 1;
    if (count.loads <= fails) await route.abort("connectionrefused");
    else await route.fulfill({ contentType: "text/javascript", body: fakeScript(fake) });
  });
  return count;
}

