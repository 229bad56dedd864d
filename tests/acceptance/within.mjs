// A promise's answer, or a failure "WHAT: nothing within MS ms" once that
// long has passed without one; and a check's first truthy answer, asked
// again until it comes.
import assert from "node:assert/strict";

// A promise's answer, or a failure "WHAT: nothing within MS ms" once that
// long has passed without one.
export function within(ms, promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// `check`'s first truthy answer (it may be async and call the program),
// asked every 50 ms; a failure "WHAT: still not so after 10 s" once 10 s
// have passed without one.
export async function until(check, what) {
  const end = Date.now() + 10_000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`${what}: still not so after 10 s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
