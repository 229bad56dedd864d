// This host's own browser profiles, as a program's home folder seeds them:
// $XDG_CONFIG_HOME/chromium and google-chrome (and a LOCALAPPDATA of this
// host's, for Chrome), each holding a cookie and a DevToolsActivePort that
// points at a port the test listens on. The program must never read, start
// a browser on, or connect to them: their listing and contents are compared
// before and after, and the port counts every connection.
import assert from "node:assert/strict";
import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

// Relative to the home folder.
export const kHostProfileFolders = [".config/chromium", ".config/google-chrome", "AppData/Local/Google/Chrome/User Data"];
// The program's environment that names them.
export const kHostProfileEnv = { XDG_CONFIG_HOME: "{home}/.config", LOCALAPPDATA: "{home}/AppData/Local" };

// Every entry below `folder`: its relative path, kind, mode and contents.
function snapshot(folder) {
  const entries = [];
  const walk = (at, relative) => {
    for (const name of readdirSync(at).sort()) {
      const path = join(at, name);
      const shown = relative ? `${relative}/${name}` : name;
      const seen = lstatSync(path);
      if (seen.isSymbolicLink()) entries.push([shown, "link", readlinkSync(path)]);
      else if (seen.isDirectory()) {
        entries.push([shown, "folder", seen.mode]);
        walk(path, shown);
      } else entries.push([shown, "file", seen.mode, readFileSync(path).toString("base64")]);
    }
  };
  walk(folder, "");
  return entries;
}

// Seeds the folders under `home` (call it from a start's `seed`); then
// `check()` fails when any of them changed or the port was connected to,
// and `close()` stops the port.
export function hostProfiles() {
  let server;
  let connections = 0;
  let home;
  let before;
  return {
    async seed(folder) {
      home = folder;
      server = createServer((socket) => {
        connections += 1;
        socket.destroy();
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      const port = server.address().port;
      for (const relative of kHostProfileFolders) {
        const profile = join(home, relative);
        mkdirSync(join(profile, "Default"), { recursive: true, mode: 0o700 });
        writeFileSync(join(profile, "Default", "Cookies"), "SQLite format 3\0host-session=this-hosts-own-cookie");
        writeFileSync(join(profile, "Local State"), '{"profile":{"info_cache":{"Default":{"name":"Host"}}}}');
        writeFileSync(join(profile, "DevToolsActivePort"), `${port}\n/devtools/browser/this-hosts-own\n`);
      }
      before = kHostProfileFolders.map((relative) => snapshot(join(home, relative)));
    },
    check() {
      assert.equal(connections, 0, "the program connected to a port file of this host's own browser profiles");
      kHostProfileFolders.forEach((relative, index) => {
        assert.deepEqual(snapshot(join(home, relative)), before[index], `${relative} changed`);
      });
    },
    close() {
      server?.close();
    },
  };
}
