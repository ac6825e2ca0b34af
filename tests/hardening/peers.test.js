"use strict";
// Who is at the other end of a connection, asked of the real program on real connections,
// with the two ways it has of asking (the kernel's socket diagnostics, then its text tables)
// taken away or watched through a shim (peer-shim.c, LD_PRELOAD): a connection whose owner
// cannot be found is refused, and a second user's flood of connections that the exact
// lookup cannot find costs neither a reading of the tables nor the owner's answers.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFileSync } = require("node:child_process");
const h = require("./lib");
const { freePort, programEnv } = require("../program");

const AS_NOBODY = ["--reuid=65534", "--regid=65534", "--clear-groups"];

function buildShim(dirs) {
  const shim = path.join(dirs.base, "peer-shim.so");
  execFileSync("cc", ["-shared", "-fPIC", "-O1", "-o", shim, path.join(__dirname, "peer-shim.c"), "-ldl"]);
  return shim;
}

// The program under the shim, once its editor window has opened (its page is not asked
// for: the program may serve nobody). Gives { url, kill() }.
async function startShimmed(dirs, env) {
  const before = h.standinCalls(dirs).length;
  const proc = spawn(h.binaryPath(), [], {
    env: {
      ...programEnv(dirs, await freePort()),
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ""}:verify_asan_link_order=0`,
      ...env,
    },
    cwd: dirs.home,
    stdio: "ignore",
  });
  let exited = null;
  const exit = new Promise((resolve) => proc.on("exit", (code, signal) => resolve((exited = { code, signal }))));
  const kill = async () => {
    if (!exited) proc.kill("SIGKILL");
    await exit;
  };
  try {
    const url = await h.until(() => {
      if (exited) throw new Error(`the program ended: ${JSON.stringify(exited)}`);
      const app = h
        .standinCalls(dirs)
        .slice(before)
        .flatMap(([name, ...args]) => (name === "chromium" ? args : []))
        .find((a) => a.startsWith("--app=http://127.0.0.1:"));
      return app && app.slice("--app=".length);
    }, "the editor window");
    return { url, kill };
  } catch (e) {
    await kill();
    throw e;
  }
}

// What a request gets: "served" with a status, or "refused" when the connection is closed
// without an answer.
async function outcome(url) {
  try {
    return `served ${(await h.request(url, { timeout: 10000 })).status}`;
  } catch (e) {
    assert.notEqual(e.message, "request timed out", `${url}: no answer and no close`);
    return "refused";
  }
}

test("a connection whose owner the program cannot look up is refused", async (t) => {
  const dirs = h.makeHome();
  const programs = [];
  t.after(async () => {
    for (const program of programs) await program.kill();
    dirs.remove();
  });
  const shim = buildShim(dirs);
  const cases = [
    // Without the socket diagnostics the text tables still name the owner.
    { block: "netlink", expected: "served 204" },
    { block: "netlink,tables", expected: "refused" },
  ];
  for (const { block, expected } of cases) {
    const program = await startShimmed(dirs, { LD_PRELOAD: shim, QV_PEER_BLOCK: block });
    programs.push(program);
    assert.equal(await outcome(`${program.url}alive`), expected, `lookups blocked: ${block}`);
    assert.equal(await outcome(program.url), expected === "refused" ? "refused" : "served 200", block);
  }
});

// nobody (through setpriv) floods the program with connections bound to the loopback device;
// the script prints the connections made and those answered.
const FLOOD = fs.readFileSync(path.join(__dirname, "flood.py"), "utf8");

test(
  "another user's connections bound to the loopback device are refused without reading the tables, and the owner is answered meanwhile",
  { skip: process.getuid() !== 0 && "needs root to run a second user", timeout: 120000 },
  async (t) => {
    const dirs = h.makeHome();
    let program = null;
    t.after(async () => {
      if (program) await program.kill();
      dirs.remove();
    });
    const shim = buildShim(dirs);
    const log = path.join(dirs.base, "tables.log");
    program = await h.startProgram(dirs, {
      LD_PRELOAD: shim,
      QV_PEER_LOG: log,
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ""}:verify_asan_link_order=0`,
    });
    const port = new URL(program.url).port;
    const flooder = spawn("setpriv", [...AS_NOBODY, "/usr/bin/python3", "-c", FLOOD, port, "6", "400"], {
      stdio: ["ignore", "pipe", "inherit"],
      cwd: os.tmpdir(),
    });
    let printed = "";
    flooder.stdout.on("data", (chunk) => (printed += chunk));
    const flooded = new Promise((resolve) => flooder.on("exit", resolve));

    // The owner keeps calling while the flood goes on; every call is answered.
    let pings = 0;
    while (flooder.exitCode === null) {
      const answer = await h.request(`${program.url}api/ping`, {
        headers: { "X-Token": program.token },
        timeout: 10000,
      });
      assert.equal(answer.status, 200);
      pings += 1;
    }
    assert.equal(await flooded, 0);
    const [made, answered] = printed.trim().split(" ").map(Number);
    assert.ok(made >= 400, `nobody made ${made} connections`);
    assert.equal(answered, 0, "nobody's connections got answers");
    assert.ok(pings > 0);
    assert.deepEqual(fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [], []);
  }
);
