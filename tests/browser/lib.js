// Browser test harness: runs the real program in a fresh temporary home with recording
// stand-ins for the browser and the desktop opener first on PATH, and drives its pages in
// Debian's Chromium through playwright-core.
//
//   const h = require("./lib");
//   test("...", async (t) => {
//     const host = await h.startHost(t);          // stopped and removed after the test
//     const page = await h.openPage(t, host, "/", { clock: true, news: { ads: [...] } });
//     ...
//   });
//
// The program is found at $QELVORASTIMBA_BIN, else build/qelvorastimba in the work tree.
// "/api/news" is answered by the harness (see `setNews`), so no test reaches the maker's site.
"use strict";
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { after } = require("node:test");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "..", "..");
const SUPPORT = [path.join(ROOT, "host", "tests", "support"), path.join(__dirname, "stubs")];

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

// A quiet answer of the site channel: this version is the newest, nothing to announce.
const NO_NEWS = { latest: "1.0.0", url: "https://qelvorastimba.example/", newer: false, ads: [] };

function binaryPath() {
  if (process.env.QELVORASTIMBA_BIN) return process.env.QELVORASTIMBA_BIN;
  for (const dir of ["build", "build/debug", "build/release", "build-asan"]) {
    const candidate = path.join(ROOT, dir, "qelvorastimba");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("the program is not built: run cmake --build build, or set QELVORASTIMBA_BIN");
}

// The stand-in of each name: the shared test support's when it has one, else ours.
function stub(name) {
  for (const dir of SUPPORT) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) return file;
  }
  throw new Error(`no stand-in for ${name}`);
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
async function until(probe, what, limit = 10000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(25);
  }
}

const readLines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : []);

// Starts the program in a fresh home. Gives { url, token, addr, dirs, configDir, calls(name),
// api(path, body), stop() }. With a test context `t`, it is stopped when the test ends.
// Options: prefs, an object written as the settings folder's "prefs.json" before the start
// (for example { accepted: true } to skip the first-run terms); env, more environment.
async function startHost(t, options = {}) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "qv-browser-"));
  const dirs = {
    base,
    home: path.join(base, "home"),
    config: path.join(base, "config"),
    cache: path.join(base, "cache"),
    documents: path.join(base, "documents"),
    bin: path.join(base, "bin"),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  const configDir = path.join(dirs.config, "Qelvorastimba");
  if (options.prefs) {
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, "prefs.json"), JSON.stringify(options.prefs));
  }
  for (const name of ["chromium", "xdg-open"]) {
    fs.copyFileSync(stub(name), path.join(dirs.bin, name));
    fs.chmodSync(path.join(dirs.bin, name), 0o755);
  }
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DOCUMENTS_DIR: dirs.documents,
    PATH: `${dirs.bin}:${process.env.PATH}`,
    QELVORASTIMBA_PORT: String(port),
    ...(options.env || {}),
  };
  const proc = spawn(binaryPath(), [], { env, cwd: dirs.home, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  proc.stdout.on("data", () => {});
  let exited = null;
  const exit = new Promise((resolve) => proc.on("exit", (code, signal) => resolve((exited = { code, signal }))));

  const host = {
    proc,
    dirs,
    configDir,
    calls: (name) => readLines(path.join(dirs.bin, `${name}.log`)).map((line) => line.split("\t")),
    stop,
  };

  async function stop() {
    if (!exited) {
      if (host.token) await fetch(`${host.url}api/quit`, { headers: { "X-Token": host.token } }).catch(() => {});
      const done = await Promise.race([exit, delay(3000)]);
      if (!done) {
        proc.kill("SIGKILL");
        await exit;
      }
    }
    fs.rmSync(base, { recursive: true, force: true });
  }
  if (t) t.after(stop);

  try {
    // The program opens its editor window through the stand-in; the window's address tells
    // where it listens (the preferred port, or one the system gave when that was taken).
    host.url = await until(() => {
      if (exited) throw new Error(`the program ended (${JSON.stringify(exited)}): ${stderr}`);
      for (const args of host.calls("chromium")) {
        const app = args.find((a) => a.startsWith("--app=http://127.0.0.1:"));
        if (app) return app.slice("--app=".length).replace(/\/*$/, "/");
      }
      return null;
    }, "the editor window");
    host.addr = new URL(host.url).host;
    const page = await (await fetch(host.url)).text();
    const found = /var TOKEN = "([0-9a-f]+)"/.exec(page);
    if (!found) throw new Error("the editor page holds no token line");
    host.token = found[1];
  } catch (e) {
    await stop();
    throw e;
  }

  // Calls the host's API from the test, the way the page frame does. Gives { status, body }.
  host.api = async (route, body) => {
    const answer = await fetch(host.url + route.replace(/^\//, ""), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Token": host.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const raw = await answer.text();
    let parsed = raw;
    try {
      parsed = JSON.parse(raw);
    } catch (e) {
      // plain text stays text
    }
    return { status: answer.status, body: parsed };
  };
  return host;
}

let shared = null;

// One headless Chromium for the whole test file, closed after its last test.
function browser() {
  if (!shared) shared = chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  return shared;
}
after(async () => {
  if (shared) await (await shared).close().catch(() => {});
});

// Opens a page of the host in a fresh browser context. Options:
//   clock: install playwright's clock before the page loads (drive it with page.clock);
//   news:  the answer of "/api/news" (default: nothing new), replaceable with setNews;
//   viewport: { width, height }.
// The page gets a stubbed window.print (counted in window.__printed) and a log of its calls
// of fetch in window.__calls ({ path, method, body, status }; status null until answered).
// Errors thrown in the page are collected in page.errors.
async function openPage(t, host, route = "/", options = {}) {
  const b = await browser();
  const context = await b.newContext({ viewport: options.viewport || { width: 1200, height: 800 } });
  if (t) t.after(() => context.close().catch(() => {}));
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  await context.addInitScript(() => {
    window.__printed = 0;
    window.print = () => {
      window.__printed += 1;
    };
    window.__calls = [];
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = new URL(typeof input === "string" ? input : input.url, location.href);
      const call = { path: url.pathname, method: (init && init.method) || "GET", body: init && init.body, status: null };
      window.__calls.push(call);
      const answer = realFetch(input, init);
      answer.then((r) => (call.status = r.status), () => (call.status = 0));
      return answer;
    };
  });
  setNews(page, options.news || NO_NEWS);
  await page.route("**/api/news", (r) =>
    page.newsAnswer === null
      ? r.abort("connectionrefused")
      : r.fulfill({ status: 200, contentType: "application/json; charset=utf-8", body: JSON.stringify(page.newsAnswer) }),
  );
  if (options.clock) await page.clock.install();
  await page.goto(host.url + route.replace(/^\//, ""));
  return page;
}

// Sets what the stand-in site channel answers from now on; null makes the call fail.
function setNews(page, answer) {
  page.newsAnswer = answer === null ? null : { ...NO_NEWS, ...answer };
}

// Starts the page frame unless the page's own script already did (it asks "/api/state"),
// and waits for the start state to arrive. Gives true when this call started it.
async function ensureStarted(page, aboutText = "") {
  const started = await page.evaluate(async (about) => {
    if (window.__calls.some((c) => c.path === "/api/state")) return false;
    await Base.start(about).catch(() => {});
    return true;
  }, aboutText);
  await page.waitForFunction(() => window.__calls.some((c) => c.path === "/api/state" && c.status !== null));
  // The frame acts on the answer in the same task that settles it; one more turn passes it.
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  return started;
}

// The API calls that the page made to `route`, their bodies parsed.
async function callsTo(page, route) {
  const calls = await page.evaluate((r) => window.__calls.filter((c) => c.path === r), route);
  return calls.map((c) => ({ ...c, body: c.body === undefined || c.body === null ? undefined : JSON.parse(c.body) }));
}

module.exports = { startHost, openPage, setNews, ensureStarted, callsTo, until, browser, NO_NEWS, CHROMIUM_ARGS, ROOT };
