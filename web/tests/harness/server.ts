// A static server for the built pages on 127.0.0.1: web/dist at "/" and the
// kit gallery's own build at "/gallery/". Nothing outside those folders is
// served; an unknown path is a 404.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const kTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

async function file(root: string, path: string): Promise<Buffer | null> {
  const wanted = normalize(join(root, path));
  if (wanted !== root && !wanted.startsWith(root + sep)) return null;
  try {
    if (!(await stat(wanted)).isFile()) return null;
    return await readFile(wanted);
  } catch {
    return null;
  }
}

/** The page server's name in the browser; the browser resolves no other. */
export const kPagesHost = "pages.web.test";
/** A second name for the same server: another origin, for stored files and the screen viewer. */
export const kFilesHost = "files.web.test";

export interface Served {
  origin: string;
  close(): Promise<void>;
}

export async function serve(mounts: Record<string, string>): Promise<Served> {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server: Server = createServer((request, response) => {
    void (async () => {
      let path: string;
      try {
        path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
      } catch {
        path = "";
      }
      const prefix = prefixes.find((p) => path.startsWith(p));
      const body = prefix !== undefined && request.method === "GET"
        ? await file(mounts[prefix]!, path.slice(prefix.length) || "index.html") : null;
      if (body === null) {
        response.writeHead(404, { "content-type": "text/plain" }).end("not found");
        return;
      }
      response.writeHead(200, { "content-type": kTypes[extname(path)] ?? "application/octet-stream",
        "cache-control": "no-store" }).end(body);
    })();
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("the page server has no port");
  return {
    origin: `http://${kPagesHost}:${address.port}`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
