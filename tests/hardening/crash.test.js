"use strict";
// Crash safety of the kept files: the real program is killed with SIGKILL at a random
// moment while many clients write drafts and saves, then started again on the same files.
// Every kept file must read as whole JSON, the list must answer, and every save that was
// answered must be there with that version or the one that was in flight after it.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const h = require("./lib");

const CYCLES = 4;
const CLIENTS = 8;

// Every kept file in the settings folder: prefs, draft and the saved games.
function keptFiles(dirs) {
  const files = [];
  for (const name of ["prefs.json", "draft.json"]) {
    const file = path.join(dirs.configDir, name);
    if (fs.existsSync(file)) files.push(file);
  }
  if (fs.existsSync(dirs.savedDir)) {
    for (const name of fs.readdirSync(dirs.savedDir))
      if (name.endsWith(".json")) files.push(path.join(dirs.savedDir, name));
  }
  return files;
}

test("SIGKILL during drafts and saves leaves every kept file whole and every answered save in place", async (t) => {
  const dirs = h.makeHome();
  let program = null;
  t.after(async () => {
    if (program) await program.kill();
    dirs.remove();
  });

  // id -> the lowest sequence number the file may hold: the last one answered as saved.
  const answered = new Map();
  const drafts = new Set(); // every draft marker sent
  let seq = 0;

  for (let cycle = 0; cycle < CYCLES; cycle++) {
    program = await h.startProgram(dirs);
    if (cycle === 0) assert.equal((await program.api("/api/accept", {})).status, 200);

    let stop = false;
    const clients = Array.from({ length: CLIENTS }, async (_, c) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      let own = ""; // this client's game, saved again and again under one ID
      try {
        while (!stop) {
          const marker = `${cycle}.${c}.${++seq}`;
          const n = ++seq;
          const body = { id: "", data: { ...h.game(marker, 20 + (n % 60)), seq: n } };
          drafts.add(marker);
          const draft = await program.api("/api/draft", { id: own, data: body.data }, agent);
          if (draft.status !== 200) throw new Error(`draft answered ${draft.status}`);
          if (c % 2 === 0) {
            // Even clients keep overwriting one game; odd ones add a new game each time.
            body.id = own;
          }
          const saved = await program.api("/api/save", body, agent);
          if (saved.status !== 200) throw new Error(`save answered ${saved.status}`);
          if (c % 2 === 0) own = saved.body.id;
          answered.set(saved.body.id, n);
        }
      } catch (e) {
        // The kill cuts the connections; anything before it must have gone well.
        if (!stop) throw e;
      } finally {
        agent.destroy();
      }
    });

    await h.delay(150 + Math.floor(Math.random() * 650));
    stop = true;
    await program.kill();
    assert.equal(program.exited.signal, "SIGKILL");
    await Promise.all(clients);
  }

  // Started once more on what the kills left: the kills' temporaries are gone, and every
  // kept file and folder is the user's alone.
  program = await h.startProgram(dirs);
  const left = [dirs.configDir, dirs.savedDir].flatMap((folder) =>
    fs.readdirSync(folder).filter((name) => name.endsWith(".tmp"))
  );
  assert.deepEqual(left, [], "temporaries left by the kills");
  for (const folder of [dirs.configDir, dirs.savedDir])
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700, `${folder} is the user's alone`);
  for (const file of keptFiles(dirs)) {
    const text = fs.readFileSync(file, "utf8");
    assert.doesNotThrow(() => JSON.parse(text), `${path.basename(file)} is whole JSON`);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600, `${path.basename(file)} is the user's alone`);
  }
  const draft = JSON.parse(fs.readFileSync(path.join(dirs.configDir, "draft.json"), "utf8"));
  assert.ok(drafts.has(draft.data.title.replace("משחק ", "")), "the draft is one that was sent");
  assert.equal(JSON.parse(fs.readFileSync(path.join(dirs.configDir, "prefs.json"), "utf8")).accepted, true);

  const list = await program.api("/api/saved");
  assert.equal(list.status, 200);
  const listed = new Map(list.body.map((row) => [row.id, row]));
  assert.ok(answered.size > CYCLES, `saves were answered (${answered.size})`);
  for (const [id, n] of answered) {
    assert.ok(listed.has(id), `answered save ${id} is listed`);
    assert.notEqual(listed.get(id).title, "", `answered save ${id} reads with its title`);
    const loaded = await program.api("/api/load", { id });
    assert.equal(loaded.status, 200);
    assert.ok(loaded.body.seq >= n, `save ${id} holds version ${loaded.body.seq}, answered ${n}`);
  }
  const state = await program.api("/api/state");
  assert.equal(state.status, 200);
  assert.equal(state.body.saved.length, list.body.length);
  assert.deepEqual(state.body.draft, draft);
  await program.quit();
  program = null;
});

// Files for the user: many large exports in parallel, the program killed at a random moment,
// again and again. Whatever stands under a final name must be whole, and once the program
// has started again none of its temporaries is left.
test("SIGKILL during exports leaves every file under Documents whole or absent, and no temporary", async (t) => {
  const OUTPUT_CYCLES = 6;
  const WRITERS = 6;
  const dirs = h.makeHome();
  let program = null;
  t.after(async () => {
    if (program) await program.kill();
    dirs.remove();
  });

  // Each export is large enough that a write takes a while: a big game (about 2 MB of edit
  // file or game file), or a Word kit of some thousand paragraphs.
  let answered = 0;
  let leftovers = 0; // temporaries the kills left, each removed by the next start
  for (let cycle = 0; cycle < OUTPUT_CYCLES; cycle++) {
    program = await h.startProgram(dirs);
    let stop = false;
    let thisCycle = 0;
    const writers = Array.from({ length: WRITERS }, async (_, w) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      try {
        for (let n = 0; !stop; n++) {
          const marker = `${cycle}.${w}.${n}`;
          const kind = (w + n) % 3;
          const answer =
            kind === 0
              ? await program.api("/api/itemfile", { name: `עריכה ${w}`, data: h.bigGame(marker) }, agent)
              : kind === 1
                ? await program.api("/api/export", { name: `משחק ${w}`, data: h.bigGame(marker) }, agent)
                : await program.api("/api/docx", { name: `ערכה ${w}`, doc: h.wordKit(marker, 1500) }, agent);
          if (answer.status !== 200)
            throw new Error(`export answered ${answer.status}: ${JSON.stringify(answer.body)}`);
          answered++;
          thisCycle++;
        }
      } catch (e) {
        if (!stop) throw e;
      } finally {
        agent.destroy();
      }
    });
    // Killed once the writers are under way: on even cycles at a random moment, on odd ones
    // the moment a new name appears in the output folder, which is while a file is written.
    await h.until(() => thisCycle >= WRITERS, "the first exports", 120000);
    if (cycle % 2 === 0) {
      await h.delay(Math.floor(Math.random() * 1500));
    } else {
      const folder = h.outputDir(dirs);
      const before = new Set(fs.readdirSync(folder));
      const end = Date.now() + 120000;
      while (!fs.readdirSync(folder).some((name) => !before.has(name))) {
        if (Date.now() > end) throw new Error("timed out waiting for a new file");
        await new Promise(setImmediate); // as often as the folder can be read, yet the writers go on
      }
    }
    stop = true;
    await program.kill();
    assert.equal(program.exited.signal, "SIGKILL");
    await Promise.all(writers);
    const killed = h.readBackOutput(dirs);
    assert.deepEqual(killed.faults, [], `cycle ${cycle}: every file under a final name is whole`);
    leftovers += killed.temporaries.length;
  }

  program = await h.startProgram(dirs);
  const after = h.readBackOutput(dirs);
  t.diagnostic(
    `${answered} exports answered; ${Object.values(after.files).flat().length} files; ` +
      `${leftovers} temporaries left by the kills; ${JSON.stringify(Object.fromEntries(Object.entries(after.files).map(([ext, names]) => [ext, names.length])))}`
  );
  assert.ok(answered > OUTPUT_CYCLES, `exports were answered (${answered})`);
  for (const ext of [".mirvo", ".html", ".docx"]) assert.ok(after.files[ext]?.length, `some ${ext} files were written`);
  assert.deepEqual(after.faults, [], "every file under a final name is whole");
  assert.deepEqual(after.temporaries, [], "the start removed the temporaries");
  await program.quit();
  program = null;
});
