"use strict";
// Pages of other sites in the user's own browser (real Chromium, which marks every request
// with Sec-Fetch-Site and, where it applies, Origin): a page on another loopback port (the
// same site to the browser) and one on "localhost" (another site) load "/gosite" as a
// picture again and again, call "/alive", load the editor page and post to an API route.
// None of it may open anything; the program still opens its site for an address the
// desktop hands to the browser.
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const { chromium } = require("playwright-core");
const h = require("./lib");
const { CHROMIUM_ARGS } = require("../program");

// The harness's Chromium, with "localhost" resolving too: the other site's pages are served there.
const ARGS = [...CHROMIUM_ARGS.slice(0, -1), `${CHROMIUM_ARGS.at(-1)} , EXCLUDE localhost`];

const opened = (dirs) => h.standinCalls(dirs).filter(([name]) => name === "xdg-open");

test("requests from pages of another site are refused and start nothing", { timeout: 120000 }, async (t) => {
  const dirs = h.makeHome();
  const program = await h.startProgram(dirs);
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>another site</title><body></body>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ARGS });
  t.after(async () => {
    await browser.close().catch(() => {});
    foreign.close();
    await program.quit();
    dirs.remove();
  });
  const port = foreign.address().port;

  for (const origin of [`http://127.0.0.1:${port}/`, `http://localhost:${port}/`]) {
    const page = await browser.newPage();
    await page.goto(origin);
    const outcome = await page.evaluate(async (target) => {
      const settled = (run) =>
        run().then(
          (r) => (r.type === "opaque" ? "opaque" : `status ${r.status}`),
          () => "refused"
        );
      const pictures = Array.from(
        { length: 5 },
        (_, i) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = img.onerror = resolve;
            img.src = `${target}gosite?${i}`;
          })
      );
      await Promise.all(pictures);
      return {
        alive: await settled(() => fetch(`${target}alive`)),
        editor: await settled(() => fetch(target)),
        gosite: await settled(() => fetch(`${target}gosite`, { mode: "no-cors" })),
        api: await settled(() => fetch(`${target}api/ping`, { method: "POST", mode: "no-cors", body: "{}" })),
      };
    }, program.url);
    for (const [what, result] of Object.entries(outcome))
      assert.ok(result === "refused" || result === "opaque", `${origin} ${what}: ${result}`);
    await page.close();
  }
  assert.deepEqual(opened(dirs), []);

  // An address the desktop opens (no mark of another site) still works.
  const page = await browser.newPage();
  // A 204 answer leaves the page where it was: the navigation ends "aborted".
  await page.goto(`${program.url}gosite`).catch(() => {});
  await h.until(() => opened(dirs).length === 1, "the site to open");
  await page.close();
  assert.equal((await program.api("/api/ping")).status, 200);
});
