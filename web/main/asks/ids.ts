// The one form of an ask identifier the page marks seen and reports settled.
const kAskId = /^ak_[0-9a-f]{32}$/;

/** Whether `id` is an ask identifier: "ak_" and 32 lower-case hexadecimal digits. */
export function isAskId(id: unknown): id is string {
  return typeof id === "string" && id.length === 35 && kAskId.test(id);
}
