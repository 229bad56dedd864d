// The e-mail sign-in, sign-up and password reset posts, and the fixed text
// for each outcome; the screens show these texts unchanged.
import type { SessionTransport } from "./transport";

export type AuthResult = { ok: true; token?: string | null } | { ok: false; error: string };

export const kNetworkError = "Network error. Try again.";

export function sessionErrorText(code: string): string | null {
  if (code === "access_denied") return null;
  if (code === "account_already_linked_to_different_user") return "That account is already on another Vorn account.";
  return "That didn't sign you in. Try again.";
}

async function post(transport: SessionTransport, path: string, values: Record<string, unknown>) {
  return transport.call({ method: "POST", path: `/api/auth${path}`, headers: { "content-type": "application/json" },
    body: JSON.stringify(values) });
}

const success = (status: number) => status >= 200 && status <= 299;

export async function signInEmail(transport: SessionTransport, values: { email: string; password: string }):
  Promise<AuthResult> {
  try {
    const answer = await post(transport, "/sign-in/email", { email: values.email.trim(), password: values.password });
    if (success(answer.status)) {
      let token: string | null = answer.headers["set-auth-token"] ?? null;
      if (token === null) {
        try {
          const body = JSON.parse(answer.body) as { token?: unknown };
          token = typeof body.token === "string" ? body.token : null;
        } catch {
          token = null;
        }
      }
      return { ok: true, token };
    }
    if (answer.status === 403) return { ok: false, error: "Verify your email first. The link is in your inbox." };
    if (answer.status === 401) return { ok: false, error: "Wrong email or password." };
    return { ok: false, error: "Couldn't sign in. Try again." };
  } catch {
    return { ok: false, error: kNetworkError };
  }
}

export async function signUpEmail(transport: SessionTransport,
  values: { name: string; email: string; password: string }): Promise<AuthResult> {
  try {
    const body: Record<string, unknown> = { name: values.name.trim(), email: values.email.trim(), password: values.password };
    if (transport.signUpReturn) body.callbackURL = await transport.signUpReturn();
    const answer = await post(transport, "/sign-up/email", body);
    if (success(answer.status)) return { ok: true };
    if (answer.status === 400 || answer.status === 422) {
      let message = "";
      try {
        const parsed = JSON.parse(answer.body) as { message?: unknown };
        message = typeof parsed.message === "string" ? parsed.message : "";
      } catch {
        message = "";
      }
      if (/exists|already/i.test(message)) return { ok: false, error: "That email already has an account. Sign in instead." };
    }
    return { ok: false, error: "Couldn't create your account. Try again." };
  } catch {
    return { ok: false, error: kNetworkError };
  }
}

export async function requestNewPassword(transport: SessionTransport, values: { email: string }): Promise<AuthResult> {
  try {
    await post(transport, "/request-password-reset", { email: values.email.trim(), redirectTo: "/reset-password" });
    return { ok: true };
  } catch {
    return { ok: false, error: kNetworkError };
  }
}
