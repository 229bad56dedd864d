// The sign-in forms' checks, made in the page before anything is sent.

export type FormView = "signin" | "signup" | "reset";
export type FieldName = "name" | "email" | "password";

const kEmail = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const kFields: Record<FormView, FieldName[]> = {
  signin: ["email", "password"],
  signup: ["name", "email", "password"],
  reset: ["email"],
};

/** The message for one field's value, or null when it passes. */
export function check(view: FormView, field: FieldName, value: string): string | null {
  if (field === "email") {
    if (value.trim() === "") return "Enter your email.";
    if (!kEmail.test(value.trim())) return "That email doesn't look right.";
    return null;
  }
  if (field === "name") return value.trim() === "" ? "What should Vorn call you?" : null;
  if (value === "") return "Enter your password.";
  if (view === "signup" && [...value].length < 8) return "Use at least 8 characters for your password.";
  return null;
}
