// The origins the browser tools compare (driver/core/browser/tools/frame.h,
// `url_origin_serialization`) against Node's own `new URL(input).origin`,
// with no npm package. The dump program given as the first argument reads
// the inputs as a JSON array and answers an origin or null for each; for
// every input Node parses, ours is Node's origin; where Node throws, ours
// is null. Inputs: the table below, and every scheme of the list joined
// with every authority and path of the list.
import { execFileSync } from "node:child_process";

const table = [
  "HTTP://EXAMPLE.test:80/x",
  "https://a.test:8443/",
  "https://a.test:443/",
  "ws://h.test:80/",
  "wss://h.test:443/x",
  "ws://h.test:81/",
  "ftp://f.test:21/",
  "ftp://f.test:2121/",
  "file:///tmp/x",
  "file://host/share/x",
  "blob:https://a.test/uuid",
  "blob:http://a.test:8080/uuid",
  "blob:ftp://a.test/x",
  "blob:null/x",
  "blob:",
  "javascript:alert(1)",
  "data:text/html,x",
  "about:blank",
  "About:Foo",
  "mailto:a@b.test",
  "chrome://inspect/#devices",
  "chrome-extension://abcdef/x.html",
  "http://[::1]:8080/",
  "http://[::FFFF:127.0.0.1]/",
  "http://127.1/",
  "http://0x7f.1/",
  "http://b\u00fccher.de/",
  "http://EX%41MPLE.test/",
  "https://user:pass@a.test/",
  "http://a.test:65535/",
  "http://a.test:65536/",
  "http://a.test:/",
  "http:a.test",
  "http://",
  "https:///x",
  "",
  " https://a.test ",
  "\thttps://a.test/\n",
  "x",
  "://a.test",
  "http://a b.test/",
  "http://a.test/\u0000",
];

const schemes = ["http", "https", "ws", "wss", "ftp", "file", "blob:https", "data", "gopher", "web+x"];
const authorities = ["//a.test", "//A.TEST:80", "//a.test:443", "//a.test:21", "//[::1]", "//1.2.3.4:8080", "", "//"];
const paths = ["", "/", "/p?q#f", "x"];
const generated = [];
for (const scheme of schemes) {
  for (const authority of authorities) {
    for (const path of paths) generated.push(`${scheme}:${authority}${path}`);
  }
}

const inputs = [...table, ...generated];
const dump = process.argv[2];
if (!dump) {
  console.error("usage: check_browser_origins.mjs PATH/TO/browser_origin_dump");
  process.exit(2);
}
const { results } = JSON.parse(execFileSync(dump, { input: JSON.stringify(inputs) }).toString());
if (results.length !== inputs.length) {
  console.error(`the dump answered ${results.length} of ${inputs.length} inputs`);
  process.exit(1);
}

let failures = 0;
let parsed = 0;
inputs.forEach((input, i) => {
  let node = null;
  try {
    node = new URL(input).origin;
    parsed += 1;
  } catch {
    // Node refuses it: so must we.
  }
  if (results[i] !== node) {
    failures += 1;
    console.error(`${JSON.stringify(input)}: ours ${JSON.stringify(results[i])}, Node ${JSON.stringify(node)}`);
  }
});
if (parsed === 0) {
  console.error("Node parsed none of the inputs: the check checked nothing");
  process.exit(1);
}
console.log(`browser origins: ${inputs.length - failures} of ${inputs.length} agree with Node (${parsed} parsed)`);
process.exit(failures === 0 ? 0 : 1);
