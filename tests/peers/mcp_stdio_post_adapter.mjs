// Makes the device agent's "/mcp" route a stdio MCP server: reads one
// JSON-RPC message per line on standard input, POSTs {"message": m} to the
// route (one message per request, in order), and writes each answer body
// as one line to standard output unless the body is JSON null (a
// notification's answer). Arguments: the route's URL and the bearer token.
import { createInterface } from "node:readline";

const [url, token] = process.argv.slice(2);
if (!url || !token) {
  process.stderr.write("usage: mcp_stdio_post_adapter.mjs URL TOKEN\n");
  process.exit(2);
}

let queue = Promise.resolve();
const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  if (line.trim() === "") return;
  queue = queue.then(async () => {
    const response = await fetch(url, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
      body: `{"message": ${line}}`,
    });
    const body = await response.text();
    if (!response.ok) {
      process.stderr.write(`mcp route answered ${response.status}: ${body}\n`);
      return;
    }
    // The agent writes each answer on one line.
    const answer = body.trim();
    if (answer !== "null") process.stdout.write(answer + "\n");
  }).catch((error) => {
    process.stderr.write(`mcp route: ${error}\n`);
    process.exitCode = 1;
  });
});
lines.on("close", () => queue.then(() => process.exit()));
