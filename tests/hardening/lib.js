// Support of the hardening tests: the real program started in a temporary home that
// outlives it (so it can be killed and started again on the same files), plain HTTP
// calls with agents under the test's control, and the process's thread and descriptor
// counts from /proc.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");

const ROOT = path.resolve(__dirname, "..", "..");
const STANDIN = path.join(ROOT, "host", "tests", "support", "standin-browser");

function binaryPath() {
  const given = process.env.QV_BINARY;
  if (given && fs.existsSync(given)) return given;
  for (const dir of ["build/linux", "build/release", "build/sanitize", "build"]) {
    const candidate = path.join(ROOT, dir, "qelvorastimba");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("the program is not built: run cmake --preset linux && cmake --build --preset linux, or set QV_BINARY");
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(probe, what, limit = 15000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(25);
  }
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

// A temporary home: HOME, the configuration, cache and Documents folders, and a bin folder
// with the recording stand-ins for the browser and the opener. Removed by `remove`.
function makeHome() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "qv-harden-"));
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
  dirs.remove = () => fs.rmSync(base, { recursive: true, force: true });
  return dirs;
}

const standinCalls = (dirs) =>
  fs.existsSync(dirs.log)
    ? fs.readFileSync(dirs.log, "utf8").split("\n").filter(Boolean).map((l) => l.split("\t"))
    : [];

// One request on its own connection (Connection: close), or on `agent`. Gives
// { status, headers, text }. Rejects on a connection failure.
function request(url, { method = "GET", headers = {}, body, agent = false, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
    const req = http.request(
      url,
      {
        method,
        agent,
        headers: { ...(data ? { "Content-Type": "application/json", "Content-Length": data.length } : {}), ...headers },
        timeout,
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString("utf8") }));
        res.on("error", reject);
      },
    );
    req.on("timeout", () => req.destroy(new Error("request timed out")));
    req.on("error", reject);
    req.end(data);
  });
}

// Starts the program on `dirs` (a home from makeHome). Gives { proc, pid, url, addr, token,
// api(route, body, agent), kill(), quit(), exited }.
async function startProgram(dirs) {
  const port = await freePort();
  const before = standinCalls(dirs).length;
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DOCUMENTS_DIR: dirs.documents,
    PATH: `${dirs.bin}:${process.env.PATH}`,
    QELVORASTIMBA_PORT: String(port),
    QV_STANDIN_LOG: dirs.log,
  };
  const proc = spawn(binaryPath(), [], { env, cwd: dirs.home, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (c) => (stderr += c));
  const program = { proc, pid: proc.pid, exited: null };
  program.exit = new Promise((resolve) => proc.on("exit", (code, signal) => resolve((program.exited = { code, signal }))));
  program.url = await until(() => {
    if (program.exited) throw new Error(`the program ended (${JSON.stringify(program.exited)}): ${stderr}`);
    for (const args of standinCalls(dirs).slice(before)) {
      const app = args.find((a) => a.startsWith("--app=http://127.0.0.1:"));
      if (app) return app.slice("--app=".length).replace(/\/*$/, "/");
    }
    return null;
  }, "the editor window");
  program.addr = new URL(program.url).host;
  const page = await request(program.url);
  const found = /var TOKEN = "([0-9a-f]+)"/.exec(page.text);
  if (!found) throw new Error("the editor page holds no token line");
  program.token = found[1];
  program.api = async (route, body, agent = false) => {
    const answer = await request(program.url + route.replace(/^\//, ""), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Token": program.token },
      body,
      agent,
    });
    let parsed = answer.text;
    try {
      parsed = JSON.parse(answer.text);
    } catch (e) {
      // not JSON: kept as text
    }
    return { status: answer.status, body: parsed };
  };
  program.kill = async () => {
    if (!program.exited) proc.kill("SIGKILL");
    await program.exit;
  };
  program.quit = async () => {
    if (program.exited) return;
    await program.api("/api/quit").catch(() => {});
    const done = await Promise.race([program.exit, delay(5000)]);
    if (!done) await program.kill();
  };
  return program;
}

// The program's thread and open-descriptor counts.
function counts(pid) {
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}

// Waits until the counts hold still for `steady` ms and gives them.
async function settledCounts(pid, steady = 600, limit = 15000) {
  let last = counts(pid);
  let since = Date.now();
  const end = Date.now() + limit;
  while (Date.now() < end) {
    await delay(100);
    const now = counts(pid);
    if (now.threads !== last.threads || now.fds !== last.fds) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= steady) {
      return now;
    }
  }
  return last;
}

// A game document of the editor's shape, with `n` cards and a marker in its title.
function game(marker, n = 40) {
  return {
    v: 1,
    kind: "mirvo",
    title: `משחק ${marker}`,
    audience: "בדיקה",
    theme: "purim",
    teams: ["א", "ב"],
    seconds: 60,
    turns: 3,
    skips: 2,
    penalty: true,
    cards: Array.from({ length: n }, (_, i) => ({ w: `מילה ${i}`, x: `אסור ${i}, עוד ${i}, ${"ש".repeat(40)}` })),
    _summary: `${n} כרטיסים · ${marker}`,
  };
}

module.exports = { ROOT, binaryPath, delay, until, makeHome, startProgram, request, counts, settledCounts, game, standinCalls };
