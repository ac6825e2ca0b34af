"use strict";
// "/api/quit" ends the program only between writes: a PDF in progress has its headless
// browser ended with everything it started, and writes under way are finished first, so
// that no browser process, no temporary and no half-written file is left behind.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const h = require("./lib");

// The processes (other than zombies) whose command line or environment names `text`.
function processesNaming(text) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((name) => /^[0-9]+$/.test(name))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const environ = fs.readFileSync(`/proc/${pid}/environ`, "utf8");
      if (cmdline.includes(text) || environ.includes(text)) found.push(`${pid}: ${cmdline.replace(/\0/g, " ")}`);
    } catch (e) {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// Every temporary the program may leave: its own under Documents, and the kept files'.
function temporariesLeft(dirs) {
  const left = h.readBackOutput(dirs).temporaries;
  for (const folder of [dirs.configDir, dirs.savedDir]) {
    if (fs.existsSync(folder)) left.push(...fs.readdirSync(folder).filter((name) => name.endsWith(".tmp")));
  }
  return left;
}

test("quit during a PDF ends the browser and leaves no temporary; the PDF is whole or absent", async (t) => {
  const dirs = h.makeHome();
  const hold = path.join(dirs.base, "hold");
  fs.mkdirSync(hold);
  const program = await h.startProgram(dirs, { QV_STANDIN_HOLD: hold });
  t.after(async () => {
    fs.writeFileSync(path.join(hold, "release"), "");
    await program.kill();
    dirs.remove();
  });

  const pdf = h.request(`${program.url}api/pdf`, {
    method: "POST",
    headers: { "X-Token": program.token },
    body: { name: "יציאה", data: h.game("quit", 30), parts: ["cards", "list"] },
    timeout: 120000,
  });
  pdf.catch(() => {}); // the program ends before it answers
  // The print is made and its browser holds, as a slow one would.
  await h.until(() => fs.existsSync(path.join(hold, "held")), "the held print", 60000);
  assert.ok(processesNaming(dirs.base).length > 0, "the browser runs");
  assert.equal(h.readBackOutput(dirs).temporaries.length, 1, "the print is under its temporary name");

  const quit = await program.api("/api/quit", {});
  assert.equal(quit.status, 200);
  const ended = await h.within(program.exit, 6000);
  assert.deepEqual(ended, { code: 0, signal: null }, "the program ended by itself");

  // The browser went with the program (a killed process may take a moment to be reaped).
  await h.until(() => processesNaming(dirs.base).length === 0, "the browser's end", 5000).catch(() => {});
  assert.deepEqual(processesNaming(dirs.base), [], "no process of the print is left");
  const output = h.readBackOutput(dirs);
  assert.deepEqual(output.temporaries, [], "no temporary is left");
  assert.deepEqual(output.faults, [], "the PDF is whole");
  assert.ok((output.files[".pdf"] ?? []).length <= 1, "at most the one PDF");
  t.diagnostic(`PDF ${output.files[".pdf"] ? "kept" : "absent"}`);
});

test("quit while saves and exports are being written leaves every file whole and no temporary", async (t) => {
  const ROUNDS = 3;
  const WRITERS = 6;
  const dirs = h.makeHome();
  let program = null;
  t.after(async () => {
    if (program) await program.kill();
    dirs.remove();
  });

  for (let round = 0; round < ROUNDS; round++) {
    program = await h.startProgram(dirs);
    let quitting = false;
    let stop = false;
    let answered = 0;
    const writers = Array.from({ length: WRITERS }, async (_, w) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      try {
        // On until the program has ended: writes keep arriving while it quits.
        for (let n = 0; !stop; n++) {
          const marker = `${round}.${w}.${n}`;
          const kind = (w + n) % 4;
          const answer =
            kind === 0
              ? await program.api("/api/save", { id: "", data: h.bigGame(marker) }, agent)
              : kind === 1
                ? await program.api("/api/draft", { id: "", data: h.bigGame(marker) }, agent)
                : kind === 2
                  ? await program.api("/api/itemfile", { name: `עריכה ${w}`, data: h.bigGame(marker) }, agent)
                  : await program.api("/api/export", { name: `משחק ${w}`, data: h.bigGame(marker) }, agent);
          if (answer.status !== 200) throw new Error(`answered ${answer.status}: ${JSON.stringify(answer.body)}`);
          answered++;
        }
      } catch (e) {
        // The end cuts the connections; anything before the quit must have gone well.
        if (!quitting) throw e;
      } finally {
        agent.destroy();
      }
    });
    // The quit comes at a random moment once every writer is well under way.
    await h.until(() => answered >= 2 * WRITERS, "the first writes", 120000);
    await h.delay(Math.floor(Math.random() * 800));
    quitting = true;
    assert.equal((await program.api("/api/quit", {})).status, 200);
    const ended = await h.within(program.exit, 6000);
    stop = true;
    await Promise.all(writers);
    assert.deepEqual(ended, { code: 0, signal: null }, "the program ended by itself");
    assert.deepEqual(temporariesLeft(dirs), [], `round ${round}: no temporary is left`);
  }
  const output = h.readBackOutput(dirs);
  assert.deepEqual(output.faults, [], "every file under Documents is whole");
  for (const file of [
    path.join(dirs.configDir, "draft.json"),
    ...fs.readdirSync(dirs.savedDir).map((name) => path.join(dirs.savedDir, name)),
  ])
    assert.doesNotThrow(() => JSON.parse(fs.readFileSync(file, "utf8")), `${path.basename(file)} is whole JSON`);
});
