// Every line of the computer history that a scripted session writes (start,
// three actions of which one is refused, end) must be read by a line reader
// and accepted by the CloudEvents SDK in structured mode, with `validate()`
// passing; the session label must appear nowhere in the file.
//   node check_history_records.mjs <history_session_dump>
import { execFileSync } from "node:child_process";
import { createReadStream, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { HTTP } from "cloudevents";

const folder = mkdtempSync(join(tmpdir(), "zor-history-peer-"));
let failures = 0;
const fail = (text) => {
  failures += 1;
  console.log(text);
};
try {
  execFileSync(process.argv[2], ["session", folder], { stdio: "inherit" });
  const file = join(folder, "events.jsonl");
  const events = [];
  const lines = createInterface({ input: createReadStream(file), crlfDelay: Infinity });
  for await (const line of lines) {
    try {
      const event = HTTP.toEvent({ headers: { "content-type": "application/cloudevents+json" }, body: line });
      if (event.validate() !== true) fail(`not valid: ${line}`);
      if (event.specversion !== "1.0" || event.datacontenttype !== "application/json") fail(`envelope: ${line}`);
      events.push(event);
    } catch (error) {
      fail(`rejected (${error.message}): ${line}`);
    }
  }
  const types = events.map((e) => e.type.replace(/^zor-driver\.history\.|\.v0$/g, ""));
  const expected = ["session_started", "action_started", "action_completed", "action_started", "action_completed",
                    "action_started", "action_completed", "session_ended"];
  if (JSON.stringify(types) !== JSON.stringify(expected)) fail(`types: ${types.join(", ")}`);
  events.forEach((e, i) => {
    if (e.data.sequence !== i + 1) fail(`sequence ${e.data.sequence} at line ${i + 1}`);
    if (!/^[0-9a-f]{32}$/.test(e.id)) fail(`id ${e.id}`);
  });
  const pseudonyms = new Set(events.map((e) => e.data.session_id));
  if (pseudonyms.size !== 1 || [...pseudonyms][0] === undefined) fail(`pseudonyms: ${[...pseudonyms].join(", ")}`);
  const effects = events.filter((e) => e.data.payload.kind === "action_completed").map((e) => e.data.payload.effect);
  if (JSON.stringify(effects) !== JSON.stringify(["confirmed", "partial", "refused"])) fail(`effects: ${effects}`);
  const text = readFileSync(file, "utf8");
  for (const secret of ["Quarterly report run", "Revenue", "element_token"]) {
    if (text.includes(secret)) fail(`the file carries ${JSON.stringify(secret)}`);
  }
  // The control: the SDK does refuse a broken record.
  let refused = false;
  try {
    const broken = text.split("\n")[0].replace('"source":"urn:zor', '"source":"::: ');
    const event = HTTP.toEvent({ headers: { "content-type": "application/cloudevents+json" }, body: broken });
    refused = event.validate() !== true;
  } catch {
    refused = true;
  }
  if (!refused) fail("the SDK accepted a source that is not a URI reference");
  console.log(`checked ${events.length} records, ${failures} failures`);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failures || 0);
