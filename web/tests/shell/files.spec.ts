import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test, expect, invoke, type Program } from "./program";

// The main window's file commands on real files: file_facts of a file and a
// folder (the folder is left out, as the page's folders notice expects), and
// upload_file to a storage stand-in over HTTPS (the only scheme the program
// sends files to), whose status comes back as the answer; a server whose
// certificate no trusted authority signed gets nothing.

interface Put { method: string; url: string; headers: Record<string, string | string[] | undefined>; body: Buffer }

/** An HTTPS storage stand-in on 127.0.0.1 answering every request with `status`, keeping each. */
async function storage(program: Program, status: number, tls = program.tls):
  Promise<{ port: number; puts: Put[]; close(): Promise<void> }> {
  const puts: Put[] = [];
  const server = createServer({ cert: readFileSync(tls.cert), key: readFileSync(tls.key) },
    (request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        puts.push({ method: request.method!, url: request.url!, headers: request.headers, body: Buffer.concat(chunks) });
        response.writeHead(status).end();
      });
    });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", () => done()));
  return {
    port: (server.address() as { port: number }).port,
    puts,
    close: () => new Promise<void>((done) => { server.closeAllConnections(); server.close(() => done()); }),
  };
}

test("file_facts of a real file and a folder: the file's facts, the folder left out", async ({ open, program }) => {
  const page = await open("main");
  const folder = join(program.home, "Reports");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "q3.csv");
  writeFileSync(file, "a,b\n1,2\n");
  expect(await invoke(page, "file_facts", { paths: [folder, file] })).toEqual([
    { path: file, name: "q3.csv", mediaType: "text/csv", bytes: 8, thumb: null },
  ]);
});

test("upload_file puts the file's bytes with the given headers to HTTPS storage and answers its status",
  async ({ open, program }) => {
    const page = await open("main");
    const file = join(program.home, "report.txt");
    writeFileSync(file, "twelve bytes");
    for (const status of [200, 403]) {
      const store = await storage(program, status);
      try {
        const url = `https://127.0.0.1:${store.port}/storage/key-${status}?sig=s`;
        expect(await invoke(page, "upload_file", { send: { path: file, url,
          headers: { "content-type": "text/plain", "x-amz-meta-name": "report.txt" } } })).toBe(status);
        expect(store.puts).toHaveLength(1);
        const [put] = store.puts;
        expect([put!.method, put!.url, put!.body.toString()]).toEqual(["PUT", `/storage/key-${status}?sig=s`, "twelve bytes"]);
        expect(put!.headers).toMatchObject({ "content-type": "text/plain", "x-amz-meta-name": "report.txt" });
      } finally {
        await store.close();
      }
    }
    // A server whose certificate no trusted authority signed is never sent the file.
    const own = mkdtempSync(join(tmpdir(), "web-shell-self-signed-"));
    try {
      const tls = { cert: join(own, "cert.pem"), key: join(own, "key.pem") };
      execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", tls.key, "-out", tls.cert, "-subj", "/CN=127.0.0.1", "-days", "2",
        "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
      const untrusted = await storage(program, 200, tls);
      try {
        expect(await invoke(page, "upload_file", { send: { path: file,
          url: `https://127.0.0.1:${untrusted.port}/storage/key-1`, headers: {} } }))
          .toEqual({ rejected: "report.txt didn't upload. Check the internet connection." });
        expect(untrusted.puts).toEqual([]);
      } finally {
        await untrusted.close();
      }
    } finally {
      rmSync(own, { recursive: true, force: true });
    }
    // A file that isn't there sends nothing.
    const store = await storage(program, 200);
    try {
      expect(await invoke(page, "upload_file", { send: { path: join(program.home, "gone.txt"),
        url: `https://127.0.0.1:${store.port}/storage/key-9`, headers: {} } }))
        .toEqual({ rejected: "Couldn't read gone.txt." });
      expect(store.puts).toEqual([]);
    } finally {
      await store.close();
    }
  });
