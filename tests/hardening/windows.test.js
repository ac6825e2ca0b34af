"use strict";
// The program's life with its windows, on the real limits of the real program: a window
// whose page the browser froze (no timers at all, so no keep-alive calls) keeps the program
// up past the idle limit; once the window closes the program ends by itself 45 to 50
// seconds later. After the process was stopped past the idle limit (as in a sleep of the
// computer) a window that speaks within the grace keeps it. Each test waits real time, about
// two minutes.
const test = require("node:test");
const assert = require("node:assert/strict");
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS, freeze } = require("../program");
const h = require("./lib");

const IDLE_LIMIT = 45000;
const WATCH_PERIOD = 5000;
const GRACE = 20000;

test(
  "a frozen editor keeps the program up; once its window closes the program ends by itself",
  { timeout: 200000 },
  async (t) => {
    const dirs = h.makeHome();
    const program = await h.startProgram(dirs);
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    t.after(async () => {
      await browser.close().catch(() => {});
      await program.kill();
      dirs.remove();
    });
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(program.url);
    await page.waitForFunction(
      () => typeof shell === "object" && shell && document.getElementById("title").value !== ""
    );
    const renderers = await freeze(browser, context, page);

    await h.delay(IDLE_LIMIT + WATCH_PERIOD + 3000);
    assert.equal(program.exited, null, "the program ended under a frozen window");

    for (const pid of renderers) process.kill(pid, "SIGCONT");
    const closed = Date.now();
    await context.close();
    const ended = await h.within(program.exit, IDLE_LIMIT + 2 * WATCH_PERIOD + 5000);
    assert.deepEqual(ended, { code: 0, signal: null }, "the program did not end by itself after its window closed");
    const after = Date.now() - closed;
    assert.ok(after >= IDLE_LIMIT, `the program ended ${after} ms after its window closed`);
    t.diagnostic(`ended ${after} ms after the window closed`);
  }
);

test(
  "after the process was stopped past the idle limit, a window that speaks within the grace keeps it",
  { timeout: 200000 },
  async (t) => {
    const dirs = h.makeHome();
    const program = await h.startProgram(dirs);
    t.after(async () => {
      if (!program.exited) process.kill(program.pid, "SIGCONT");
      await program.kill();
      dirs.remove();
    });
    // Stopped as a sleeping computer stops it, for longer than the idle limit.
    process.kill(program.pid, "SIGSTOP");
    await h.delay(IDLE_LIMIT + WATCH_PERIOD + 2000);
    process.kill(program.pid, "SIGCONT");

    // A window's keep-alive a moment after the wake.
    await h.delay(1000);
    const alive = await h.request(`${program.url}alive`, { timeout: 5000 }).catch((e) => ({ status: String(e) }));
    assert.equal(alive.status, 204, "the program ended before its windows could speak");
    await h.delay(GRACE + 2000);
    assert.equal(program.exited, null, "the program ended although a window spoke within the grace");

    // With no window speaking again it still ends by itself.
    const ended = await h.within(program.exit, IDLE_LIMIT + 2 * WATCH_PERIOD + 5000 - GRACE);
    assert.deepEqual(ended, { code: 0, signal: null });
  }
);
