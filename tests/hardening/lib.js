// Support of the hardening tests: the real program started in a temporary home that
// outlives it (so it can be killed and started again on the same files), plain HTTP
// calls with agents under the test's control, and the process's thread and descriptor
// counts from /proc.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const { ROOT, binaryPath, delay, until, makeHome: makeTestHome, standinCalls, launch } = require("../program");

// A temporary home that outlives the program in it. Removed by `remove`.
const makeHome = () => makeTestHome("qv-harden-");

// One request on its own connection (Connection: close), or on `agent`. Gives
// { status, headers, text }. Rejects on a connection failure.
function request(url, { method = "GET", headers = {}, body, agent = false, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
    const req = http.request(
      url,
      {
        method,
        agent,
        headers: { ...(data ? { "Content-Type": "application/json", "Content-Length": data.length } : {}), ...headers },
        timeout,
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString("utf8") })
        );
        res.on("error", reject);
      }
    );
    req.on("timeout", () => req.destroy(new Error("request timed out")));
    req.on("error", reject);
    req.end(data);
  });
}

// Starts the program on `dirs` (a home from makeHome), with `env` added to its environment.
// Gives { proc, pid, url, addr, token, api(route, body, agent), kill(), quit(), exit, exited }.
async function startProgram(dirs, env = {}) {
  const program = await launch(dirs, env);
  program.api = async (route, body, agent = false) => {
    const answer = await request(program.url + route.replace(/^\//, ""), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Token": program.token },
      body,
      agent,
    });
    let parsed = answer.text;
    try {
      parsed = JSON.parse(answer.text);
    } catch (e) {
      // not JSON: kept as text
    }
    return { status: answer.status, body: parsed };
  };
  return program;
}

// The program's thread and open-descriptor counts.
function counts(pid) {
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}

// Waits until the counts hold still for `steady` ms and gives them.
async function settledCounts(pid, steady = 600, limit = 15000) {
  let last = counts(pid);
  let since = Date.now();
  const end = Date.now() + limit;
  while (Date.now() < end) {
    await delay(100);
    const now = counts(pid);
    if (now.threads !== last.threads || now.fds !== last.fds) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= steady) {
      return now;
    }
  }
  return last;
}

// A game document of the editor's shape, with `n` cards and a marker in its title.
function game(marker, n = 40) {
  return {
    v: 1,
    kind: "mirvo",
    title: `משחק ${marker}`,
    audience: "בדיקה",
    theme: "purim",
    teams: ["א", "ב"],
    seconds: 60,
    turns: 3,
    skips: 2,
    penalty: true,
    cards: Array.from({ length: n }, (_, i) => ({ w: `מילה ${i}`, x: `אסור ${i}, עוד ${i}, ${"ש".repeat(40)}` })),
    _summary: `${n} כרטיסים · ${marker}`,
  };
}

module.exports = {
  ROOT,
  binaryPath,
  delay,
  until,
  makeHome,
  startProgram,
  request,
  counts,
  settledCounts,
  game,
  standinCalls,
};
