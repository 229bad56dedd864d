import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect, invoke, callTool } from "./program";
import { signedIn } from "./signed_in";

// The main window through the program: the built page on the real backend
// (no account yet: the sign-in screen), the status in the order and shape
// the fixture shell answers in (so the page tests' answers stay true to the
// program), pause and resume, file_facts on a real file, the service
// client's wire through the backend's `api` to the stand-in service with the
// device headers the backend adds, the signed-out refusals of register and
// of an upload to a storage link that is not https, the shell's file
// dialog, and a sign-in on the page with one conversation after it.

// The keys of a JSON value, in order, with each value's type.
function shape(value: unknown): unknown {
  if (value !== null && typeof value === "object") {
    return Object.entries(value as Record<string, unknown>).map(([key, item]) => [key, shape(item)]);
  }
  return value === null ? "null" : typeof value;
}
const keys = (value: unknown) => Object.keys(value as Record<string, unknown>);

test("no account: the built main page shows the sign-in screen", async ({ open }) => {
  const page = await open("main");
  expect(await invoke(page, "session")).toBeNull();
  await expect(page.getByRole("heading", { name: "Give Vorn the jobs you keep putting off." })).toBeVisible();
});

test("status answers in the fixture shell's key order; pause and resume flip both paused fields", async ({ open, program }) => {
  const page = await open("main");
  const status = (await invoke(page, "status")) as Record<string, unknown>;
  expect(keys(status)).toEqual(["noun", "asks", "shop", "permissions", "agent", "paused", "settings", "doing",
    "update", "mic", "internet"]);
  expect(keys(status.settings)).toEqual(["shop", "computer_id", "folders", "terminal", "apps", "paused",
    "share_internet"]);
  expect(keys(status.permissions)).toEqual(["screen", "input"]);
  expect(keys(status.agent)).toEqual(["running", "connected"]);
  expect(keys(status.internet)).toEqual(["carried"]);
  expect(status.paused).toBe(false);

  // The main window's page has no Pause: the tray's does.
  expect(await invoke(page, "pause")).toEqual({ rejected: "Command pause not allowed by ACL" });
  const tray = await page.context().newPage();
  try {
    await tray.goto(program.windows.tray);
    await tray.waitForFunction(() => (globalThis as { __VORN_SHELL__?: unknown }).__VORN_SHELL__ !== undefined);
    expect(await invoke(tray, "pause")).toBeNull();
  } finally {
    await tray.close();
  }
  const paused = (await invoke(page, "status")) as { paused: boolean; settings: { paused: boolean } };
  expect([paused.paused, paused.settings.paused]).toEqual([true, true]);
  expect(await invoke(page, "resume")).toBeNull();
  const resumed = (await invoke(page, "status")) as { paused: boolean; settings: { paused: boolean } };
  expect([resumed.paused, resumed.settings.paused]).toEqual([false, false]);
});

test("file_facts reads a real file's facts in the fixture shell's shape", async ({ open, program }) => {
  const page = await open("main");
  const file = join(program.home, "notes.txt");
  writeFileSync(file, "twelve bytes");
  const facts = (await invoke(page, "file_facts", { paths: [file] })) as unknown[];
  expect(facts).toHaveLength(1);
  // A text file has no preview: its thumb is null.
  expect(shape(facts[0])).toEqual([["path", "string"], ["name", "string"], ["bytes", "number"], ["mediaType", "string"],
    ["thumb", "null"]]);
  expect(facts[0]).toEqual({ path: file, name: "notes.txt", mediaType: "text/plain", bytes: 12, thumb: null });
});

test("the service client's calls go through the backend's api with the device headers", async ({ open, program }) => {
  const page = await open("main");
  const before = program.service.control.requestsOf("default").length;
  const answer = (await invoke(page, "api", { call: { method: "POST", path: "/api/auth/request-password-reset",
    headers: { "content-type": "application/json" }, body: JSON.stringify({ email: "robin@example.com" }) } })) as {
    status: number; headers: Record<string, string>; body: string;
  };
  expect(answer.status).toBe(200);
  expect(JSON.parse(answer.body)).toEqual({ status: true });
  const heard = program.service.control.requestsOf("default").slice(before)
    .filter((r) => r.path === "/api/auth/request-password-reset");
  expect(heard).toHaveLength(1);
  expect(JSON.parse(heard[0]!.body)).toEqual({ email: "robin@example.com" });
  expect(heard[0]!.headers["x-vorn-device-id"]).toMatch(/.+/);
  expect(heard[0]!.headers.origin).toBe(`http://127.0.0.1:${program.service.port}`);
  // A path outside the service's API sends nothing.
  expect(await invoke(page, "api", { call: { method: "GET", path: "/api/../x", headers: {} } }))
    .toEqual({ rejected: "Only Vorn's own API" });
  expect(program.service.control.requestsOf("default").filter((r) => r.path.endsWith("/x"))).toEqual([]);
});

test("the file and folder picker is the shell's dialog: the simulated desktop's picks nothing", async ({ open }) => {
  const page = await open("main");
  expect(await invoke(page, "plugin:dialog|open", { options: { directory: true, multiple: true,
    title: "Folders Vorn may use" } })).toBeNull();
  expect(await invoke(page, "plugin:dialog|open", { options: { directory: "yes" } }))
    .toEqual({ rejected: "invalid args `options` for command `open`: `directory` is not a boolean" });
  // The save and message dialogs are no page's.
  expect(await invoke(page, "plugin:dialog|save", {})).toEqual({ rejected: "Command plugin:dialog|save not allowed by ACL" });
});

test("open_link hands an https address to the computer's browser; a text that is no link opens nothing",
  async ({ open, program }) => {
  const page = await open("main");
  // The browser the simulated desktop's URL handler starts shows a new tab.
  const opened = async () => ((await callTool(program, "list_windows", {}, { acts: false })).structuredContent!
    .windows as { title: string; pid: number }[]).filter((w) => w.title === "New tab - Browser");
  const before = (await opened()).length;
  for (const url of ["javascript:alert(1)", "file:///C:/Windows/notepad.exe", "not a link"]) {
    expect(await invoke(page, "open_link", { url })).toEqual({ rejected: "Not a link" });
  }
  expect((await opened()).length).toBe(before);
  expect(await invoke(page, "open_link", { url: "https://example.com/terms" })).toBeNull();
  await expect.poll(async () => (await opened()).length).toBe(before + 1);
  for (const window of (await opened()).slice(before)) {
    await callTool(program, "kill_app", { pid: window.pid });
  }
});

test("signed out: register asks for a sign-in; upload_file refuses a storage link that is not https", async ({ open, program }) => {
  const page = await open("main");
  expect(await invoke(page, "register")).toEqual({ rejected: "Sign in first." });
  const file = join(program.home, "report.txt");
  writeFileSync(file, "twelve bytes");
  // The stand-in's storage is plain http: the program sends the file nowhere.
  expect(await invoke(page, "upload_file", { send: { path: file,
    url: `http://127.0.0.1:${program.service.port}/storage/key-1`, headers: { "content-type": "text/plain" } } }))
    .toEqual({ rejected: "That isn't a storage link." });
  expect(program.service.control.requestsOf("default").filter((r) => r.path.startsWith("/storage/"))).toEqual([]);
});

test("signing in on the page: the backend keeps the token, the window's calls carry it, a message is sent",
  async ({ open, page, program }) => {
    let before = 0;
    await signedIn(page, open, async () => {
      expect(await invoke(page, "session")).toMatch(/^[0-9a-f]{16}$/);
      const composer = page.getByRole("textbox", { name: "Ask Vorn, or give it a job" });
      await composer.fill("hello from the window");
      await composer.press("Enter");
      await expect.poll(() => program.service.control.sent("default").map((s) => (s as { text?: string }).text))
        .toContain("hello from the window");

      const heard = program.service.control.requestsOf("default").slice(before);
      const signIn = heard.filter((r) => r.path === "/api/auth/sign-in/email");
      expect(signIn.map((r) => r.headers.authorization ?? null)).toEqual([null]);
      const procedures = heard.filter((r) => r.path.startsWith("/api/trpc/"));
      expect(procedures.length).toBeGreaterThan(0);
      for (const call of procedures) {
        expect(call.headers.authorization).toBe("Bearer token-default-0");
        expect(call.headers["x-vorn-device-id"]).toMatch(/.+/);
      }
      // The token stays in the backend: nothing of it in the page's storage.
      expect(await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage })))
        .not.toContain("token-default-0");
    }, { opened: () => { before = program.service.control.requestsOf("default").length; } });
    expect(await invoke(page, "session")).toBeNull();
  });
