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
// The program is found at $QV_BINARY, else in build/linux (or build/release) of the work tree.
// "/api/news" is answered by the harness (see `setNews`), so no test reaches the maker's site.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { after } = require("node:test");
const { chromium } = require("playwright-core");
const { ROOT, CHROMIUM_ARGS, until, makeHome, standinCalls, launch } = require("../program");

// A quiet answer of the site channel: this version is the newest, nothing to announce.
const NO_NEWS = { latest: "1.0.0", url: "https://qelvorastimba.example/", newer: false, ads: [] };

// Starts the program in a fresh home. Gives { url, token, addr, dirs, configDir, calls(name),
// api(path, body), stop() }. With a test context `t`, it is stopped when the test ends.
// Options: prefs, an object written as the settings folder's "prefs.json" before the start
// (for example { accepted: true } to skip the first-run terms); env, more environment.
async function startHost(t, options = {}) {
  const dirs = makeHome("qv-browser-", options.prefs);
  let program;
  try {
    program = await launch(dirs, options.env);
  } catch (e) {
    dirs.remove();
    throw e;
  }
  const host = {
    proc: program.proc,
    dirs,
    configDir: dirs.configDir,
    url: program.url,
    addr: program.addr,
    token: program.token,
    // The arguments of each start of the stand-in named `name`, in order.
    calls: (name) =>
      standinCalls(dirs)
        .filter((fields) => fields[0] === name)
        .map((fields) => fields.slice(1)),
    stop: async () => {
      await program.quit(3000);
      dirs.remove();
    },
  };
  if (t) t.after(host.stop);

  // Calls the host's API from the test, the way the page frame does. Gives { status, body }.
  // Fails when the whole answer has not come within `limit` ms (a PDF may take two minutes).
  host.api = async (route, body, limit = 150000) => {
    const signal = AbortSignal.timeout(limit);
    let raw, answer;
    try {
      answer = await fetch(host.url + route.replace(/^\//, ""), {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Token": host.token, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
      });
      raw = await answer.text();
    } catch (e) {
      if (signal.aborted) throw new Error(`${route} gave no whole answer within ${limit} ms`);
      throw e;
    }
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
//   clock: install playwright's clock before the page loads and hold it once the page has
//          loaded; the test drives it with page.clock.runFor;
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
      const call = {
        path: url.pathname,
        method: (init && init.method) || "GET",
        body: init && init.body,
        status: null,
      };
      window.__calls.push(call);
      const answer = realFetch(input, init);
      answer.then(
        (r) => (call.status = r.status),
        () => (call.status = 0)
      );
      return answer;
    };
  });
  setNews(page, options.news || NO_NEWS);
  await page.route("**/api/news", (r) =>
    page.newsAnswer === null
      ? r.abort("connectionrefused")
      : r.fulfill({
          status: 200,
          contentType: "application/json; charset=utf-8",
          body: JSON.stringify(page.newsAnswer),
        })
  );
  const origin = Date.now();
  if (options.clock) await page.clock.install({ time: origin });
  await page.goto(host.url + route.replace(/^\//, ""));
  // The installed clock would otherwise go on with the real time; it jumps ahead well past
  // the page's load (firing what fell due) and stops there: from then on only the test moves
  // it (page.clock.runFor and the like).
  if (options.clock) await page.clock.pauseAt(origin + 20000);
  return page;
}

// Sets what the stand-in site channel answers from now on; null makes the call fail.
function setNews(page, answer) {
  page.newsAnswer = answer === null ? null : { ...NO_NEWS, ...answer };
}

// Waits until the editor page's frame has its start state (the page's own script starts the
// frame, which asks "/api/state").
async function waitStarted(page) {
  await page.waitForFunction(() => window.__calls.some((c) => c.path === "/api/state" && c.status !== null));
  // The frame acts on the answer in the same task that settles it; one more turn passes it.
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

// The API calls that the page made to `route`, their bodies parsed.
async function callsTo(page, route) {
  const calls = await page.evaluate((r) => window.__calls.filter((c) => c.path === r), route);
  return calls.map((c) => ({ ...c, body: c.body === undefined || c.body === null ? undefined : JSON.parse(c.body) }));
}

// The path and query of the first app window started since call number `before` of the
// stand-in browser whose address holds `part`.
async function windowRoute(host, part, before) {
  const arg = await until(
    () =>
      host
        .calls("chromium")
        .slice(before)
        .flat()
        .find((a) => a.includes(part)),
    part
  );
  const u = new URL(arg.replace(/^--app=/, ""));
  return u.pathname + u.search;
}

// The ready-made decks as the editor holds them once the host has served their cards: the
// page scripts common, core and decks.js loaded in Node, and "/api/decks"'s answer filled in.
// Gives { loaded, served, decks } (decks: Decks.LIST as plain data).
function readyDecks() {
  const { load, plain } = require("../js/lib");
  const loaded = load(["common", "core"]);
  loaded.run(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.js"), "utf8"));
  const served = JSON.parse(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.json"), "utf8"));
  return { loaded, served, decks: plain(loaded.run("Decks").fill(served)) };
}

// One program and one editor window at the program's size, for a file whose tests go on in
// the same window: opened once the editor shows its card rows, and closed by closeEditor.
async function openEditor() {
  const host = await startHost(null, { prefs: { accepted: true } });
  const page = await openPage(null, host, "/", { viewport: { width: 1400, height: 900 } });
  await page.waitForFunction(
    () => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null
  );
  return { host, page };
}

async function closeEditor({ host, page }) {
  if (page)
    await page
      .context()
      .close()
      .catch(() => {});
  if (host) await host.stop();
}

module.exports = {
  readyDecks,
  openEditor,
  closeEditor,
  windowRoute,
  startHost,
  openPage,
  setNews,
  waitStarted,
  callsTo,
  until,
  browser,
  NO_NEWS,
  CHROMIUM_ARGS,
  ROOT,
};
