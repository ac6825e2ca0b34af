"use strict";
// The program's own end: with no request for more than 45 seconds it ends by itself with exit
// code 0, at the watcher's next look (every 5 seconds), but never while a PDF is being made.
// The real limits of the real program: this test takes about a minute.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./lib");

const IDLE_LIMIT = 45000;
const WATCH_PERIOD = 5000;

test(
  "a PDF held past the idle limit keeps the program up; once it is made the program ends by itself",
  { timeout: 150000 },
  async (t) => {
    const dirs = h.makeHome();
    const hold = path.join(dirs.base, "hold");
    fs.mkdirSync(hold);
    const release = () => fs.writeFileSync(path.join(hold, "release"), "");
    const program = await h.startProgram(dirs, { QV_STANDIN_HOLD: hold });
    t.after(async () => {
      release();
      await program.kill();
      dirs.remove();
    });

    // The answer comes once the print ends, long after the usual time-out of a request.
    const pdf = h.request(`${program.url}api/pdf`, {
      method: "POST",
      headers: { "X-Token": program.token },
      body: { name: "idle", data: h.game("idle", 3), parts: [] },
      timeout: 120000,
    });
    pdf.catch(() => {}); // awaited below; a program that ends early fails the test there
    // The headless print has made the file and now holds. The print page was the last to ask
    // the program anything; from here on nothing does.
    await h.until(() => fs.existsSync(path.join(hold, "held")), "the held print", 60000);
    const quiet = Date.now();
    // Past the idle limit and the watcher's next look: a program that did not count the print
    // would have ended by now.
    await h.delay(IDLE_LIMIT + WATCH_PERIOD + 2000);
    assert.equal(program.exited, null, "the program ended while the PDF was being made");

    release();
    const answer = await pdf;
    assert.equal(answer.status, 200, answer.text);
    assert.match(JSON.parse(answer.text).path, /idle\.pdf$/);
    const released = Date.now();
    // The idle limit is long over: the watcher's next look ends it.
    const ended = await h.within(program.exit, WATCH_PERIOD + 5000);
    assert.deepEqual(ended, { code: 0, signal: null }, "the program did not end by itself after the print");
    t.diagnostic(`quiet for ${Date.now() - quiet} ms in all; ended ${Date.now() - released} ms after the print`);
  }
);
