// Invite codes as the person types them: six of the letters and digits that
// can't be mistaken for one another.
/** "{n} month" or "{n} months". */
export const monthsText = (n: number) => `${n} ${n === 1 ? "month" : "months"}`;

export const kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const kCodeLength = 6;
export const kCodeRefused = "That code isn't one Vorn knows. Check it with whoever sent it.";

export type CodeCheck =
  | { kind: "typing"; code: string }
  | { kind: "refused"; code: string }
  | { kind: "wellFormed"; code: string };

/** Upper-cased, without blanks and dashes, cut to six characters. */
export function normaliseCode(text: string): string {
  return Array.from(String(text).slice(0, 64).toUpperCase().replace(/[\s-]/g, "")).slice(0, kCodeLength).join("");
}

/** What the typed text is: still being typed, refused at once, or ready to be looked up. */
export function checkCode(text: string): CodeCheck {
  const code = normaliseCode(text);
  if (Array.from(code).length < kCodeLength) return { kind: "typing", code };
  for (const ch of code) if (!kCodeLetters.includes(ch)) return { kind: "refused", code };
  return { kind: "wellFormed", code };
}

/** The line under the field once a code is found. */
export function invitedLine(inviter: string, offer: { percent: number; months: number } | null | undefined): string {
  if (!offer) return `${inviter} invited you.`;
  return `${inviter} invited you. After your free trial, you get ${offer.percent}% off for ${monthsText(offer.months)}.`;
}
