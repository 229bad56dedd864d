// What the export readers yield: one row per credential found, and the count
// of entries left out.

export interface SignInRow {
  kind: "sign-in";
  title: string;
  url: string;
  username: string;
  password: string;
  /** The verification-code text; may be empty. */
  seed: string;
}

export interface CardRow {
  kind: "card";
  title: string;
  number: string;
  expiry: string;
  cvc: string;
  name: string;
}

export interface PasskeyRow {
  kind: "passkey";
  title: string;
  rpId: string;
  username: string;
  credentialId: string;
  userHandle: string;
  key: string;
}

export type ExportRow = SignInRow | CardRow | PasskeyRow;

export interface ReadExport {
  /** The exporting application's name, or null. */
  app: string | null;
  rows: ExportRow[];
  skipped: number;
}

export type ReadResult = { read: ReadExport } | { problem: string };

/** Gives the page a turn to paint between chunks of a long read. */
export const yieldToPage = (): Promise<void> => new Promise((done) => setTimeout(done, 0));
