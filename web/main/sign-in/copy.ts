// The fixed copy of the sign-in views, built with the shell's device noun.
import type { FormView } from "./validation";

export interface ViewCopy {
  title: string;
  line: string;
  submit: string;
  links: { text: string; to: FormView }[];
}

export function viewCopy(view: FormView, device: string): ViewCopy {
  switch (view) {
    case "signin": return {
      title: "Welcome back",
      line: "Sign in with the email you made your account with.",
      submit: "Sign in",
      links: [{ text: "Forgot your password?", to: "reset" }, { text: "New to Vorn? Make an account", to: "signup" }],
    };
    case "signup": return {
      title: "Make your account",
      line: "Then give Vorn its first job. It keeps working when you close the app.",
      submit: "Make my account",
      links: [{ text: "Already have one? Sign in", to: "signin" }],
    };
    case "reset": return {
      title: "Choose a new password",
      line: `Vorn emails you a link. Open it on this ${device} and pick a new one.`,
      submit: "Email me the link",
      links: [{ text: "Remembered it? Sign in", to: "signin" }],
    };
  }
}

export function sentLine(mode: "signup" | "reset", email: string, device: string): string {
  return mode === "signup"
    ? `Vorn sent a link to ${email}. Open it on this ${device} and you're in.`
    : `If ${email} has an account, a link to choose a new password is on its way.`;
}

/** The maker's pages the caption links to. */
export const kTermsAddress = "https://vorn.invalid/terms";
export const kPrivacyAddress = "https://vorn.invalid/privacy";
