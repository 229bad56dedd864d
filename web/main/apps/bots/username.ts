// The bot username suggested from a Vorn's name.

const kLimit = 29;

/** Letters and digits of the name, each word capitalised, without leading digits, cut to 29, ending in "Bot". */
export function suggestedUsername(vornName: string): string {
  const plain = String(vornName).slice(0, 1000).normalize("NFKD").replace(/[^A-Za-z0-9\s]/g, "");
  const joined = plain.split(/\s+/).filter((w) => w !== "").map((w) => w[0]!.toUpperCase() + w.slice(1)).join("");
  const start = joined.replace(/^[0-9]+/, "") || "My";
  const cut = start.slice(0, kLimit);
  return /bot$/i.test(cut) ? cut : `${cut}Bot`;
}
