// Page storage. Every key begins "vorn."; a storage that is missing, full or
// refuses access is treated as empty and writes to it are dropped.

const kPrefix = "vorn.";

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string, kind: "local" | "session" = "local"): string | null {
  try {
    return area(kind)?.getItem(kPrefix + key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string | null, kind: "local" | "session" = "local"): void {
  try {
    const store = area(kind);
    if (value === null) store?.removeItem(kPrefix + key);
    else store?.setItem(kPrefix + key, value);
  } catch {
    // A storage that refuses the write keeps its old value; the page goes on.
  }
}
