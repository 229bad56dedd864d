// Checks the built pages: the five pages and the payment frame page at the top, everything else hashed
// under assets/, no source maps, no script inside the markup (the page policy
// allows scripts from the page's own origin only), and overlays that load no
// style sheet, font, kit or component renderer.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dist = process.argv[2] ?? "dist";
const problems = [];
const pages = ["aura.html", "card.html", "index.html", "pay.html", "ring.html", "tray.html"];

const top = readdirSync(dist).sort();
if (JSON.stringify(top) !== JSON.stringify(["assets", ...pages])) problems.push(`top of dist holds ${top.join(", ")}`);
const assets = readdirSync(join(dist, "assets"));
for (const name of assets) {
  if (name.endsWith(".map")) problems.push(`source map ${name}`);
  if (!/-[A-Za-z0-9_-]{8}\.(js|css|woff2)$/.test(name)) problems.push(`unhashed or unexpected asset ${name}`);
}

// Every script of a page, following the module imports inside assets/.
function scriptsOf(html) {
  const seen = new Set();
  const queue = [...html.matchAll(/(?:src|href)="\.\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
  while (queue.length) {
    const name = queue.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    const text = readFileSync(join(dist, "assets", name), "utf8");
    for (const m of text.matchAll(/["'`]\.\/([^"'`]+\.js)["'`]/g)) queue.push(m[1]);
  }
  return [...seen];
}

for (const page of pages) {
  const html = readFileSync(join(dist, page), "utf8");
  for (const tag of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (!/\bsrc=/.test(tag[1]) || tag[2].trim() !== "") problems.push(`${page}: a script inside the markup`);
  }
  if (/\son[a-z]+=/i.test(html)) problems.push(`${page}: an inline event handler`);
  if (/(src|href)="\//.test(html)) problems.push(`${page}: an absolute address`);
  if (page === "ring.html" || page === "aura.html") {
    if (/\.css"/.test(html)) problems.push(`${page}: loads a style sheet`);
    for (const script of scriptsOf(html)) {
      const text = readFileSync(join(dist, "assets", script), "utf8");
      if (/react\.|__REACT|\.woff2|createRoot/.test(text)) problems.push(`${page}: ${script} brings the kit or React`);
    }
  }
}

if (problems.length) {
  console.error(`web: the built pages are unfit:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
