// The rows only `zor mcp` runs: the session and recording tools the device
// agent's "/mcp" withholds (there, the same calls get the withheld text and
// change nothing: rows.mjs), a recording whose history records the
// CloudEvents reader checks, and the stdio transport's hostile input, each
// on a program of its own started without the SDK.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CloudEventsHTTP as HTTP } from "../peers/mcp_client_kit.mjs";
import { runStdio } from "./program.mjs";
import { assertRefusal } from "./rows.mjs";

const kDesktop = { kind: "desktop", display_id: "primary" };
const kSubstitution = "public session substitution does not match the bound authorization context";
const kReplayDeprecation = "Deprecated: `replay_trajectory` still works but will be removed in the first Zor Driver " +
  "release after 26 Nov 2026. Instead: call the recorded steps yourself with run_steps (replay clicks blindly from " +
  "old coordinates; keep start_recording for recording).";

function ok(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return result.structuredContent;
}

// The label the program's session has now: the one get_session would name
// (its advice names it even before start_session).
async function boundLabel(session) {
  const read = await session.call("get_session", {});
  const label = read.structuredContent.session ?? read.structuredContent.next_call?.arguments?.session;
  assert.match(label, session.boundSession, JSON.stringify(read));
  return label;
}

async function clickDesktop(session, x, y) {
  return ok(await session.call("click", { target: kDesktop, delivery_mode: "foreground", x, y }));
}

// What ffprobe (FFmpeg's own reader) says of a video file.
function probe(file) {
  const text = execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
    "-of", "json", file], { encoding: "utf8" });
  return JSON.parse(text);
}

// The folder a recording of this suite writes, fresh.
function recordingFolder(name) {
  const folder = join(tmpdir(), `zor-acceptance-${name}-${process.pid}`);
  rmSync(folder, { recursive: true, force: true });
  return folder;
}

// The recording that start_recording's main row makes and the replay row
// plays again.
const recorded = { folder: null, turns: 0 };

export const stdioToolRows = {
  start_session: {
    async "main: the connection's session starts, get_session and list_sessions read it as mcp_stdio, end_session ends it"(session) {
      const label = await boundLabel(session);
      const started = ok(await session.call("start_session", {}));
      assert.equal(started.session, label);
      assert.equal(started.active, true);
      const read = ok(await session.call("get_session", {}));
      assert.equal(read.session, label);
      assert.equal(read.state, "active");
      assert.equal(read.transport, "mcp_stdio");
      assert.equal(read.client_kind, "mcp");
      const listed = ok(await session.call("list_sessions", { limit: 100 }));
      assert.deepEqual(listed.sessions.map((row) => [row.session, row.transport, row.client_kind]),
        [[label, "mcp_stdio", "mcp"]]);
      assert.equal(listed.next_cursor, null);
      const ended = ok(await session.call("end_session", {}));
      assert.deepEqual(ended, { session: label, active: false });
      // The next call binds the connection's next session; the ended one
      // is no longer listed.
      const next = await boundLabel(session);
      assert.notEqual(next, label);
      const after = ok(await session.call("list_sessions", {}));
      assert.ok(!after.sessions.some((row) => row.session === label), JSON.stringify(after));
    },
    async "refuses a label that is not the connection's, and starts nothing"(session) {
      assertRefusal(await session.call("start_session", { session: "someone-else" }), "permission_denied", kSubstitution);
      assertRefusal(await session.call("start_session", { session: "someone-else", capture_scope: "desktop" }),
        "permission_denied", kSubstitution);
      ok(await session.call("start_session", {}));
      const listed = ok(await session.call("list_sessions", {}));
      assert.ok(!listed.sessions.some((row) => row.session === "someone-else"), JSON.stringify(listed));
    },
  },
  get_session: {
    async "main: the started session as mcp_stdio, its lifetime counting down from an hour"(session) {
      ok(await session.call("start_session", {}));
      const read = ok(await session.call("get_session", {}));
      assert.equal(read.transport, "mcp_stdio");
      assert.equal(read.implicit, false);
      assert.ok(read.expires_in_seconds > 3500 && read.expires_in_seconds <= 3600, JSON.stringify(read));
    },
    async "refuses another label"(session) {
      assertRefusal(await session.call("get_session", { session: "someone-else" }), "permission_denied", kSubstitution);
    },
  },
  list_sessions: {
    async "main: one page of the connection's own sessions"(session) {
      ok(await session.call("start_session", {}));
      const listed = ok(await session.call("list_sessions", { limit: 1 }));
      assert.equal(listed.sessions.length, 1);
      assert.equal(listed.sessions[0].transport, "mcp_stdio");
    },
    async "refuses a limit of 0 and of 101; 100 is taken"(session) {
      for (const limit of [0, 101]) {
        const result = await session.call("list_sessions", { limit });
        assertRefusal(result, "invalid_limit");
      }
      ok(await session.call("list_sessions", { limit: 100 }));
    },
  },
  end_session: {
    async "main: ends the started session; get_session then says it is not started"(session) {
      const label = (ok(await session.call("start_session", {}))).session;
      assert.deepEqual(ok(await session.call("end_session", {})), { session: label, active: false });
      const read = await session.call("get_session", {});
      assertRefusal(read, "session_not_started");
    },
    async "refuses another label, and ends nothing"(session) {
      const label = (ok(await session.call("start_session", {}))).session;
      assertRefusal(await session.call("end_session", { session: "someone-else" }), "permission_denied", kSubstitution);
      assert.equal(ok(await session.call("get_session", {})).session, label);
    },
  },
  start_recording: {
    async "main: a recording of three actions: its video read by ffprobe, its turns on disk, its state on the way"(session) {
      const folder = recordingFolder("recording");
      const started = ok(await session.call("start_recording", { output_dir: folder, record_video: true }));
      assert.equal(started.recording, true);
      assert.equal(started.output_dir, folder);
      assert.equal(started.video_active, true);
      assert.match(started.owner, session.boundSession);
      await clickDesktop(session, 290, 437);
      await clickDesktop(session, 300, 440);
      ok(await session.call("move_cursor", { x: 640, y: 360 }));
      const during = ok(await session.call("get_recording_state", {}));
      assert.equal(during.recording, true);
      assert.equal(during.next_turn, 4);
      const stopped = ok(await session.call("stop_recording", {}));
      assert.equal(stopped.recording, false);
      assert.equal(stopped.last_video_path, join(folder, "recording.mp4"));
      const after = ok(await session.call("get_recording_state", {}));
      assert.equal(after.recording, false);
      // The files: three turns of the actions in order, and a video of the
      // demo desktop.
      const turns = readdirSync(folder).filter((name) => name.startsWith("turn-")).sort();
      assert.deepEqual(turns, ["turn-00001", "turn-00002", "turn-00003"]);
      assert.deepEqual(turns.map((turn) => JSON.parse(readFileSync(join(folder, turn, "action.json"), "utf8")).tool),
        ["click", "click", "move_cursor"]);
      assert.ok(existsSync(join(folder, "session.json")));
      const video = probe(join(folder, "recording.mp4"));
      const stream = video.streams.find((entry) => entry.codec_type === "video");
      assert.ok(stream, JSON.stringify(video));
      assert.deepEqual([stream.width, stream.height], [1920, 1080]);
      assert.ok(Number(video.format.duration) > 0, JSON.stringify(video));
      recorded.folder = folder;
      recorded.turns = turns.length;
    },
    async "refuses an argument it does not take, and records nothing"(session) {
      const folder = recordingFolder("refused-recording");
      const result = await session.call("start_recording", { output_dir: folder, frames_per_second: 5 });
      assertRefusal(result, "invalid_arguments");
      assert.ok(!existsSync(folder));
      assert.equal(ok(await session.call("get_recording_state", {})).recording, false);
    },
  },
  stop_recording: {
    async "stopped twice: the second stop says nothing records and writes nothing"(session) {
      const folder = recordingFolder("twice");
      ok(await session.call("start_recording", { output_dir: folder }));
      await clickDesktop(session, 290, 437);
      const first = ok(await session.call("stop_recording", {}));
      assert.equal(first.recording, false);
      const listing = readdirSync(folder).sort();
      const second = ok(await session.call("stop_recording", {}));
      assert.equal(second.recording, false);
      assert.equal(second.output_dir, null);
      assert.deepEqual(readdirSync(folder).sort(), listing);
      rmSync(folder, { recursive: true, force: true });
    },
    async "refuses an argument it does not take"(session) {
      assertRefusal(await session.call("stop_recording", { now: true }), "invalid_arguments");
    },
  },
  get_recording_state: {
    async "main: nothing records between recordings"(session) {
      const state = ok(await session.call("get_recording_state", {}));
      assert.equal(state.recording, false);
      assert.equal(state.owner, null);
    },
    async "refuses an argument it does not take"(session) {
      assertRefusal(await session.call("get_recording_state", { verbose: true }), "invalid_arguments");
    },
  },
  replay_trajectory: {
    async "main: the recording's turns are called again, in order"(session) {
      assert.ok(recorded.folder, "start_recording's main row left no recording");
      const result = await session.call("replay_trajectory", { dir: recorded.folder, delay_ms: 0 });
      const replay = ok(result);
      assert.equal(replay.attempted, recorded.turns);
      assert.equal(replay.succeeded, recorded.turns);
      assert.deepEqual(replay.turns.map((turn) => [turn.turn, turn.tool, turn.ok]),
        [["turn-00001", "click", true], ["turn-00002", "click", true], ["turn-00003", "move_cursor", true]]);
      assert.equal(result.content.at(-1).text, kReplayDeprecation);
      rmSync(recorded.folder, { recursive: true, force: true });
    },
    async "refuses a folder that does not exist, and calls nothing"(session) {
      const result = await session.call("replay_trajectory", { dir: recordingFolder("nowhere"), delay_ms: 0 });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(!("turns" in (result.structuredContent ?? {})), JSON.stringify(result));
    },
  },
};

// The history the driver keeps of a recorded session, read back by the
// CloudEvents SDK.
export const stdioScenarios = [
  {
    label: "recording: the history of a recorded session on zor mcp, read by the CloudEvents SDK",
    roads: ["stdio"],
    start: { env: { ZOR_DRIVER_RS_HOME: "{home}/driver-home" } },
    async check(session) {
      const folder = join(session.home, "recording");
      ok(await session.call("start_session", {}));
      ok(await session.call("start_recording", { output_dir: folder }));
      await clickDesktop(session, 290, 437);
      await clickDesktop(session, 300, 440);
      ok(await session.call("stop_recording", {}));
      ok(await session.call("end_session", {}));
      const file = join(session.home, "driver-home", "computer-history", "events.jsonl");
      let events = [];
      const deadline = Date.now() + 5000;
      for (;;) {
        const lines = existsSync(file) ? readFileSync(file, "utf8").split("\n").filter((line) => line !== "") : [];
        events = lines.map((line) => {
          const event = HTTP.toEvent({ headers: { "content-type": "application/cloudevents+json" }, body: line });
          assert.equal(event.validate(), true, line);
          return event;
        });
        if (events.some((event) => event.type.includes("session_ended")) || Date.now() > deadline) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const types = events.map((event) => event.type.replace(/^zor-driver\.history\.|\.v0$/g, ""));
      assert.deepEqual(types.filter((type) => type.startsWith("action_")),
        ["action_started", "action_completed", "action_started", "action_completed"], JSON.stringify(types));
      assert.equal(types.at(-1), "session_ended", JSON.stringify(types));
      events.forEach((event, i) => assert.equal(event.data.sequence, i + 1));
      const clicks = events.filter((event) => event.data.capability === "tool.click");
      assert.equal(clicks.length, 4, JSON.stringify(types));
      // One pseudonym for the session, its label nowhere in the file.
      assert.equal(new Set(events.map((event) => event.data.session_id)).size, 1);
      assert.ok(!readFileSync(file, "utf8").includes("mcp-stdio-"));
      assert.equal(readdirSync(folder).filter((name) => name.startsWith("turn-")).length, 2);
    },
  },
];

const ping = (id) => JSON.stringify({ jsonrpc: "2.0", id, method: "ping" });
const answerOf = (id) => ({ jsonrpc: "2.0", id, result: {} });
const errorOf = (id, code, message) => ({ jsonrpc: "2.0", id, error: { code, message } });
const kBatch = "a batch is not accepted: one JSON-RPC message per line (MCP 2025-06-18 has no batches)";
const kLongLine = "a line is at most 16777216 bytes; this one was skipped";
const kTooMany = "at most 8 tool calls are in flight at once; wait for an answer and send again";
const toolCall = (id, name, args = {}) =>
  JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } });

// A batch of about 40 s: twenty presses of Shift on Notepad, 2 s apart.
const kLongBatch = { pid: 5208, delivery_mode: "foreground", delay_ms: 2000,
  steps: Array.from({ length: 20 }, () => ({ hotkey: { keys: ["shift"] } })) };

// The program's memory high-water mark, in KiB.
function peakKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
}

function exitedCleanly(run) {
  assert.equal(run.code, 0, run.stderr);
  assert.equal(run.signal, null, run.stderr);
  assert.ok(run.stderr.includes("zor mcp: end of input; stopped."), run.stderr);
}

// Each row starts its own `zor mcp` (in a home of its own) and speaks the
// transport by hand; every stdout line must be a message (runStdio checks).
function home() {
  return mkdtempSync(join(tmpdir(), "zor-acceptance-stdio-"));
}

async function withHome(body) {
  const folder = home();
  try {
    return await body({ ...process.env, HOME: folder }, folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export const stdioHostileRows = {
  async "tools/list follows the run_script switches: the variable and the config file each leave it out, and two lists are the same bytes"(program) {
    const listOf = async (extra, config) => withHome(async (env, cwd) => {
      if (config) {
        mkdirSync(join(cwd, ".zor-driver"), { recursive: true });
        writeFileSync(join(cwd, ".zor-driver", "config.json"), JSON.stringify(config));
      }
      const list = (id) => JSON.stringify({ jsonrpc: "2.0", id, method: "tools/list" });
      const run = await runStdio(program, { env: { ...env, ...extra }, cwd, input: [list(1), list(1)] });
      exitedCleanly(run);
      assert.equal(run.lines.length, 2, run.stderr);
      assert.equal(run.lines[1], run.lines[0]);
      return run.messages[0].result.tools.map((tool) => tool.name);
    });
    const plain = await listOf({});
    assert.ok(plain.includes("run_script"), JSON.stringify(plain));
    const offByVariable = await listOf({ ZOR_DRIVER_DISABLE_RUN_SCRIPT: "1" });
    assert.deepEqual(offByVariable, plain.filter((name) => name !== "run_script"));
    const offByFile = await listOf({}, { disable_run_script: true });
    assert.deepEqual(offByFile, plain.filter((name) => name !== "run_script"));
  },
  async "not JSON, a batch, an unknown method and a request before initialize: each answered, the next line read"(program) {
    await withHome(async (env, cwd) => {
      const run = await runStdio(program, { env, cwd, input: [
        ping(1), "this is not JSON", `[${ping(2)}]`, "[]", JSON.stringify({ jsonrpc: "2.0", id: 3, method: "tools/run" }),
        JSON.stringify({ jsonrpc: "2.0", id: 4, method: "tools/call", params: { name: "get_screen_size", arguments: [] } }),
        ping(5),
      ], async keepOpen({ linesIn, endInput }) {
        // The tool call's answer comes from its own thread: the input stays
        // open until it is in (the end of input would stop it).
        await linesIn(7);
        endInput();
      } });
      exitedCleanly(run);
      assert.equal(run.messages.length, 7, JSON.stringify(run.messages));
      // The tool call's answer comes from its own thread, in any place.
      const call = run.messages.findIndex((message) => message.id === 4);
      assert.deepEqual(run.messages[call],
        errorOf(4, -32602, "params.arguments is an object: the tool's own, as its inputSchema says"));
      run.messages.splice(call, 1);
      assert.deepEqual(run.messages[0], answerOf(1));
      assert.equal(run.messages[1].id, null);
      assert.equal(run.messages[1].error.code, -32700);
      assert.deepEqual(run.messages.slice(2), [
        errorOf(null, -32600, kBatch), errorOf(null, -32600, kBatch), errorOf(3, -32601, "no method tools/run"),
        answerOf(5),
      ]);
    });
  },
  async "a 17 MiB line is skipped as it is read, without being held, and refused; the next line is answered"(program) {
    await withHome(async (env, cwd) => {
      const line = (mebibytes) => {
        const bytes = Buffer.alloc(mebibytes * 1024 * 1024 + 1, "x");
        bytes.write('{"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":"');
        bytes[bytes.length - 1] = 0x0a;
        return bytes;
      };
      let grew;
      const write = (child, bytes) => new Promise((resolve) => child.stdin.write(bytes, resolve));
      const run = await runStdio(program, { env, cwd, input: [ping(1)], async keepOpen({ child, linesIn, endInput }) {
        await linesIn(1);
        await write(child, line(17));
        await linesIn(2);
        await write(child, ping(3) + "\n");
        await linesIn(3);
        // A line six times the limit costs the program no more than what a
        // line within the limit may: it is not kept as it is read.
        const before = peakKiB(child.pid);
        await write(child, line(100));
        await linesIn(4);
        grew = peakKiB(child.pid) - before;
        endInput();
      } });
      exitedCleanly(run);
      assert.deepEqual(run.messages, [answerOf(1), errorOf(null, -32600, kLongLine), answerOf(3),
        errorOf(null, -32600, kLongLine)]);
      assert.ok(grew < 40 * 1024, `the peak grew by ${grew} KiB for a 100 MiB line`);
    });
  },
  async "a line cut by the end of input is answered as not JSON, and the program ends 0"(program) {
    await withHome(async (env, cwd) => {
      const run = await runStdio(program, { env, cwd,
        input: Buffer.from(`${ping(1)}\n{"jsonrpc":"2.0","id":2,"meth`) });
      exitedCleanly(run);
      assert.equal(run.messages.length, 2, JSON.stringify(run.messages));
      assert.deepEqual(run.messages[0], answerOf(1));
      assert.equal(run.messages[1].id, null);
      assert.equal(run.messages[1].error.code, -32700);
    });
  },
  async "200 pipelined requests: each answered once with its id, calls past the bound refused by name"(program) {
    await withHome(async (env, cwd) => {
      const input = [];
      for (let id = 1; id <= 200; id++) input.push(id % 2 === 0 ? toolCall(id, "get_cursor_position") : ping(id));
      const run = await runStdio(program, { env, cwd, input, async keepOpen({ linesIn, endInput }) {
        await linesIn(200, 30_000);
        endInput();
      } });
      exitedCleanly(run);
      const ids = run.messages.map((message) => message.id).sort((a, b) => a - b);
      assert.deepEqual(ids, Array.from({ length: 200 }, (_, i) => i + 1));
      let served = 0;
      for (const message of run.messages) {
        if (message.id % 2 === 1) {
          assert.deepEqual(message, answerOf(message.id));
        } else if (message.error) {
          assert.deepEqual(message, errorOf(message.id, -32000, kTooMany));
        } else {
          assert.match(message.result.content[0].text, /^\u2705 Cursor at \(\d+, \d+\)$/);
          served += 1;
        }
      }
      assert.ok(served >= 1, "no call was served");
    });
  },
  async "a cancel stops a running run_steps: it is not answered, it ends, and the program goes on"(program) {
    await withHome(async (env, cwd) => {
      let took;
      const run = await runStdio(program, { env, cwd, input: [], async keepOpen({ child, linesIn, endInput }) {
        let stderr = "";
        child.stderr.on("data", (chunk) => {
          stderr += chunk;
        });
        child.stdin.write(toolCall(1, "run_steps", kLongBatch) + "\n");
        // The call is running while other requests are answered.
        child.stdin.write(ping(2) + "\n" + toolCall(3, "get_cursor_position") + "\n");
        await linesIn(2);
        const cancelled = Date.now();
        child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled",
          params: { requestId: 1, reason: "the person changed their mind" } }) + "\n");
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`the call did not end: ${stderr}`)), 5000);
          const check = () => {
            if (stderr.includes("zor mcp: the call 1 ended after its stop; it is not answered")) {
              clearTimeout(timer);
              resolve();
            } else {
              setTimeout(check, 20);
            }
          };
          check();
        });
        took = Date.now() - cancelled;
        child.stdin.write(ping(4) + "\n");
        await linesIn(3);
        endInput();
      } });
      exitedCleanly(run);
      assert.deepEqual(run.messages.map((message) => message.id).sort(), [2, 3, 4]);
      assert.ok(took < 5000, `the cancelled call took ${took} ms to end`);
    });
  },
  async "the end of input during a call stops it, ends the session, and the program exits 0 within 5 s"(program) {
    await withHome(async (plain, cwd) => {
      const env = { ...plain, ZOR_DRIVER_RS_HOME: join(cwd, "driver-home") };
      let ended;
      const run = await runStdio(program, { env, cwd, input: [toolCall(1, "start_session"),
        toolCall(2, "run_steps", kLongBatch)],
      async keepOpen({ linesIn, endInput }) {
        await linesIn(1);
        ended = Date.now();
        endInput();
      } });
      const took = Date.now() - ended;
      exitedCleanly(run);
      assert.ok(took < 5000, `the program took ${took} ms to end`);
      assert.deepEqual(run.messages.map((message) => message.id), [1]);
      assert.equal(run.messages[0].result.structuredContent.active, true);
      assert.ok(run.stderr.includes("zor mcp: the call 2 ended after its stop; it is not answered"), run.stderr);
      // The session ended through the driver's own end: its history says so
      // last.
      const history = readFileSync(join(cwd, "driver-home", "computer-history", "events.jsonl"), "utf8")
        .split("\n").filter((line) => line !== "").map((line) => JSON.parse(line).type);
      assert.match(history.at(-1), /session_ended/, JSON.stringify(history) + run.stderr);
    });
  },
};
