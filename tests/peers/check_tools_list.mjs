// The contract's tools list as an MCP client receives it, checked by the MCP
// SDK itself:
//  * its ListToolsResultSchema accepts the list and keeps every member (no
//    member the protocol does not know is silently dropped);
//  * an SDK client listing the tools from an SDK server over an in-memory
//    transport sees the same list, compiles every output schema, and accepts
//    or refuses sample structured results as the contract says;
//  * ajv (draft 2020-12) applies the published input schemas to sample
//    arguments as the contract says.
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import Ajv2020 from "ajv/dist/2020.js";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { InMemoryTransport } from "@modelcontextprotocol/sdk/inMemory.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
  ListToolsResultSchema,
} from "@modelcontextprotocol/sdk/types.js";

const dump = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }));
const toolsList = dump.tools_list;
let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL ${what}`);
  }
}

// ---- The protocol's own schema ----
const parsed = ListToolsResultSchema.safeParse(toolsList);
check(parsed.success, `ListToolsResultSchema: ${parsed.success ? "" : parsed.error.message}`);
if (parsed.success) {
  check(isDeepStrictEqual(parsed.data, toolsList), "ListToolsResultSchema keeps the list unchanged");
}
check(toolsList.tools.length === 28, `28 tools, got ${toolsList.tools.length}`);

// ---- A real client and server ----
const digest = "a".repeat(64);
const visualResult = {
  schema: "zor.visual_regions_v1",
  capture: {
    capture_id: "capture_0123456789abcdef0123456789abcdef_0000000000000001",
    source: { kind: "window", pid: 7, window_id: "9" },
    screenshot: { reference: "png-sha256:x", width: 100, height: 50, mime_type: "image/png", sha256: digest },
    action_coordinate_space: { kind: "affine", m11: 2, m12: 0, m21: 0, m22: 2, tx: 0, ty: 0 },
  },
  parser: { extension_id: "zor-perception", extension_version: "1", model_id: "m", model_version: "1" },
  regions: [
    { id: "r1", kind: "text", bounds: { x: 0, y: 0, width: 10, height: 10 }, text: "Hi", confidence: 0.5, interactive: false },
  ],
  timing: { duration_ms: 3 },
  debug: { extra: true },
};
const refusal = { status: "refused", refusal: { code: "permissions_pending", message: "Wait for approval." } };
// [tool, structured result, accepted?]
const results = [
  ["verify_state", { status: "unknown", stable: false, elapsed_ms: 5003, samples: 4,
    predicates: [{ index: 0, status: "unknown", unknown_reason: "stability_unproven", observed_json: null }] }, true],
  // Any object carrying `status` also matches the refusal alternative, so a
  // bad verify_state result is refused here only without one; the driver's
  // own validator reads every result in full.
  ["verify_state", { stable: true, elapsed_ms: 0, samples: 1, predicates: [] }, false],
  ["parse_visual_regions", visualResult, true],
  ["parse_visual_regions", { ...visualResult, schema: "zor.visual_regions_v2" }, false],
  ["click", { effect: "confirmed", route: "accessibility", evidence: [{ kind: "window_change" }] }, true],
  ["click", { effect: "confirmed", route: "accessibility", suggestion: "x" }, false],
  ["hotkey", { effect: "refused", route: "synthetic_events", error: { code: "background_unavailable" } }, true],
  ["clipboard_read", { supported: true, types: ["text/plain"], text: null, privacy_sensitive: true,
    content_redacted_from_telemetry: true, format: "x" }, true],
  ["clipboard_read", { supported: true, types: [], privacy_sensitive: true, content_redacted_from_telemetry: true }, false],
  ["clipboard_write", { supported: true, written_type: "text", types: ["text/plain"], privacy_sensitive: true,
    content_redacted_from_telemetry: true }, true],
  ...toolsList.tools.map((tool) => [tool.name, refusal, true]),
];

const server = new Server({ name: "zor-contract", version: "0.9.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => toolsList);
server.setRequestHandler(CallToolRequestSchema, async (request) => ({
  content: [],
  structuredContent: request.params.arguments.sample,
}));
const client = new Client({ name: "zor-peer", version: "1" });
const [clientSide, serverSide] = InMemoryTransport.createLinkedPair();
await Promise.all([client.connect(clientSide), server.connect(serverSide)]);

const listed = await client.listTools();
check(isDeepStrictEqual(listed.tools, toolsList.tools), "the client lists the tools unchanged");
for (const [name, sample, accepted] of results) {
  let outcome;
  try {
    await client.callTool({ name, arguments: { sample } });
    outcome = true;
  } catch (error) {
    outcome = false;
    if (accepted) {
      console.log(`${name}: ${error.message}`);
    }
  }
  check(outcome === accepted, `${name} result ${JSON.stringify(sample).slice(0, 80)} accepted=${accepted}`);
}
await client.close();

// ---- Input schemas ----
const ajv = new Ajv2020({ strict: true, strictRequired: false, allowUnionTypes: true, validateFormats: false });
const inputs = Object.fromEntries(toolsList.tools.map((tool) => [tool.name, ajv.compile(tool.inputSchema)]));
const label = (n) => "x".repeat(n);
const predicate = { window: { exists: true } };
// [tool, arguments, valid?]
const argumentCases = [
  ["hotkey", { keys: ["ctrl", "c"] }, true],
  ["hotkey", { keys: ["c"] }, false],
  ["hotkey", { keys: ["", ""] }, true],
  ["clipboard_write", {}, true],
  ["clipboard_write", { text: "a", image_path: "/i.png", file_path: "/f" }, true],
  ["clipboard_write", { html: "<b>" }, false],
  ["clipboard_read", { include_text: true }, true],
  ["type_text", { text: "hi", delivery_mode: "background" }, false],
  ["press_key", { key: "a", element_token: "s0000002a:11" }, false],
  ["press_key", { key: "a", modifiers: ["shift"], target: { kind: "window" } }, true],
  ["move_cursor", { x: 1, y: 2, target: { kind: "desktop", display_id: "primary" }, scope: "desktop" }, true],
  ["move_cursor", { x: 1, y: 2, scope: "screen" }, false],
  ["drag", { from_x: 0, from_y: 0, to_x: 1, to_y: 1, duration_ms: 10000, steps: 200 }, true],
  ["drag", { from_x: 0, from_y: 0, to_x: 1, to_y: 1, duration_ms: 10001 }, false],
  ["scroll", { x: 0, y: 0, direction: "up", amount: 50, by: "page" }, true],
  ["scroll", { x: 0, y: 0, direction: "up", amount: 51 }, false],
  ["set_window_frame", { pid: 1, window_id: 2, x: 0, y: 0, width: 0.5, height: 10 }, false],
  ["set_window_frame", { pid: 1, window_id: 2, x: 0, y: 0, width: 1, height: 10, target: {} }, false],
  ["invoke_menu", { pid: 1, window_id: 2, path: Array(16).fill(label(200)) }, true],
  ["invoke_menu", { pid: 1, window_id: 2, path: Array(17).fill("File") }, false],
  ["invoke_menu", { pid: 1, window_id: 2, path: [label(201)] }, false],
  ["invoke_menu", { pid: 1, window_id: 2, path: [] }, false],
  ["invoke_menu", { pid: 1, window_id: 2, path: ["File"], scope: "desktop" }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [predicate] }, true],
  ["verify_state", { pid: 0, window_id: 0, expect: [predicate] }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [] }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: Array(9).fill(predicate) }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [predicate], timeout_ms: 10001 }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [predicate], stable_samples: 0 }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [{ element: { selector: { role: "" } } }] }, false],
  ["verify_state", { pid: 1, window_id: 0, expect: [{ element: { selector: {}, exists: false } }] }, true],
  ["verify_state", { pid: 1, window_id: 0, expect: [{ window: { bounds: { x: 0, y: 0, width: 1, height: 1, tolerance_px: 101 } } }] }, false],
  ["parse_visual_regions", { capture_id: "capture_1" }, true],
  ["parse_visual_regions", { capture_id: "" }, false],
  ["parse_visual_regions", { capture_id: "capture_1", options: { kinds: ["icon", "text"], min_confidence: 1, max_regions: 1 } }, true],
  ["parse_visual_regions", { capture_id: "capture_1", options: { kinds: [] } }, false],
  ["parse_visual_regions", { capture_id: "capture_1", options: { limit: 3 } }, false],
  ["parse_visual_regions", { capture_id: "capture_1", options: { max_regions: 0 } }, false],
];
for (const [name, args, valid] of argumentCases) {
  check(inputs[name](args) === valid, `${name} arguments ${JSON.stringify(args).slice(0, 80)} valid=${valid}`);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
