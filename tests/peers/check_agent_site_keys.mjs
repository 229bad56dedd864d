// The device agent's site keys of address-bar texts against Node's own
// `new URL(...)`: a key is "web:" and the https origin. Node's side follows
// the same steps: Unicode white space trimmed, "https://" put before a text
// without a scheme, no key unless the URL parses with the scheme https and a
// host. The dump program is the first argument.
import { execFileSync } from "node:child_process";

const table = [
  "example.com/path?q=1",
  "  HTTPS://Example.COM:8443/login  ",
  "https://example.com:443/",
  "https://bücher.de/konto",
  "https://例え.テスト",
  "\u3000https://a.example\u2003",
  "http://example.com/",
  "https://",
  "http://",
  "",
  "   ",
  "ftp://files.example",
  "HTTPS://user:pw@Example.com:0443",
  "https://[2001:db8::1]:8443/",
  "https://192.168.0.1",
  "https://0x7f.1",
  "localhost:3000",
  "mailto:a@b.c",
  "about:blank",
  "file:///C:/x",
  "1a://x.example",
  "https://exa mple.com",
  "https://example.com:99999",
  "javascript://example.com/%0aalert(1)",
  "example.com:443",
  "https:example.com",
  "https:/\\example.com",
  "https://xn--bcher-kva.de",
  "https://a..b",
];

function nodeKey(address) {
  const text = address.replace(/^[\s\u0085]+|[\s\u0085]+$/gu, "");
  if (text === "") return null;
  const at = text.indexOf("://");
  const input = at >= 0 && /^[A-Za-z][A-Za-z0-9+.-]*$/.test(text.slice(0, at)) ? text : "https://" + text;
  let url;
  try {
    url = new URL(input);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname === "") return null;
  return "web:" + url.origin;
}

const input = table.map((address) => `site\t${JSON.stringify(address)}\n`).join("");
const ours = execFileSync(process.argv[2], { input }).toString("utf8").split("\n").slice(0, -1).map((l) => JSON.parse(l));
const failures = [];
table.forEach((address, i) => {
  const theirs = nodeKey(address);
  if (ours[i] !== theirs) failures.push(`${JSON.stringify(address)}: ours ${JSON.stringify(ours[i])}, node ${JSON.stringify(theirs)}`);
});
if (failures.length > 0) {
  console.log(failures.join("\n"));
  process.exit(1);
}
console.log(`${table.length} site keys agree with Node ${process.version}`);
