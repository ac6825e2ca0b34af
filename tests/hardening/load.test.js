"use strict";
// A short load on loopback: many parallel keep-alive clients mix every kind of request the
// pages make. Every answer must be the expected one, and once the clients have gone the
// program's threads and open descriptors must be back at their idle counts.
const test = require("node:test");
const assert = require("node:assert/strict");
const http = require("node:http");
const h = require("./lib");

const CLIENTS = 16;
const ROUNDS = 5;

// One client's round: the calls an editor and its windows make, each with the answer it
// must give. Gives the number of requests made.
async function round(program, agent, client, r, jobs) {
  const call = (route, body) => program.api(route, body, agent);
  const expect = (answer, status, what) => {
    if (answer.status !== status)
      throw new Error(`${what}: status ${answer.status} ${JSON.stringify(answer.body).slice(0, 200)}`);
    return answer.body;
  };
  const doc = h.game(`${client}.${r}`, 10 + ((client * 7 + r) % 30));
  expect(await call("/api/draft", { id: "", data: doc }), 200, "draft");
  const saved = expect(await call("/api/save", { id: "", data: doc }), 200, "save");
  const loaded = expect(await call("/api/load", { id: saved.id }), 200, "load");
  if (loaded.title !== doc.title) throw new Error("load gave another game");
  const state = expect(await call("/api/state"), 200, "state");
  if (!Array.isArray(state.saved)) throw new Error("state without a list");
  expect(await call("/api/saved"), 200, "saved");
  const list = expect(await call("/api/delete", { id: saved.id }), 200, "delete");
  if (list.some((row) => row.id === saved.id)) throw new Error("a deleted game is still listed");
  expect(await call("/api/load", { id: saved.id }), 400, "load of a deleted game");
  expect(await call("/api/ping"), 200, "ping");
  let n = 9;
  if (r % 4 === client % 4) {
    expect(await call("/api/play", { data: { packed: "x", n: 1 } }), 200, "play");
    n++;
  }
  const editor = await h.request(program.url, { agent });
  if (editor.status !== 200 || !editor.text.includes(program.token)) throw new Error(`editor page: ${editor.status}`);
  const alive = await h.request(program.url + "alive", { agent });
  if (alive.status !== 204) throw new Error(`alive: ${alive.status}`);
  n += 2;
  for (const job of jobs.slice(0, 2)) {
    const page = await h.request(`${program.url}play?job=${job}`, { agent });
    if (page.status !== 200) throw new Error(`game screen: ${page.status}`);
    n++;
  }
  return n;
}

test("parallel keep-alive clients get no error, and threads and descriptors return to idle", async (t) => {
  const dirs = h.makeHome();
  const program = await h.startProgram(dirs);
  t.after(async () => {
    await program.quit();
    dirs.remove();
  });
  // Two game windows' jobs for the page requests.
  for (let i = 0; i < 2; i++)
    assert.equal((await program.api("/api/play", { data: { packed: "abc", n: 3 } })).status, 200);
  const jobs = await h.until(() => {
    const found = h
      .standinCalls(dirs)
      .flat()
      .map((a) => /\/play\?job=([0-9a-f]{20})/.exec(a))
      .filter(Boolean);
    return found.length >= 2 ? found.map((m) => m[1]) : null;
  }, "the game windows");

  const idle = await h.settledCounts(program.pid);

  let requests = 0;
  await Promise.all(
    Array.from({ length: CLIENTS }, async (_, client) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      try {
        for (let r = 0; r < ROUNDS; r++) {
          const made = await round(program, agent, client, r, jobs);
          requests += made;
        }
      } finally {
        agent.destroy();
      }
    })
  );
  assert.ok(requests >= CLIENTS * ROUNDS * 11);

  // The clients have closed their connections; the program lets go of them.
  const after = await h.settledCounts(program.pid);
  assert.deepEqual(after, idle, `idle ${JSON.stringify(idle)}, after the load ${JSON.stringify(after)}`);
  assert.equal((await program.api("/api/saved")).body.length, 0);
});
