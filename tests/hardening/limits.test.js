"use strict";
// Descriptors running out. An idle connection costs the program one descriptor; under a low
// descriptor limit, with more idle connections than it can take, the program keeps running,
// serves again once they close, and ends with exit code 0 when asked to quit.
const test = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");
const { execFileSync } = require("node:child_process");
const h = require("./lib");

// Opens `n` connections that send nothing. Gives the sockets once all are connected.
function openIdle(port, n) {
  return Promise.all(
    Array.from(
      { length: n },
      () =>
        new Promise((resolve, reject) => {
          const socket = net.connect(port, "127.0.0.1", () => resolve(socket));
          socket.on("error", reject);
        })
    )
  );
}

function closeAll(sockets) {
  for (const socket of sockets) socket.destroy();
}

test("idle connections past the descriptor limit never end the program", async (t) => {
  const dirs = h.makeHome();
  const program = await h.startProgram(dirs);
  const sockets = [];
  t.after(async () => {
    closeAll(sockets);
    await program.quit();
    dirs.remove();
  });
  const port = Number(new URL(program.url).port);
  const idle = await h.settledCounts(program.pid);

  // One descriptor for each idle connection.
  const few = await openIdle(port, 20);
  sockets.push(...few);
  const held = await h.settledCounts(program.pid);
  assert.equal(held.fds - idle.fds, 20, `idle ${JSON.stringify(idle)}, with 20 connections ${JSON.stringify(held)}`);
  closeAll(few);
  assert.deepEqual(await h.settledCounts(program.pid), idle);

  // Room for a few more descriptors, and many times as many connections. Four limits one
  // apart, so that the last free descriptor falls at each step of setting up a connection.
  for (let room = 30; room < 34; room++) {
    const limit = idle.fds + room;
    execFileSync("prlimit", ["--pid", String(program.pid), `--nofile=${limit}:`]);
    const many = await openIdle(port, 150);
    sockets.push(...many);
    await h.until(
      () => program.exited || h.counts(program.pid).fds >= limit,
      "the program to use every descriptor it may"
    );
    assert.equal(program.exited, null, `the program ended when its descriptors ran out (limit ${limit})`);

    closeAll(many);
    const alive = await h.request(program.url + "alive", { timeout: 10000 });
    assert.equal(alive.status, 204);
    assert.equal((await program.api("/api/ping")).status, 200);
    assert.deepEqual(await h.settledCounts(program.pid), idle);
  }

  await program.quit();
  assert.deepEqual(program.exited, { code: 0, signal: null });
});
