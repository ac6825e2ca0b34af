"use strict";
// Every file the program keeps or writes for the user reaches the disk before its name
// does: the real program runs under a shim (calls-shim.c, LD_PRELOAD) that records its
// file calls, and for each file written (preferences, draft, a saved game, an edit file, a
// game file, a Word file, a PDF) the record must show the data flushed (fsync) after the
// last write and before the rename that gave the file its name, and the folder flushed
// after that rename.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./lib");

// The recorded calls: [{ call, fd, path, from, to }], in the order they returned.
function readCalls(file) {
  return fs
    .readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [call, a, b] = line.split("\t");
      if (call === "open") return { call, fd: a, path: b };
      if (call === "rename") return { call, from: a, to: b };
      return { call, fd: a };
    });
}

// For the rename at `index` to `target`: the faults of its source's flush and its folder's.
function flushFaults(calls, index) {
  const { from, to } = calls[index];
  const faults = [];
  // Replay what happened to `from` before the rename: flushed after its last write?
  const open = new Map(); // fd -> path
  let flushed = false;
  for (let i = 0; i < index; i++) {
    const c = calls[i];
    if (c.call === "open") {
      open.set(c.fd, c.path);
      if (c.path === from) flushed = false; // a new file under that name
    } else if (c.call === "close") {
      open.delete(c.fd);
    } else if (open.get(c.fd) === from) {
      if (c.call === "write") flushed = false;
      if (c.call === "fsync") flushed = true;
    }
  }
  if (!flushed) faults.push(`${path.basename(to)}: the data was not flushed before the rename`);
  // The folder, flushed after the rename.
  const folder = path.dirname(to);
  const dirFds = new Map();
  let folderFlushed = false;
  for (let i = index + 1; i < calls.length && !folderFlushed; i++) {
    const c = calls[i];
    if (c.call === "open") dirFds.set(c.fd, c.path === folder);
    else if (c.call === "close") dirFds.delete(c.fd);
    else if (c.call === "fsync" && dirFds.get(c.fd)) folderFlushed = true;
  }
  if (!folderFlushed) faults.push(`${path.basename(to)}: the folder was not flushed after the rename`);
  return faults;
}

test("every kept file and every file under Documents is flushed before its name appears", async (t) => {
  const binary = h.binaryPath();
  const dirs = h.makeHome();
  let program = null;
  t.after(async () => {
    if (program) await program.kill();
    dirs.remove();
  });
  const shim = path.join(dirs.base, "calls-shim.so");
  execFileSync("cc", ["-shared", "-fPIC", "-O1", "-o", shim, path.join(__dirname, "calls-shim.c"), "-ldl"]);
  const log = path.join(dirs.base, "calls.log");
  program = await h.startProgram(dirs, {
    LD_PRELOAD: shim,
    QV_CALLS_LOG: log,
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ""}:verify_asan_link_order=0`,
  });

  const ok = (answer, what) => {
    assert.equal(answer.status, 200, `${what}: ${JSON.stringify(answer.body)}`);
    return answer.body;
  };
  const doc = h.game("flush", 30);
  ok(await program.api("/api/accept", {}), "accept");
  ok(await program.api("/api/draft", { id: "", data: doc }), "draft");
  const saved = ok(await program.api("/api/save", { id: "", data: doc }), "save");
  const written = [
    path.join(dirs.configDir, "prefs.json"),
    path.join(dirs.configDir, "draft.json"),
    path.join(dirs.savedDir, `${saved.id}.json`),
    ok(await program.api("/api/itemfile", { name: "שמירה", data: doc }), "itemfile").path,
    ok(await program.api("/api/export", { name: "שמירה", data: doc }), "export").path,
    ok(await program.api("/api/docx", { name: "שמירה", doc: h.wordKit("flush", 20) }), "docx").path,
    ok(await program.api("/api/pdf", { name: "שמירה", data: doc, parts: ["cards"] }), "pdf").path,
  ];
  await program.quit();
  program = null;

  const calls = readCalls(log);
  if (!calls.some((c) => c.call === "rename")) {
    // A program whose sanitizer runtime intercepts these calls itself never reaches the shim.
    t.skip(`the shim saw no rename in ${path.basename(binary)}`);
    return;
  }
  const faults = [];
  for (const file of written) {
    const renames = calls.flatMap((c, i) => (c.call === "rename" && c.to === file ? [i] : []));
    if (renames.length === 0) faults.push(`${path.basename(file)}: never renamed into place`);
    for (const i of renames) faults.push(...flushFaults(calls, i));
  }
  assert.deepEqual(faults, []);
});
