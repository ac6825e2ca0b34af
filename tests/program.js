// The real program for the Node test suites: a temporary home with the recording stand-ins
// for the browser and the desktop opener first on PATH, and the program started there on a
// port of its own, found through the editor window it opens.
//
// The program is found at $QV_BINARY, else in build/linux (or build/release) of the work tree.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");

const ROOT = path.resolve(__dirname, "..");
// The host tests' recording stand-in: copies named after the desktop's programs log every
// start to $QV_STANDIN_LOG (the name, then each argument, tab-separated) and open nothing.
const STANDIN = path.join(ROOT, "host", "tests", "support", "standin-browser");

function binaryPath() {
  const given = process.env.QV_BINARY;
  if (given && fs.existsSync(given)) return given;
  for (const dir of ["build/linux", "build/release", "build/sanitize", "build"]) {
    const candidate = path.join(ROOT, dir, "qelvorastimba");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error(
    "the program is not built: run cmake --preset linux && cmake --build --preset linux, or set QV_BINARY"
  );
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it gives a truthy value; fails after `limit` ms with `what`.
async function until(probe, what, limit = 15000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(25);
  }
}

// A temporary home: HOME, the configuration, cache and Documents folders, and a bin folder
// with the stand-ins. `prefs`, when given, is written as the settings folder's "prefs.json".
// Removed by `remove`.
function makeHome(prefix = "qv-test-", prefs = undefined) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    base,
    home: path.join(base, "home"),
    config: path.join(base, "config"),
    cache: path.join(base, "cache"),
    documents: path.join(base, "documents"),
    bin: path.join(base, "bin"),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  for (const name of ["chromium", "xdg-open"]) {
    fs.copyFileSync(STANDIN, path.join(dirs.bin, name));
    fs.chmodSync(path.join(dirs.bin, name), 0o755);
  }
  dirs.log = path.join(base, "standin.log");
  dirs.configDir = path.join(dirs.config, "Qelvorastimba");
  dirs.savedDir = path.join(dirs.configDir, "saved");
  if (prefs) {
    fs.mkdirSync(dirs.configDir, { recursive: true });
    fs.writeFileSync(path.join(dirs.configDir, "prefs.json"), JSON.stringify(prefs));
  }
  dirs.remove = () => fs.rmSync(base, { recursive: true, force: true });
  return dirs;
}

// Every start of a stand-in in `dirs` so far, in order: [name, ...arguments].
const standinCalls = (dirs) =>
  fs.existsSync(dirs.log)
    ? fs
        .readFileSync(dirs.log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => line.split("\t"))
    : [];

// The text of a page, asked on a connection of its own that is closed after the answer, so
// no idle connection (and the host thread serving it) outlives the call. Fails when the
// whole answer has not come within `limit` ms.
function pageText(url, limit = 15000) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { agent: false, headers: { Connection: "close" } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      res.on("error", reject);
    });
    const timer = setTimeout(() => req.destroy(new Error(`${url} gave no whole answer within ${limit} ms`)), limit);
    req.on("close", () => clearTimeout(timer));
    req.on("error", reject);
  });
}

// The environment of a program started in `dirs` (from makeHome), preferring `port`: its
// home and folders there, and the stand-ins first on PATH.
function programEnv(dirs, port) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DOCUMENTS_DIR: dirs.documents,
    PATH: `${dirs.bin}:${process.env.PATH}`,
    QELVORASTIMBA_PORT: String(port),
    QV_STANDIN_LOG: dirs.log,
  };
}

// Debian's Chromium as the tests drive it: quiet, and no name resolves but loopback.
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-extensions",
  "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
];

// Starts the program in `dirs` (from makeHome; a home may be started again after the
// program ended) with `env` added to the environment. Resolves once its editor window has
// opened and its page has given the token: { proc, pid, exit, exited, url, addr, token,
// kill(), quit(limit) }. `exit` settles with { code, signal }; `exited` holds it by then.
// When the start fails the process is killed before the promise rejects.
async function launch(dirs, env = {}) {
  const port = await freePort();
  const before = standinCalls(dirs).length;
  const proc = spawn(binaryPath(), [], {
    env: { ...programEnv(dirs, port), ...env },
    cwd: dirs.home,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  const program = { proc, pid: proc.pid, exited: null };
  program.exit = new Promise((resolve) =>
    proc.on("exit", (code, signal) => resolve((program.exited = { code, signal })))
  );
  program.kill = async () => {
    if (!program.exited) proc.kill("SIGKILL");
    await program.exit;
  };
  // Asks the program to quit through its API; kills it when it has not ended within `limit`.
  program.quit = async (limit = 5000) => {
    if (program.exited) return;
    if (program.token) {
      await fetch(`${program.url}api/quit`, {
        headers: { "X-Token": program.token },
        signal: AbortSignal.timeout(limit),
      }).catch(() => {});
      if (await Promise.race([program.exit, delay(limit)])) return;
    }
    await program.kill();
  };

  try {
    // The program opens its editor window through the stand-in; the window's address tells
    // where it listens (the preferred port, or one the system gave when that was taken).
    program.url = await until(() => {
      if (program.exited) throw new Error(`the program ended (${JSON.stringify(program.exited)}): ${stderr}`);
      for (const [name, ...args] of standinCalls(dirs).slice(before)) {
        if (name !== "chromium") continue;
        const app = args.find((a) => a.startsWith("--app=http://127.0.0.1:"));
        if (app) return app.slice("--app=".length).replace(/\/*$/, "/");
      }
      return null;
    }, "the editor window");
    program.addr = new URL(program.url).host;
    const page = await pageText(program.url);
    const found = /var TOKEN = "([0-9a-f]+)"/.exec(page);
    if (!found) throw new Error("the editor page holds no token line");
    program.token = found[1];
  } catch (e) {
    await program.kill();
    throw e;
  }
  return program;
}

// Freezes `page` so that none of its script runs, timers included: the browser's own
// lifecycle control, and, since headless Chromium keeps a visible page's timers running
// through that (measured with Chromium 156), its renderer processes stopped as well; the
// page's connections live in the browser's network process and stay. Gives the stopped
// processes.
async function freeze(browser, context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Page.setWebLifecycleState", { state: "frozen" });
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send("SystemInfo.getProcessInfo");
  const renderers = processInfo.filter((p) => p.type === "renderer").map((p) => p.id);
  for (const pid of renderers) process.kill(pid, "SIGSTOP");
  return renderers;
}

module.exports = {
  ROOT,
  CHROMIUM_ARGS,
  binaryPath,
  freePort,
  delay,
  until,
  makeHome,
  programEnv,
  standinCalls,
  launch,
  freeze,
};
