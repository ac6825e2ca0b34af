"use strict";
// Connections that never finish: 200 bodies to "/alive" that declare 40 MiB, send 1 MiB and
// stall, and 50 connections that ask for the editor page again and again and never read the
// answers. The program holds at most its connection cap of them (one thread each) and no
// memory for what they declared, answers a new request at once, and once the body and
// answer time-outs (30 s) have passed every thread and descriptor is back.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const net = require("node:net");
const h = require("./lib");

const CAP = 64;
const STALLED_BODIES = 200;
const UNREAD_ANSWERS = 50;
const MiB = 1024 * 1024;

const residentBytes = (pid) =>
  Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;

// A connection that sends `bytes` and then nothing, and never reads. Resolves once the
// bytes are handed to the system (or the program closed the connection).
function stalled(port, bytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("error", () => resolve(socket));
    socket.on("close", () => resolve(socket));
    socket.write(bytes, () => resolve(socket));
  });
}

test(
  "stalled bodies and unread answers hold at most the cap, and everything is back after the time-outs",
  { timeout: 180000 },
  async (t) => {
    const dirs = h.makeHome();
    const program = await h.startProgram(dirs);
    const sockets = [];
    t.after(async () => {
      for (const socket of sockets) socket.destroy();
      await program.quit();
      dirs.remove();
    });
    const port = Number(new URL(program.url).port);
    const idle = await h.settledCounts(program.pid);
    const idleResident = residentBytes(program.pid);

    const head = (method, target, more = "") => `${method} ${target} HTTP/1.1\r\nHost: ${program.addr}\r\n${more}\r\n`;
    const body = Buffer.concat([
      Buffer.from(head("POST", "/alive", `Content-Length: ${40 * MiB}\r\n`)),
      Buffer.alloc(MiB, "x"),
    ]);
    for (let i = 0; i < STALLED_BODIES; i += 20)
      sockets.push(...(await Promise.all(Array.from({ length: 20 }, () => stalled(port, body)))));
    const pages = head("GET", "/").repeat(40);
    sockets.push(...(await Promise.all(Array.from({ length: UNREAD_ANSWERS }, () => stalled(port, pages)))));

    const held = await h.settledCounts(program.pid);
    t.diagnostic(`idle ${JSON.stringify(idle)}, held ${JSON.stringify(held)}`);
    assert.ok(held.threads <= idle.threads + CAP, `idle ${JSON.stringify(idle)}, held ${JSON.stringify(held)}`);
    const resident = residentBytes(program.pid);
    // A program built with AddressSanitizer keeps freed memory in its quarantine (256 MiB by
    // default) and starts above the bound, so its resident size says nothing of the program's.
    t.diagnostic(`resident ${(resident / MiB).toFixed(1)} MiB, idle ${(idleResident / MiB).toFixed(1)} MiB`);
    const sanitized = fs.readFileSync(`/proc/${program.pid}/maps`, "utf8").includes("libasan");
    if (!sanitized)
      assert.ok(
        resident < 64 * MiB,
        `resident ${(resident / MiB).toFixed(1)} MiB (idle ${(idleResident / MiB).toFixed(1)} MiB)`
      );

    // A new request is served at once: a stalled connection makes way.
    const editor = await h.request(program.url, { timeout: 5000 });
    assert.equal(editor.status, 200);
    assert.ok(editor.text.includes(program.token));

    // The time-outs end every stalled connection, though none of the peers closed theirs.
    await h.until(
      () => {
        const now = h.counts(program.pid);
        return now.threads === idle.threads && now.fds === idle.fds;
      },
      "the threads and descriptors to be back at their idle counts",
      60000
    );
    assert.equal(program.exited, null);
    assert.equal((await program.api("/api/ping")).status, 200);
  }
);
