"use strict";
// Two people on one machine: the first runs the program (as the tests' own user), a second
// user (nobody, run through setpriv, which needs no account) starts it too. Each gets a port
// and an editor of their own, neither ends the other, a request from one to the other's
// port gets no answer, and a second copy of the same user still hands over to the first.
// Needs root to act as the second user; skipped otherwise.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, execFile } = require("node:child_process");
const h = require("./lib");
const { launch, freePort, programEnv } = require("../program");

const NOBODY = 65534;
const AS_NOBODY = ["--reuid=65534", "--regid=65534", "--clear-groups"];

// A request made by nobody with curl: { code (curl's exit code), status (0: none), text }.
function curlAsNobody(url, headers = {}) {
  const args = [...AS_NOBODY, "curl", "-s", "-m", "10", "-w", "\n%{http_code}"];
  for (const [name, value] of Object.entries(headers)) args.push("-H", `${name}: ${value}`);
  args.push(url);
  return new Promise((resolve) => {
    execFile("setpriv", args, (error, stdout) => {
      const at = stdout.lastIndexOf("\n");
      resolve({
        code: error ? error.code : 0,
        status: Number(stdout.slice(at + 1)),
        text: stdout.slice(0, at),
      });
    });
  });
}

// The program started as nobody in `dirs` (a home nobody owns), preferring `port`. Gives
// { proc, url, exit, exited, kill(), windows() } once its editor window opened; windows()
// lists every app window opened in `dirs` since.
async function startAsNobody(dirs, binary, port) {
  const before = h.standinCalls(dirs).length;
  const proc = spawn("setpriv", [...AS_NOBODY, binary], {
    env: programEnv(dirs, port),
    cwd: dirs.home,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const program = { proc, exited: null };
  program.exit = new Promise((resolve) =>
    proc.on("exit", (code, signal) => resolve((program.exited = { code, signal })))
  );
  program.kill = async () => {
    if (!program.exited) proc.kill("SIGKILL");
    await program.exit;
  };
  program.windows = () =>
    h
      .standinCalls(dirs)
      .slice(before)
      .filter(([name]) => name === "chromium")
      .map((args) => args.find((a) => a.startsWith("--app=")))
      .filter(Boolean)
      .map((a) => a.slice("--app=".length));
  try {
    const first = await h.until(() => program.windows()[0], "nobody's editor window");
    program.url = first;
  } catch (e) {
    await program.kill();
    throw e;
  }
  return program;
}

test(
  "a second user's program gets its own port and editor, and neither user's program answers the other",
  { skip: process.getuid() !== 0 && "needs root to run a second user", timeout: 120000 },
  async (t) => {
    // nobody must be able to run the program and to write its home: a copy of the binary
    // in a folder anyone may read, and a home that nobody owns.
    const shared = fs.mkdtempSync(path.join(os.tmpdir(), "qv-users-"));
    fs.chmodSync(shared, 0o755);
    const binary = path.join(shared, "qelvorastimba");
    fs.copyFileSync(h.binaryPath(), binary);
    fs.chmodSync(binary, 0o755);
    const rootDirs = h.makeHome();
    const nobodyDirs = h.makeHome();
    for (const entry of [nobodyDirs.base, ...fs.readdirSync(nobodyDirs.base, { recursive: true })]) {
      const where = entry === nobodyDirs.base ? entry : path.join(nobodyDirs.base, entry);
      fs.chownSync(where, NOBODY, NOBODY);
    }

    const programs = [];
    t.after(async () => {
      for (const program of programs) await (program.quit ? program.quit() : program.kill());
      rootDirs.remove();
      nobodyDirs.remove();
      fs.rmSync(shared, { recursive: true, force: true });
    });

    // The first user's program holds the port both prefer.
    const port = await freePort();
    const first = await launch(rootDirs, { QELVORASTIMBA_PORT: String(port) });
    programs.push(first);
    assert.equal(first.addr, `127.0.0.1:${port}`);

    // The second user's program finds the port taken by a program that is not theirs: it
    // runs on a port of its own and opens its own editor there.
    const second = await startAsNobody(nobodyDirs, binary, port);
    programs.push(second);
    const secondPort = Number(new URL(second.url).port);
    assert.notEqual(secondPort, port);
    assert.deepEqual(second.windows(), [second.url]);
    const page = await curlAsNobody(second.url);
    assert.equal(page.status, 200);
    const token = /var TOKEN = "([0-9a-f]+)"/.exec(page.text)[1];
    assert.notEqual(token, first.token);

    // Each serves its own user and gives the other user nothing, not even the editor page
    // with its token: the connection is closed without an answer.
    assert.equal((await curlAsNobody(`${first.url}alive`)).status, 0);
    // (curl says 52, an empty reply, or 55 or 56, the connection cut while sending or
    // receiving, depending on when the close reaches it; 28 would be a time-out.)
    const stolen = await curlAsNobody(first.url);
    assert.ok([52, 55, 56].includes(stolen.code), `nobody asked the first user's page: curl ${stolen.code}`);
    assert.deepEqual([stolen.status, stolen.text], [0, ""]);
    await assert.rejects(h.request(second.url, { timeout: 10000 }));
    assert.equal((await curlAsNobody(`${second.url}alive`)).status, 204);
    assert.equal((await h.request(`${first.url}alive`)).status, 204);

    // The first user starting another copy on the second user's port is no threat to it
    // either: that copy runs on a port of its own.
    const third = await launch(rootDirs, { QELVORASTIMBA_PORT: String(secondPort) });
    programs.push(third);
    assert.notEqual(third.addr, `127.0.0.1:${secondPort}`);

    // A second copy of the same user still hands over: a window on the running copy, and
    // the new process ends with exit code 0.
    const handing = spawn("setpriv", [...AS_NOBODY, binary], {
      env: {
        ...process.env,
        HOME: nobodyDirs.home,
        XDG_CONFIG_HOME: nobodyDirs.config,
        XDG_CACHE_HOME: nobodyDirs.cache,
        XDG_DOCUMENTS_DIR: nobodyDirs.documents,
        PATH: `${nobodyDirs.bin}:${process.env.PATH}`,
        QELVORASTIMBA_PORT: String(secondPort),
        QV_STANDIN_LOG: nobodyDirs.log,
      },
      cwd: nobodyDirs.home,
      stdio: "ignore",
    });
    const handed = await new Promise((resolve) => handing.on("exit", (code, signal) => resolve({ code, signal })));
    assert.deepEqual(handed, { code: 0, signal: null });
    // The running copy opens the window; the browser's start may be logged a moment after the
    // handing copy has ended.
    await h.until(() => second.windows().length >= 2, "the window handed to the running copy");
    assert.deepEqual(second.windows(), [second.url, second.url]);

    // Nobody was ended by anybody.
    for (const program of [first, second, third]) assert.equal(program.exited, null);
    assert.equal((await curlAsNobody(`${second.url}api/ping`, { "X-Token": token })).status, 200);
    assert.equal((await h.request(`${first.url}api/ping`, { headers: { "X-Token": first.token } })).status, 200);
  }
);
