// The URL module (lib/url) against Node's own `new URL(input)`, the
// WHATWG URL parser browsers follow, with no npm package. The dump program
// given as the first argument reads the inputs as a JSON array and answers
// for each; the two must agree:
//   - where Node throws, we fail; where we fail, Node throws;
//   - the scheme is the same, and so are the host and the port (none read
//     as ""); for http and https our origin is Node's `url.origin`; for
//     every scheme our href is Node's `url.href`.
// Inputs are the table below and a fixed set generated from URL pieces.
// A row noted "known: ..." records a divergence we have examined, or one of
// our own bounds: it must still diverge exactly so (we fail, Node accepts),
// or the row must be revisited.
import { execFileSync } from "node:child_process";

const table = [
  // Upper-case scheme and host.
  ["HTTPS://EXAMPLE.COM/Path?Q#F"],
  ["HtTp://WwW.Example.Com:8080"],
  ["FILE:///C:/x"],
  ["JavaScript:alert(1)"],
  // IDNA: domain to ASCII through UTS #46.
  ["http://bücher.de"],
  ["https://BÜCHER.de/"],
  ["https://例え.テスト/"],
  ["http://日本語.jp"],
  ["http://a\uFF0Eb\uFF0Ec"],      // fullwidth full stops
  ["http://a\u3002b"],              // ideographic full stop
  ["http://\uFF0E"],
  ["http://ex\u00ADample.com"],     // soft hyphen: ignored
  ["http://\u00AD/"],               // soft hyphen alone: empty result
  ["http://a\u200Db.de"],           // joiners in a bad context
  ["http://a\u200Cb.de"],
  ["http://\u0915\u094D\u200D\u0937.in"],  // ZWJ after a virama: allowed
  ["http://\u0915\u094D\u200D\u200D\u0937.in", "known: the second ZWJ follows a ZWJ, not a virama, which the CONTEXTJ rule of RFC 5892 refuses (ICU: UIDNA_ERROR_CONTEXTJ); Node 20's parser (Ada) accepts it"],
  ["http://xn--nxasmq6b.com"],      // valid "xn--" labels
  ["http://XN--BCHER-KVA.de"],
  ["http://xn--ls8h.la"],
  ["http://💩.la"],
  ["http://xn--a.de"],              // invalid "xn--" labels
  ["http://xn--"],
  ["http://xn--ü.de"],
  ["http://xn--ab-", "known: the label decodes to ASCII only (\"ab\"), which UTS #46 counts as an error (ICU: UIDNA_ERROR_INVALID_ACE_LABEL); Node 20's parser (Ada) accepts it"],
  ["http://xn---ftp.f", "known: Punycode \"-ftp\" is invalid under RFC 3492 (a delimiter with nothing before it is not consumed; ICU: UIDNA_ERROR_PUNYCODE); Node 20's parser (Ada) accepts it"],
  ["http://faß.de"],                // non-transitional
  ["http://-ü.de"],                 // hyphen errors are ignored
  ["http://ü-.de"],
  ["http://ab--ü.de"],
  ["http://ü_x.de"],                // no STD3 rules
  ["http://\u0301a.de"],            // leading combining mark
  ["http://a\u202Eb.de"],           // disallowed
  ["http://\u05D0\u05D1.de"],       // right-to-left labels
  ["http://a.\u05D0"],
  ["http://\u05D0.1de", "known: in a domain with a right-to-left label every label must start with a letter of class L, R or AL (RFC 5893 rule 1, ICU: UIDNA_ERROR_BIDI); Node 20's parser (Ada) accepts it"],
  ["http://a\u0660.de", "known: an Arabic-Indic digit (Bidi class AN) in a left-to-right label breaks RFC 5893 rule 5, which CheckBidi applies (ICU: UIDNA_ERROR_BIDI); Node 20's parser (Ada) accepts it"],
  ["http://ü b.de"],
  ["http://ü%25.de"],
  ["http://\uFF05\uFF14\uFF11.de"], // fullwidth "%41": maps to a forbidden "%"
  // Percent-encoded host bytes.
  ["http://ex%41mple.com"],
  ["http://b%C3%BCcher.de"],
  ["http://%EF%BB%BFexample.com"],  // U+FEFF is ignored, not a byte-order mark
  ["http://a%20b"],
  ["http://%zz"],
  ["http://ex%2541.com"],
  ["http://a%00b"],
  ["http://a%FFb"],
  ["http://a%C3b"],
  ["http://%31%32%37.0.0.1"],
  // IPv4.
  ["http://1.2.3.4"],
  ["http://1.2.3.4."],
  ["http://1.2.3.4.5"],
  ["http://256.0.0.1"],
  ["http://1.2.3.09"],
  ["http://1.2.3.0x100"],
  ["http://0x7f.1"],
  ["http://127.1"],
  ["http://2130706433"],
  ["http://0177.0.0.1"],
  ["http://0x.0x.0"],
  ["http://4294967295"],
  ["http://4294967296"],
  ["http://foo.09"],
  ["http://foo.0x"],
  ["http://foo.0xg"],
  ["http://1..2"],
  ["http://\uFF11\uFF12\uFF17.0.0.1"],
  // IPv6.
  ["http://[1:0:0:2::3:0]"],
  ["http://[::1"],
  ["http://[::1]:8080"],
  ["http://[0:0:0:0:0:0:0:1]"],
  ["http://[0:0:0:0:0:0:0:0]"],
  ["http://[2001:DB8::A]"],
  ["http://[1:0:1:0:0:1:0:0]"],
  ["http://[::ffff:1.2.3.4]"],
  ["http://[::1.2.3]"],
  ["http://[1::2::3]"],
  ["http://[::1]x"],
  ["http://[%3A%3A1]"],
  ["http://[]"],
  // Ports.
  ["http://x:80"],
  ["https://x:443"],
  ["https://x:0443"],
  ["http://x:443"],
  ["http://x:8080"],
  ["http://x:0"],
  ["http://x:65535"],
  ["http://x:65536"],
  ["http://x:99999999999999999999"],
  ["http://x:"],
  ["http://x:8a"],
  ["http://x:80:80"],
  // User information.
  ["http://user:pass@example.com/"],
  ["http://a@b@example.com"],
  ["http://user:p@ss:w@example.com:81"],
  ["http://@example.com"],
  ["http://user@"],
  ["http://user@/x"],
  ["http://user@:80"],
  // Backslashes, slashes, tabs and line breaks.
  ["http:\\\\example.com\\x"],
  ["https:\\/example.com"],
  ["http:example.com"],
  ["https:/x"],
  ["https:////x"],
  ["http:///x"],
  ["ht\ttp://exa\nmple.com:8\r0/"],
  [" \t\n http://example.com \u0001"],
  ["http://exa mple.com"],
  ["//x"],
  ["example.com"],
  ["/x"],
  ["1http://x"],
  ["http://"],
  ["http:"],
  ["http://?x"],
  ["http://:80"],
  ["http://x]"],
  ["http://a<b"],
  ["http://exa#mple.com"],
  // Trailing dots and empty labels.
  ["http://example.com."],
  ["http://a..b"],
  ["http://.example.com"],
  ["http://."],
  // Other schemes.
  ["ftp://x"],
  ["ftp://x:21"],
  ["ws://x:80"],
  ["wss://x:8443"],
  ["file:///C:/x"],
  ["file://C:/x"],
  ["file://localhost/x"],
  ["file://server/share"],
  ["file:\\\\server\\share"],
  ["file://x:80/"],
  ["file:x"],
  ["javascript:alert(1)"],
  ["about:blank#x"],
  ["about:blank"],
  ["data:text/html,hi"],
  ["mailto:a@b.c"],
  ["foo:\\\\x"],
  ["foo://x"],
  ["foo://x y"],
  ["foo://[::1]:5"],
  ["foo://ñ.test"],
  ["foo://%zz"],
  ["foo://:80"],
  ["foo://"],
  ["foo://u@x\\y"],
  ["http://x/ü?q#f"],
  // Paths, queries and fragments.
  ["http://x/a/./b/../c"],
  ["http://x/a/%2e/b/%2E%2e/c"],
  ["http://x/a/.."],
  ["http://x/a/."],
  ["http://x/.."],
  ["http://x\\a\\..\\b"],
  ["ws://127.0.0.1:9222/devtools/browser/abc"],
  ["ws://127.0.0.1:9222"],
  ["ws://127.0.0.1:9222?q"],
  ["http://x/a b\"<>`{}|^?'\" <>`#'\" <>`{}"],
  ["http://x/%zz%41?%zz#%zz"],
  ["http://x/\u007F?\u007F#\u007F"],
  ["http://x/a?b?c#d#e"],
  ["http://u:p:q@x/"],
  ["http://a@b@c/"],
  ["http://u:@x/"],
  ["http://:p@x/"],
  ["http://u ;=[]^|@x/"],
  ["http://x#"],
  ["http://x?"],
  ["http://x/?#"],
  // Bounds outside the standard, where we fail closed.
  ["http://ü" + "a".repeat(999)],
  ["http://ü" + "a".repeat(1000), "known: ICU refuses a label of more than 1,000 code points that needs Punycode (U_INPUT_TOO_LONG_ERROR); the standard sets no limit"],
  ["http://" + "a".repeat(4096)],
  ["http://" + "a".repeat(4097), "known: our domain bound, kMaxDomainBytes (4,096 bytes)"],
  ["http://x/" + "a".repeat(65536 - 9)],
  ["http://x/" + "a".repeat(65536 - 8), "known: our input bound, kMaxUrlBytes (64 KiB)"],
];

// A fixed sample of URLs put together from pieces (mulberry32, fixed seed).
function generated(count) {
  const schemes = ["http", "HTTPS", "ws", "wss", "ftp", "file", "foo", "h2o", "javascript"];
  const separators = [":", "://", ":/", ":\\\\", ":///", "://\t", ":\\/", ":/\n/"];
  const users = ["", "", "", "u@", "u:p@", "@", "a@b@", "u:@"];
  const hosts = [
    "example.com", "EXAMPLE.com", "bücher.de", "例え.テスト", "a\uFF0Eb", "xn--nxasmq6b", "xn--a", "1.2.3.4",
    "0x7f.1", "127.1", "256.1", "1.2.3.4.5", "[::1]", "[1:0:0:2::3:0]", "[::1", "", "%41b", "%zz", "a b", "a..b",
    "x.", "ex\u00ADample", "foo.09", "[::ffff:1.2.3.4]", "a_b", "-ü", "localhost", "C:", "c|", "%C3%BC", "0",
  ];
  const ports = ["", "", "", ":", ":80", ":443", ":0443", ":8080", ":65536", ":8a", ":21"];
  const rests = ["", "/", "/p?q#f", "?x", "#y", "\\p", " ", "/\u00FC", "/a/../b", "/./C:/x", "/%2e%2E/", "/C|/..",
                 "/a'b?c'd#e`f", "//x/..", "/x y{}<>^|", "?a b\u0001"];
  let seed = 20240517;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const out = [];
  for (let i = 0; i < count; i += 1) {
    out.push(pick(schemes) + pick(separators) + pick(users) + pick(hosts) + pick(ports) + pick(rests));
  }
  return out;
}

function nodeAnswer(input) {
  try {
    const url = new URL(input);
    return { ok: true, scheme: url.protocol.slice(0, -1), host: url.hostname, port: url.port, origin: url.origin, href: url.href };
  } catch {
    return { ok: false };
  }
}

// Where the two differ, in words; null when they agree.
function difference(ours, node) {
  if (!node.ok) return ours.ok ? `Node throws; we answer ${JSON.stringify(ours)}` : null;
  if (!ours.ok) return `Node accepts (${JSON.stringify(node)}); we fail with ${ours.error}`;
  if (ours.scheme !== node.scheme) return `scheme ${ours.scheme}, Node ${node.scheme}`;
  if ((ours.host ?? "") !== node.host) return `host ${JSON.stringify(ours.host)}, Node ${JSON.stringify(node.host)}`;
  if ((ours.port === null ? "" : String(ours.port)) !== node.port) return `port ${ours.port}, Node "${node.port}"`;
  if ((ours.scheme === "http" || ours.scheme === "https") && ours.origin !== node.origin) {
    return `origin ${ours.origin}, Node ${node.origin}`;
  }
  if (ours.href !== node.href) {
    return `href ${JSON.stringify(ours.href)}, Node ${JSON.stringify(node.href)}`;
  }
  return null;
}

const rows = [...table.map(([input, note]) => ({ input, note })), ...generated(3000).map((input) => ({ input }))];
const dump = JSON.parse(execFileSync(process.argv[2], { input: JSON.stringify(rows.map((row) => row.input)), encoding: "utf8" }));
if (dump.results.length !== rows.length) {
  console.log(`the dump answered ${dump.results.length} of ${rows.length} inputs`);
  process.exit(1);
}
let failures = 0;
let known = 0;
rows.forEach((row, i) => {
  const ours = dump.results[i];
  const node = nodeAnswer(row.input);
  const diff = difference(ours, node);
  if (row.note?.startsWith("known:")) {
    known += 1;
    if (ours.ok || !node.ok) {
      failures += 1;
      console.log(`${JSON.stringify(row.input)}: recorded as a divergence (we fail, Node accepts), but ours ${JSON.stringify(ours)}, Node ${JSON.stringify(node)}\n  ${row.note}`);
    }
  } else if (diff !== null) {
    failures += 1;
    console.log(`${JSON.stringify(row.input)}: ${diff}`);
  }
});
const accepted = dump.results.filter((r) => r.ok).length;
console.log(`checked ${rows.length} inputs (${table.length} in the table, ${accepted} accepted), ${known} known divergences, ${failures} failures`);
process.exit(failures || table.length < 60 ? 1 : 0);
