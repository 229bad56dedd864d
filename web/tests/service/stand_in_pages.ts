// The stand-in service's own pages under "/stand-in/": a fake screen viewer
// that posts the window messages its address scripts and lists what it was
// sent, and stored files' views and downloads as local addresses. The page
// tests reach these under the files host, an origin other than the pages'.
import type { ServerResponse } from "node:http";
import { PNG } from "pngjs";

/** The viewer: "?say=" is a JSON list of messages posted to the parent once loaded; `say(m)` posts one more. */
const kViewer = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Viewer</title>
<style>body{margin:0;background:#223;color:#dde;font:14px sans-serif;display:flex;align-items:center;justify-content:center;height:100vh}</style>
</head><body><main><p id="where"></p><ol id="heard"></ol></main><script>
const heard = document.getElementById("heard");
addEventListener("message", (e) => {
  const li = document.createElement("li");
  li.textContent = typeof e.data === "string" ? e.data : JSON.stringify(e.data);
  heard.append(li);
});
addEventListener("hashchange", () => { document.getElementById("where").textContent = location.hash; });
document.getElementById("where").textContent = location.hash;
window.say = (m) => parent.postMessage(m, "*");
let script = [];
try { script = JSON.parse(new URLSearchParams(location.search).get("say") || "[]"); } catch { script = []; }
for (const m of script) window.say(m);
</script></body></html>`;

const kMarkup = "<p id=\"made\">made by markup</p><script>document.body.insertAdjacentHTML(\"beforeend\", \"<p id=ran>ran</p>\");"
  + " try { parent.document.body.dataset.reached = \"yes\"; } catch {}</script>";

const kFiles: Record<string, { type: string; body: string }> = {
  "notes.txt": { type: "text/plain; charset=utf-8", body: "Plain notes.\n" },
  // Markup with a script, served as text, and the same served as markup by a careless server.
  "page.txt": { type: "text/plain; charset=utf-8", body: kMarkup },
  "mislabelled.txt": { type: "text/html; charset=utf-8", body: kMarkup },
  "report.pdf": { type: "application/pdf", body: "%PDF-1.1\n%%EOF\n" },
};

/** A 40x30 picture in the brand's colour. */
const kPicture = (() => {
  const png = new PNG({ width: 40, height: 30 });
  for (let at = 0; at < png.data.length; at += 4) png.data.set([190, 52, 109, 255], at);
  return PNG.sync.write(png);
})();

export function answerStandInPage(path: string, response: ServerResponse): boolean {
  if (path === "/stand-in/viewer") {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" }).end(kViewer);
    return true;
  }
  const file = /^\/stand-in\/files\/(?:download\/)?([A-Za-z0-9._-]+)$/.exec(path)?.[1];
  if (file === undefined) return false;
  if (file.endsWith(".png")) {
    response.writeHead(200, { "content-type": "image/png", "cache-control": "no-store" }).end(kPicture);
    return true;
  }
  const known = kFiles[file];
  if (!known) {
    response.writeHead(404, { "content-type": "text/plain" }).end("not found");
    return true;
  }
  response.writeHead(200, { "content-type": known.type, "cache-control": "no-store",
    "content-disposition": path.includes("download") ? "attachment" : "inline" }).end(known.body);
  return true;
}
