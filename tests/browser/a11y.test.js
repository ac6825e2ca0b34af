"use strict";
// Accessibility of the three pages on the real program, checked with axe-core in headless
// Chromium: the editor (with its dialogs open too), the game screen (start, a turn, the
// end) and the print page. No violation of serious or critical impact may remain.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const h = require("./lib");
const { load, plain } = require("../js/lib");

const { Core } = load(["common", "core"]);
const AXE = path.join(h.ROOT, "node_modules", "axe-core", "axe.min.js");

const cards = Array.from({ length: 9 }, (_, i) => ({ w: `מילה ${i + 1}`, x: `אסור ${i + 1}, עוד ${i + 1}` }));
const doc = {
  title: "ערב חידון",
  audience: "כיתה ה",
  theme: "purim",
  teams: ["כחול", "לבן", "ירוק"],
  seconds: 30,
  turns: 1,
  cards,
};

// The page's animations that end (a screen's entry, a bump), ended: a screen that pops in is
// faded while it grows, and axe would weigh its colours half-way.
const settled = () =>
  Promise.all(
    document
      .getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {}))
  );

// The serious and critical violations on the page as it stands, one line each:
// rule, impact and the first few elements. `allow` maps a rule to a selector of elements
// that may break it.
async function violations(page, where, paused = false, allow = {}) {
  if (!(await page.evaluate(() => typeof axe === "object"))) await page.addScriptTag({ path: AXE });
  await page.evaluate(settled);
  // axe waits on timers of its own; a page whose clock the test holds gets it moved on
  // in small steps until the run is done.
  await page.evaluate((allowed) => {
    window.__axe = null;
    const kept = (v, n) => !(allowed[v.id] && n.target.every((s) => document.querySelector(s)?.closest(allowed[v.id])));
    axe.run(document, { resultTypes: ["violations"] }).then((r) => {
      window.__axe = r.violations
        .map((v) => ({
          id: v.id,
          impact: v.impact,
          help: v.help,
          nodes: v.nodes.filter((n) => kept(v, n)).map((n) => n.target.join(" ")),
        }))
        .filter((v) => v.nodes.length);
    });
  }, allow);
  let result = null;
  for (let i = 0; i < 600 && !(result = await page.evaluate(() => window.__axe)); i++) {
    if (paused) await page.clock.runFor(20);
    else await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(result, `${where}: axe finished`);
  return result
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map(
      (v) =>
        `${where}: ${v.id} (${v.impact}) ${v.help}: ${v.nodes.length} elements: ${[...new Set(v.nodes.map((n) => n.replace(/:nth-child\(\d+\)/g, "")))].join(" | ")}`
    );
}

const windowRoute = h.windowRoute;

test("the editor passes axe with no serious or critical violation, also with its dialogs open", async (t) => {
  const host = await h.startHost(t);
  const page = await h.openPage(t, host, "/");
  await page.waitForFunction(
    () => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null
  );
  const found = [];
  // First start: the terms over the sample game.
  await page.locator("#about").waitFor({ state: "visible" });
  found.push(...(await violations(page, "editor with the terms")));
  await page.check("#agree");
  await page.click("#startBtn");
  found.push(...(await violations(page, "editor")));
  await page.click("#itemsBtn");
  await page.locator("#itemsDlg").waitFor({ state: "visible" });
  found.push(...(await violations(page, "editor, my games")));
  await page.keyboard.press("Escape");
  await page.click("#newBtn");
  await page.locator("#newDlg").waitFor({ state: "visible" });
  found.push(...(await violations(page, "editor, new game")));
  await page.click(`#newPick [data-new="6"]`);
  await page.locator("#mixDlg").waitFor({ state: "visible" });
  found.push(...(await violations(page, "editor, a game from several")));
  assert.deepEqual(found, []);
  assert.deepEqual(page.errors, []);
});

test("the game screen passes axe at the start, during a turn and at the end", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const before = host.calls("chromium").length;
  assert.equal((await host.api("/api/play", { data: plain(Core.pack(Core.normalize(doc))) })).status, 200);
  const page = await h.openPage(t, host, await windowRoute(host, "/play?job=", before), { clock: true });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.reload();
  const found = [];
  found.push(...(await violations(page, "game screen, start", true)));
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.locator(".card .word").first().waitFor();
  found.push(...(await violations(page, "game screen, turn", true)));
  await page.clock.runFor(31000);
  found.push(...(await violations(page, "game screen, turn's end", true)));
  assert.deepEqual(found, []);
  assert.deepEqual(page.errors, []);
});

test("the print page passes axe", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const before = host.calls("chromium").length;
  assert.equal((await host.api("/api/print", { data: doc, parts: [] })).status, 200);
  const page = await h.openPage(t, host, await windowRoute(host, "/kit?auto=1&job=", before));
  await page.locator(".card").first().waitFor();
  // The card foot is 7 pt fine print in grey, meant for paper only.
  assert.deepEqual(await violations(page, "print page", false, { "color-contrast": ".card .f" }), []);
  assert.deepEqual(page.errors, []);
});
