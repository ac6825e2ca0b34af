"use strict";
// First paint of the editor page on the real program: the page opened afresh N times in
// headless Chromium, each time in a new page of one browser; prints the median time from the
// start of navigation to the first contentful paint, and the size of the page as served.
//   editor_first_paint_ms   median of 25 loads (QV_LOADS sets another count)
//   editor_load_cpu_ms      the page's main-thread CPU time up to then, median (each page is
//                           loaded once, then reloaded and measured)
//   editor_load_script_ms   of which running scripts, median
//   editor_page_kb          the editor page as the host serves it
// Then, side by side in one run, the program's start to its editor's first paint and the same
// Chromium opening a small page in an app window: each start in a fresh temporary home, the
// two alternating, median of QV_STARTS (default 7). The browser runs headless with a debugging
// port (a stand-in "chromium" on the program's path adds both), and each first paint is read
// from the page as the time of day.
//   editor_start_paint_ms     start of the program to the editor's first contentful paint
//   browser_app_start_ms      start of Chromium to the first paint of a small app-window page
//   browser_same_start_ms     the same, with the arguments the program gave its window (size,
//                             switches, profile) and the small page served over http on
//                             loopback: what the browser alone costs the way the program
//                             starts it
//   editor_navigation_paint_ms, browser_same_navigation_paint_ms
//                             the start of the navigation to the first paint, for the editor
//                             and for the small page over http: the part that the page
//                             itself decides
//   editor_start_over_browser the editor's time against its target: the browser's own start
//                             times 1.15, plus the 150 ms the program waits to open its window
// Prints one line per figure: name<TAB>value<TAB>target.
// script/bench hands the program's path as the first argument; the harness reads QV_BINARY.
if (process.argv[2]) process.env.QV_BINARY = require("node:path").resolve(process.argv[2]);
const fs = require("node:fs");
require("node:test").after = () => {};
const h = require("../tests/browser/lib");

async function main() {
  const host = await h.startHost(null, { prefs: { accepted: true } });
  try {
    const LOADS = Number(process.env.QV_LOADS || 25);
    const times = [];
    let size = 0;
    const cpu = [];
    for (let k = 0; k < LOADS; k++) {
      const page = await h.openPage(null, host, "/", { viewport: { width: 1400, height: 1000 } });
      // The page's main-thread CPU time, which a busy machine inflates less than the wall time,
      // counted from a fresh load of the page.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      await page.reload();
      await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
      const m = (await cdp.send("Performance.getMetrics")).metrics;
      const r = await page.evaluate(() => ({
        fcp: performance.getEntriesByName("first-contentful-paint")[0].startTime,
        size: performance.getEntriesByType("navigation")[0].decodedBodySize,
      }));
      const get = (name) => m.find((x) => x.name === name).value * 1000;
      cpu.push([get("ThreadTime"), get("ScriptDuration")]);
      times.push(r.fcp);
      size = r.size;
      await page.context().close();
    }
    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    console.log(`editor_first_paint_ms\t${median(times).toFixed(1)} ms\t-`);
    console.log(`editor_load_cpu_ms\t${median(cpu.map((c) => c[0])).toFixed(1)} ms\t-`);
    console.log(`editor_load_script_ms\t${median(cpu.map((c) => c[1])).toFixed(1)} ms\t-`);
    console.log(`editor_page_kb\t${(size / 1024).toFixed(1)} KiB\t-`);
  } finally {
    await host.stop();
  }
  await (await h.browser()).close();
  await sideBySide();
}

const os = require("node:os");
const path = require("node:path");
const net = require("node:net");
const { spawn, spawnSync } = require("node:child_process");
const { chromium } = require("playwright-core");

const CHROMIUM = "/usr/bin/chromium";
const HEADLESS = ["--headless=new", "--no-first-run", "--no-default-browser-check", "--disable-gpu"];
if (process.getuid && process.getuid() === 0) HEADLESS.push("--no-sandbox");

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// The first contentful paint of the page at `url` in the browser listening on `port`, as the
// time of day in ms, and how long after the start of its navigation it came. Gives up after
// 30 s.
async function paintedAt(port, url) {
  const end = Date.now() + 30000;
  let browser = null;
  while (!browser) {
    if (Date.now() > end) throw new Error("the browser gave no debugging port");
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 5000 }).catch(() => null);
    if (!browser) await wait(20);
  }
  try {
    for (;;) {
      if (Date.now() > end) throw new Error(`no first paint of ${url}`);
      const page = browser
        .contexts()
        .flatMap((c) => c.pages())
        .find((p) => p.url().startsWith(url));
      if (page) {
        const at = await page
          .evaluate(() => {
            const e = performance.getEntriesByName("first-contentful-paint")[0];
            return e ? { at: performance.timeOrigin + e.startTime, afterNavigation: e.startTime } : null;
          })
          .catch(() => null);
        if (at) return at;
      }
      await wait(20);
    }
  } finally {
    await browser.close().catch(() => {});
  }
}

function home() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "qv-start-"));
  const dirs = {};
  for (const k of ["home", "config", "cache", "documents", "bin", "profile"]) {
    dirs[k] = path.join(base, k);
    fs.mkdirSync(dirs[k]);
  }
  dirs.base = base;
  return dirs;
}

async function editorStart() {
  const dirs = home();
  const debug = await freePort();
  const port = await freePort();
  fs.writeFileSync(
    path.join(dirs.bin, "chromium"),
    `#!/bin/sh\nprintf '%s\\n' "$@" >"${dirs.base}/args"\nexec ${CHROMIUM} ${HEADLESS.join(" ")} --remote-debugging-port=${debug} "$@"\n`,
    { mode: 0o755 }
  );
  fs.writeFileSync(path.join(dirs.bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  fs.mkdirSync(path.join(dirs.config, "Qelvorastimba"), { recursive: true });
  fs.writeFileSync(path.join(dirs.config, "Qelvorastimba", "prefs.json"), JSON.stringify({ accepted: true }));
  const env = {
    PATH: `${dirs.bin}:/usr/bin:/bin`,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DOCUMENTS_DIR: dirs.documents,
    QELVORASTIMBA_PORT: String(port),
  };
  const start = Date.now();
  const program = spawn(process.env.QV_BINARY, [], { env, stdio: "ignore", detached: true });
  try {
    const paint = await paintedAt(debug, `http://127.0.0.1:${port}/`);
    windowArgs = fs.readFileSync(path.join(dirs.base, "args"), "utf8").trim().split("\n");
    return { total: paint.at - start, page: paint.afterNavigation };
  } finally {
    try {
      process.kill(-program.pid, "SIGKILL");
    } catch {}
    // The program starts its window's browser in a session of its own, out of the program's
    // process group: it goes by the temporary home its profile lives in.
    spawnSync("pkill", ["-KILL", "-f", dirs.base]);
    await wait(100);
    fs.rmSync(dirs.base, { recursive: true, force: true });
  }
}

const SMALL = '<!doctype html><html lang="he" dir="rtl"><meta charset="utf-8"><title>ק</title><p>שלום</p>';
// The arguments the program gave its window's browser, as its last start wrote them.
let windowArgs = null;

// Without `server`, the small page is a file opened with only an app window's own two
// switches; with it, the page comes over http from `server` and the browser gets the
// program's window arguments, its profile moved to a fresh folder.
async function browserStart(server) {
  const dirs = home();
  const debug = await freePort();
  let url;
  let args;
  if (server) {
    url = `http://127.0.0.1:${server.address().port}/`;
    args = windowArgs.map((a) =>
      a.startsWith("--app=") ? `--app=${url}` : a.startsWith("--user-data-dir=") ? `--user-data-dir=${dirs.profile}` : a
    );
  } else {
    const page = path.join(dirs.base, "small.html");
    fs.writeFileSync(page, SMALL);
    url = "file://" + page;
    args = [`--user-data-dir=${dirs.profile}`, `--app=${url}`];
  }
  const start = Date.now();
  const browser = spawn(CHROMIUM, [...HEADLESS, `--remote-debugging-port=${debug}`, ...args], {
    stdio: "ignore",
    detached: true,
  });
  try {
    const paint = await paintedAt(debug, url);
    return { total: paint.at - start, page: paint.afterNavigation };
  } finally {
    try {
      process.kill(-browser.pid, "SIGKILL");
    } catch {}
    await wait(100);
    fs.rmSync(dirs.base, { recursive: true, force: true });
  }
}

async function sideBySide() {
  const N = Number(process.env.QV_STARTS || 7);
  const editor = [];
  const plain = [];
  const same = [];
  const server = require("node:http").createServer((q, r) => {
    r.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    r.end(SMALL);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    for (let k = 0; k < N; k++) {
      plain.push(await browserStart());
      editor.push(await editorStart());
      same.push(await browserStart(server));
    }
  } finally {
    server.close();
  }
  const median = (a, part = "total") => a.map((x) => x[part]).sort((x, y) => x - y)[a.length >> 1];
  const e = median(editor);
  const b = median(plain);
  const bound = 1.15 * b + 150;
  console.log(`editor_start_paint_ms\t${e.toFixed(0)} ms\t-`);
  console.log(`browser_app_start_ms\t${b.toFixed(0)} ms\t-`);
  console.log(`browser_same_start_ms\t${median(same).toFixed(0)} ms\t-`);
  console.log(`editor_navigation_paint_ms\t${median(editor, "page").toFixed(0)} ms\t-`);
  console.log(`browser_same_navigation_paint_ms\t${median(same, "page").toFixed(0)} ms\t-`);
  console.log(
    `editor_start_over_browser\t${e.toFixed(0)} ms (${((e - 150) / b).toFixed(2)} x after 150 ms)\t< ${bound.toFixed(0)} ms (1.15 x browser + 150 ms)`
  );
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
