// The page tool's acceptance rows: on the demo program (no browser reachable)
// its definition and the refusals that come before any browser; on a program
// of its own, a headless Chromium started here on the demo person's profile
// folder (the desktop's "Chromium\User Data" in the program's data folder)
// as the person's Chromium with remote debugging on: the actions on the test
// pages through /mcp, while this host's own profiles (seeded with port files
// of their own) are never read or connected to; on another, that browser
// found, worked and found again after it restarts.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromiumArgs, chromiumPath } from "../peers/chromium.mjs";
import { hostProfiles, kHostProfileEnv } from "./host_profiles.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const kChromium = chromiumPath;
const kPython = "/usr/bin/python3";
const kLimitMs = 30_000;

function refusal(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  assert.equal(result.structuredContent.code, "refused_by_host", JSON.stringify(result));
  assert.equal(result.content[0].text, result.structuredContent.reason);
  return result.structuredContent.reason;
}

function answer(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.equal(result.content[0].type, "text");
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

export const webPageRows = {
  async "listed last with its own definition"(session) {
    const last = session.tools[session.tools.length - 1];
    assert.equal(last.name, "web_page");
    assert.deepEqual(last.annotations, { readOnlyHint: false, destructiveHint: false, openWorldHint: true });
    assert.deepEqual(last.inputSchema.required, ["action"]);
  },
  async "refuses an action without a tab"(session) {
    assert.equal(refusal(await session.call("web_page", { action: "click" })), "click needs a tab: goto opens one");
  },
  async "refuses a placeholder outside a fill's value"(session) {
    assert.equal(refusal(await session.call("web_page", { action: "press", tab: "edge~A", value: "{{pin}}" })),
      "a placeholder from the person's vault is only typed by fill, alone, into one field; nothing was typed");
  },
  async "refuses a tab that is not one of its own"(session) {
    assert.equal(refusal(await session.call("web_page", { action: "text", tab: "Edge~ABC" })),
      "there's no tab Edge~ABC of Vorn's: it was closed, or its browser quit, or it isn't one Vorn opened. goto " +
      "with no tab opens one");
  },
  async "says how to let it in when no browser is reachable"(session) {
    const reason = refusal(await session.call("web_page", { action: "goto", url: "https://example.com/" }));
    assert.ok(reason.startsWith("no browser here lets Vorn in: "), reason);
  },
};

// The test pages' server; its port is the first line it prints.
async function startPages() {
  const child = spawn(kPython, [join(here, "..", "pages", "serve.py")], { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the test pages' server named no port")), kLimitMs);
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(Number(line));
    });
  });
  return { port, stop: () => child.kill("SIGKILL") };
}

// Headless Chromium with its profile at `profile`, once its port file is there.
async function startChromium(profile, port) {
  mkdirSync(profile, { recursive: true, mode: 0o700 });
  const args = ["--headless=new", "--remote-debugging-port=0", `--user-data-dir=${profile}`,
    ...chromiumArgs({ hosts: { "pages.zor.test": "127.0.0.1" } }), "about:blank"];
  const child = spawn(kChromium, args, { stdio: "ignore", detached: true });
  const stop = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  };
  const portFile = join(profile, "DevToolsActivePort");
  const giveUp = Date.now() + kLimitMs;
  while (!(existsSync(portFile) && readFileSync(portFile, "utf8").includes("\n/"))) {
    if (Date.now() > giveUp) {
      stop();
      throw new Error("Chromium announced no DevTools endpoint");
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { stop, address: (path) => `http://pages.zor.test:${port}${path}` };
}

// The demo person's Chromium profile in the program's data folder.
const personsProfile = (home) =>
  join(home, ".local", "share", "zor-driver", "desktop-local-app-data", "Chromium", "User Data");
const kDataEnv = { ...kHostProfileEnv, XDG_DATA_HOME: "{home}/.local/share" };
const seededHostProfiles = hostProfiles();

export const webPageScenario = {
  label: "web_page: the person's Chromium on the demo's profile (a headless Chromium) has its tab worked through " +
    "/mcp; this host's own profiles, holding port files, are never read or connected to",
  start: { env: kDataEnv, seed: (home) => seededHostProfiles.seed(home) },
  async check(session) {
    if (!existsSync(kChromium)) {
      console.log("  (skipped: Chromium is not installed; scripts/setup.sh installs it)");
      seededHostProfiles.close();
      return;
    }
    const pages = await startPages();
    let browser;
    try {
      // This host's Chrome (whose port file the seed wrote) is not the
      // choice: only the demo's Chromium is, once the person starts it.
      assert.ok(refusal(await session.call("web_page", { action: "goto", url: "https://example.com/" }))
        .startsWith("no browser here lets Vorn in: "));
      const launched = await session.call("launch_app", { name: "Chromium" });
      assert.notEqual(launched.isError, true, JSON.stringify(launched));
      assert.equal(refusal(await session.call("web_page", { action: "goto", url: "https://example.invalid/" })),
        "page.goto: https://example.invalid/ didn't open (net::ERR_NAME_NOT_RESOLVED)");
      const killed = await session.call("kill_app", { pid: launched.structuredContent.pid });
      assert.notEqual(killed.isError, true, JSON.stringify(killed));
      // It closes as a person's close does: gone within its bound, with no
      // lock or port file left in its profile.
      const profile = personsProfile(session.home);
      const giveUp = Date.now() + kLimitMs;
      while (existsSync(`/proc/${launched.structuredContent.pid}/exe`) ||
        readdirSync(profile).some((name) => name === "DevToolsActivePort" || name.startsWith("Singleton"))) {
        if (Date.now() > giveUp) assert.fail(`the person's browser did not close: ${readdirSync(profile)}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      // The person's browser again, as the test starts it (its pages' names
      // resolve to the test pages): the link kept to the one that ended is
      // let go, and this one is reached.
      browser = await startChromium(personsProfile(session.home), pages.port);
      const opened = answer(await session.call("web_page", { action: "goto", url: browser.address("/form.html") }));
      assert.match(opened.tab, /^chromium~[0-9A-F]+$/);
      assert.equal(opened.url, browser.address("/form.html"));
      const tab = opened.tab;
      const name = [{ by: "css", value: "#name" }];
      answer(await session.call("web_page", { action: "fill", tab, locator: name, value: "typed here" }));
      assert.equal(answer(await session.call("web_page", { action: "input_value", tab, locator: name })).value,
        "typed here");
      answer(await session.call("web_page", { action: "click", tab, locator: [{ by: "css", value: "#next" }] }));
      const text = answer(await session.call("web_page", { action: "text", tab }));
      assert.equal(text.url, browser.address("/buttons.html"));
      assert.equal(text.title, "Buttons");
      const shot = await session.call("web_page", { action: "screenshot", tab });
      answer(shot);
      assert.equal(shot.content[1].type, "image");
      const decoded = execFileSync(kPython, ["-c",
        "import base64, io, sys; from PIL import Image; im = Image.open(io.BytesIO(base64.b64decode(sys.stdin.read()))); " +
        "print(im.format, im.size[0] > 0 and im.size[1] > 0)"], { input: shot.content[1].data }).toString().trim();
      assert.equal(decoded, "JPEG True");
      // A value from the vault: typed for real, shown masked, and no
      // picture while it is held.
      const form = answer(await session.call("web_page", { action: "goto", url: browser.address("/form.html") })).tab;
      const given = await session.post("/vault/secret", { name: "card_number", value: "4111 1111 1111 1111", kind: "password" });
      assert.equal(given.status, 200, JSON.stringify(given));
      const filled = await session.call("web_page", { action: "fill", tab: form, locator: name, value: "{{card_number}}" });
      answer(filled);
      // The whole value: a tab id (random hex) or a port may hold "4111".
      assert.ok(!JSON.stringify(filled).includes("4111 1111 1111 1111"), JSON.stringify(filled));
      const read = "document.querySelector('#name').value";
      assert.equal(answer(await session.call("web_page", { action: "evaluate", tab: form, value: read })).value,
        "{{card_number}}");
      assert.equal(refusal(await session.call("web_page", { action: "screenshot", tab: form })),
        "no picture of a page while something from the person's vault is on this screen (five minutes at most): " +
        "read it with text or inner_text");
      assert.deepEqual(await session.post("/vault/drop", { use: "given:card_number" }), { status: 200, body: { dropped: true } });
      assert.equal(answer(await session.call("web_page", { action: "evaluate", tab: form, value: read })).value,
        "4111 1111 1111 1111");
      answer(await session.call("web_page", { action: "screenshot", tab: form }));
      answer(await session.call("web_page", { action: "close", tab: form }));
      answer(await session.call("web_page", { action: "close", tab }));
      assert.equal(refusal(await session.call("web_page", { action: "text", tab })),
        `there's no tab ${tab} of Vorn's: it was closed, or its browser quit, or it isn't one Vorn opened. goto ` +
        "with no tab opens one");
      seededHostProfiles.check();
    } finally {
      browser?.stop();
      pages.stop();
      seededHostProfiles.close();
    }
  },
};

export const webPageHostProfileScenario = {
  label: "web_page: the person's Chromium on the demo's profile is found, a page with an emoji across its " +
    "4,000th unit answers, and the first call after the browser restarted connects again",
  start: { env: { XDG_CONFIG_HOME: "{home}/.config", LOCALAPPDATA: "{home}/AppData/Local" } },
  async check(session) {
    // LOCALAPPDATA moves no part of the program's data folder, which stays
    // where the README names it.
    assert.ok(existsSync(join(session.home, ".local", "share", "zor-driver")), "no data folder under ~/.local/share");
    assert.ok(!existsSync(join(session.home, "AppData", "Local", "zor-driver")), "the data folder moved");
    if (!existsSync(kChromium)) {
      console.log("  (skipped: Chromium is not installed; scripts/setup.sh installs it)");
      return;
    }
    const pages = await startPages();
    const profile = personsProfile(session.home);
    let browser;
    try {
      browser = await startChromium(profile, pages.port);
      const started = Date.now();
      const opened = answer(await session.call("web_page", { action: "goto", url: browser.address("/emoji.html") }));
      assert.ok(Date.now() - started < 5_000, `goto took ${Date.now() - started} ms`);
      assert.match(opened.tab, /^chromium~[0-9A-F]+$/);
      assert.equal(opened.status, 200, JSON.stringify(opened));
      const text = answer(await session.call("web_page", { action: "text", tab: opened.tab }));
      assert.ok(text.value.includes("\u{1F600} after"), JSON.stringify(text.value.slice(-40)));

      // The browser restarts on the same profile: the next call connects
      // again instead of answering that the browser closed.
      browser.stop();
      rmSync(join(profile, "DevToolsActivePort"), { force: true });
      browser = await startChromium(profile, pages.port);
      const again = answer(await session.call("web_page", { action: "goto", url: browser.address("/form.html") }));
      assert.match(again.tab, /^chromium~[0-9A-F]+$/);
      assert.equal(again.url, browser.address("/form.html"));
      assert.equal(answer(await session.call("web_page", { action: "text", tab: again.tab })).title, "Form");
    } finally {
      browser?.stop();
      pages.stop();
    }
  },
};
