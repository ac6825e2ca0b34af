"use strict";
// Which browser opens the program's windows on Linux, against the real program with
// stand-ins on PATH: a confined (snap) Chromium, which may not write a profile under a hidden
// folder of the home (host/tests/support/standin-browser acts as one when started through a
// link to a program named "snap", as /snap/bin/chromium is), gets a profile where the snap
// may write, another Chromium-family browser that is installed is taken before it, and when
// nothing at all opens a window the user is told in a message box.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { spawn } = require("node:child_process");
const h = require("./lib");
const { freePort, programEnv } = require("../program");

const STANDIN = path.join(h.ROOT, "host", "tests", "support", "standin-browser");
const NO_PORT = "התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.";

// A folder of stand-ins: `links` maps a name on PATH to "snap" (a link to the stand-in
// under the name snap), "plain" (the stand-in itself) or "failing" (a program that ends
// with a failure at once).
function standIns(dirs, links) {
  const bin = path.join(dirs.base, "path");
  const snapFolder = path.join(dirs.base, "usr-bin");
  fs.mkdirSync(bin);
  fs.mkdirSync(snapFolder);
  fs.copyFileSync(STANDIN, path.join(snapFolder, "snap"));
  fs.chmodSync(path.join(snapFolder, "snap"), 0o755);
  for (const [name, kind] of Object.entries(links)) {
    const at = path.join(bin, name);
    if (kind === "snap") fs.symlinkSync(path.join(snapFolder, "snap"), at);
    else if (kind === "plain") fs.copyFileSync(STANDIN, at);
    else fs.writeFileSync(at, "#!/bin/sh\nexit 1\n");
    fs.chmodSync(at, 0o755);
  }
  return bin;
}

// The program started with only `bin` and the system's own folders on PATH (no browser of
// the system is reachable: the stand-ins shadow every name that could be one). Gives the
// stand-ins' log lines once `ready` finds what it waits for in them.
async function firstStarts(dirs, bin, ready) {
  const env = { ...programEnv(dirs, await freePort()), PATH: `${bin}:/usr/bin:/bin` };
  const proc = spawn(h.binaryPath(), [], { env, cwd: dirs.home, stdio: "ignore" });
  try {
    return await h.until(() => {
      const calls = h.standinCalls(dirs);
      return ready(calls) ? calls : null;
    }, "the program's first window");
  } finally {
    proc.kill("SIGKILL");
  }
}

const profileOf = (args) => args.find((a) => a.startsWith("--user-data-dir="))?.slice("--user-data-dir=".length);

test("a snap Chromium gets a profile it may write, another installed browser comes first, and no window at all is told", async (t) => {
  if (fs.existsSync("/usr/bin/google-chrome") || fs.existsSync("/usr/bin/microsoft-edge")) {
    t.skip("a browser of the system would be found beside the stand-ins");
    return;
  }
  const homes = [];
  t.after(() => homes.forEach((dirs) => dirs.remove()));
  const windowOf = (calls) => calls.find(([, ...args]) => args.some((a) => a.startsWith("--app=")));
  const cases = [
    {
      what: "only the snap's Chromium",
      links: { chromium: "snap" },
      check: (calls, dirs) => {
        const [name, ...args] = windowOf(calls);
        assert.equal(name, "chromium");
        assert.equal(profileOf(args), path.join(dirs.home, "snap", "chromium", "common", "Qelvorastimba", "window"));
      },
    },
    {
      what: "the snap's Chromium and Google Chrome from a package",
      links: { chromium: "snap", "google-chrome": "plain" },
      check: (calls, dirs) => {
        const [name, ...args] = windowOf(calls);
        assert.equal(name, "google-chrome");
        assert.equal(profileOf(args), path.join(dirs.cache, "Qelvorastimba", "window"));
      },
    },
    {
      what: "no browser opens a window, nor does the default browser",
      links: { chromium: "failing", "xdg-open": "failing", zenity: "plain" },
      ready: (calls) => calls.some(([name]) => name === "zenity"),
      check: (calls) => {
        const [name, ...args] = calls.find(([n]) => n === "zenity");
        assert.equal(name, "zenity");
        assert.ok(args.includes(`--text=${NO_PORT}`), args.join(" "));
        assert.ok(args.includes("--title=קומברית"), args.join(" "));
      },
    },
  ];
  for (const { what, links, check, ready = windowOf } of cases) {
    const dirs = h.makeHome();
    homes.push(dirs);
    const calls = await firstStarts(dirs, standIns(dirs, links), ready);
    await t.test(what, () => check(calls, dirs));
  }
});
