"use strict";
// The screen for the room: a second window of the game that the room watches, opened from the
// game's window and driven by it over the browser's channel. Both windows run in one browser
// context whose clock only the test moves.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const h = require("./lib");
const { load, plain } = require("../js/lib");

const { Core } = load(["common", "core"]);
const AXE = path.join(h.ROOT, "node_modules", "axe-core", "axe.min.js");

const packedOf = (doc) => plain(Core.pack(Core.normalize(doc)));
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
// Words that appear nowhere else on the screens, so that any of them in the room's text is a leak.
const cardsOf = (n) => Array.from({ length: n }, (_, i) => ({ w: `סוד${i + 1}ק`, x: `חסום${i + 1}א, חסום${i + 1}ב` }));
const secretsOf = (doc) => doc.cards.flatMap((c) => [c.w, ...c.x.split(",").map((x) => x.trim())]);

// Files a game window through "/api/play" and gives the address that the program opened.
async function playRoute(host, doc) {
  const before = host.calls("chromium").length;
  assert.equal((await host.api("/api/play", { data: packedOf(doc) })).status, 200);
  return h.windowRoute(host, "/play?job=", before);
}

// The game's window with a clock that stands still until the test moves it. Every window of
// its browser context records the tones that it starts (window.__tones, their frequencies) and
// runs `init`, when given, before the page's own scripts.
async function openGame(t, host, doc, { viewport, init } = {}) {
  const page = await h.openPage(t, host, await playRoute(host, doc), { clock: true, viewport });
  await page.context().addInitScript(() => {
    window.__tones = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...a) {
      window.__tones.push(this.frequency.value);
      return start.apply(this, a);
    };
  });
  if (init) await page.context().addInitScript(init);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.reload();
  return page;
}

// Opens a screen for the room by `how` (a key or a click in the game's window) and gives
// its page once it has drawn the game.
async function openRoom(game, how) {
  const [room] = await Promise.all([game.context().waitForEvent("page"), how()]);
  room.errors = [];
  room.on("pageerror", (e) => room.errors.push(e));
  await room.waitForLoadState();
  await h.until(() => room.evaluate(() => !!document.querySelector("#screen > *")), "the room's screen");
  return room;
}

// A key of the Hebrew layout, pressed as the user does (a trusted event, which may open a window).
async function hebrewKey(page, key) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key });
  await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key });
  await cdp.detach();
}

const tones = (page) => page.evaluate(() => window.__tones.splice(0));
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
const one = (page, sel) => page.locator(sel).first().innerText();
// Everything the room's window holds apart from its scripts: its title and its markup.
const shownMarkup = (page) =>
  page.evaluate(() => {
    const body = document.body.cloneNode(true);
    body.querySelectorAll("script").forEach((s) => s.remove());
    return document.title + "\n" + body.textContent + "\n" + body.outerHTML;
  });

// What both windows say of the game: the countdown (on a turn), the scores and the team on turn.
async function gameView(game) {
  return {
    left: await game.evaluate(() => document.querySelector("#tm")?.textContent ?? null),
    scores: await texts(game, "#teams .sc"),
    team: await game.evaluate(() => document.querySelector("#teams .tm.on .nm")?.textContent ?? null),
  };
}
async function roomView(room) {
  return {
    left: await room.evaluate(() => document.querySelector("#htm")?.textContent ?? null),
    scores: await texts(room, "#teams .sc"),
    team: await room.evaluate(() => document.querySelector("#teams .tm.on .nm")?.textContent ?? null),
  };
}
// Waits until the room shows what the game's window shows.
async function inStep(game, room, what) {
  let last = null;
  try {
    await h.until(
      async () => {
        last = [await gameView(game), await roomView(room)];
        return JSON.stringify(last[0]) === JSON.stringify(last[1]);
      },
      what,
      5000
    );
  } catch (e) {
    assert.fail(`${what}: ${JSON.stringify(last)}`);
  }
}
// The room's screen learns that the game's window went by a message or by a lock, at a moment
// of its own; the clock is moved on until the room's screen says that the game has ended.
const saysGone = (room) =>
  h.until(async () => {
    await room.clock.runFor(500);
    return (await room.locator(".gone h1").count()) && (await one(room, ".gone h1")) === "המשחק הסתיים";
  }, "the room's screen to say that the game has ended");
const roomSays = (room, sel, want, what) =>
  h.until(
    async () => (await room.locator(sel).count()) && (await one(room, sel)) === want,
    what || `${sel}: ${want}`,
    5000
  );

const DOC = {
  title: `ערב משחקים ${HOSTILE}`,
  audience: "לכל המשפחה",
  theme: "purim",
  teams: ["אריות", "<u>נמרים</u>"],
  seconds: 30,
  turns: 1,
  skips: 2,
  penalty: true,
  cards: cardsOf(8),
};
DOC.cards[2] = { w: "</script><b>גנוב", x: '<img src=y onerror="window.__pwned=2">, חסוםX' };

test("the room's screen follows a game from the intro to the winner, and never shows a card in play", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const game = await openGame(t, host, DOC);
  assert.equal(await game.locator("#hallBtn").innerText(), "🖥️ מסך לקהל");
  const room = await openRoom(game, () => game.keyboard.press("a"));

  // A popup window of the same game's address, which the program's app window opens as a
  // window of its own; its title bar has only its sound and full-screen switches.
  const address = new URL(room.url());
  assert.equal(address.searchParams.get("view"), "hall");
  assert.equal(address.searchParams.get("job"), new URL(game.url()).searchParams.get("job"));
  assert.equal(await room.evaluate(() => window.locationbar.visible), false);
  assert.deepEqual(await room.$$eval(".gtop button", (els) => els.map((e) => e.id)), ["soundBtn", "fullBtn"]);
  assert.equal(await room.locator("#teams button").count(), 0);
  assert.equal(await room.title(), await game.title());

  // Intro: the name, the audience line and the teams, as text.
  assert.equal(await one(room, ".intro h1"), DOC.title);
  assert.equal(await one(room, ".intro .aud"), DOC.audience);
  assert.deepEqual(await texts(room, ".chips span"), DOC.teams);
  await inStep(game, room, "intro");

  // Ready: the team on turn; the game's window tells where to sit now that the room has a screen.
  await game.keyboard.press("Enter");
  await roomSays(room, ".ready .who", "אריות");
  assert.equal(await one(game, ".ready u"), "מול המסך הגדול");
  assert.equal(await one(room, ".ready .rbox p"), "בוחרים מסביר. המסביר עובר אל המחשב, וכל השאר מסתכלים על המסך הזה.");
  assert.equal(await one(room, ".ready .line"), await one(game, ".ready .line"));
  assert.equal(await room.locator("#screen button").count(), 0);
  await inStep(game, room, "ready");

  // The turn: at every mark the room flashes as the game's window does, counts as it does,
  // and shows no word of any card.
  const secrets = secretsOf(DOC);
  const leaks = async (when) => {
    const shown = await shownMarkup(room);
    assert.deepEqual(
      secrets.filter((s) => shown.includes(s) || shown.includes(s.replace(/</g, "&lt;"))),
      [],
      when
    );
  };
  await tones(game);
  await game.keyboard.press("Enter");
  await inStep(game, room, "the turn's start");
  await leaks("at the turn's start");
  const marks = [
    ["Space", "ok", "rgb(31, 158, 98)"],
    ["s", "skip", null],
    ["x", "bad", "rgb(196, 33, 61)"],
    ["Space", "ok", "rgb(31, 158, 98)"],
    ["s", "skip", null],
  ];
  for (const [key, r, colour] of marks) {
    await game.clock.runFor(2000);
    await game.keyboard.press(key);
    await inStep(game, room, `after ${r}`);
    await h.until(async () => (await one(room, ".hinfo .chip b")) === (await one(game, "#okN")), "the room's count");
    assert.deepEqual(
      await texts(room, ".hinfo .chip"),
      await game.$$eval(".turn .chip", (els) => els.map((e) => e.textContent))
    );
    if (colour) {
      await h.until(() => room.locator(".flash").count(), `a flash for ${r}`);
      assert.equal(await room.evaluate(() => document.querySelector(".flash").style.background), colour);
    }
    await leaks(`after ${r}`);
    await game.clock.runFor(700);
    assert.equal(await room.locator(".flash").count(), 0);
  }
  assert.equal(await room.evaluate(() => window.__pwned), undefined);

  // The clock stopped and started from the game's window.
  await game.keyboard.press("p");
  await roomSays(room, ".hinfo .stopped", "⏸ השעון עצור");
  await game.clock.runFor(3000);
  await inStep(game, room, "a stopped clock");
  await game.keyboard.press("p");
  await h.until(async () => (await room.locator(".hinfo .stopped").count()) === 0, "the clock runs again");

  // Time runs out: the room plays the last five ticks and the buzz; the game's window is silent.
  await game.clock.runFor(12000);
  await inStep(game, room, "the countdown");
  assert.equal(await room.locator("#htm .timer.low").count(), 1);
  await game.clock.runFor(6000);
  await roomSays(room, ".review h1", "⏰ נגמר הזמן!");
  assert.deepEqual(await tones(game), []);
  const heard = await tones(room);
  assert.deepEqual(
    heard.filter((f) => f === 1200 || f === 110),
    [1200, 1200, 1200, 1200, 1200, 110]
  );
  assert.ok(heard.includes(880) && heard.includes(170) && heard.includes(660), `the marks' sounds: ${heard}`);

  // The review: the same entries and total, now with the words; a correction follows.
  const rows = (page) =>
    page.$$eval(".ri", (els) =>
      els.map((e) => [e.querySelector(".w").textContent, e.querySelector(".res").textContent])
    );
  assert.deepEqual(await rows(room), await rows(game));
  assert.equal(await one(room, ".total"), "אריות: +1 נקודות");
  assert.equal(await room.locator(".ri button, button.ri").count(), 0);
  await game.locator(".ri").nth(1).click();
  await roomSays(room, ".total", "אריות: 0 נקודות");
  assert.deepEqual(await rows(room), await rows(game));

  // Add: the next team; its score bumps on the room's board too.
  await game.locator(".ri").nth(1).click();
  await game.locator(".ri").nth(1).click();
  await game.keyboard.press("Enter");
  await roomSays(room, ".ready .who", "<u>נמרים</u>");
  await inStep(game, room, "the next team");
  assert.equal(await room.locator("#sc0.bump").count(), 1);

  // The second team guesses one card in time; then the winner, with confetti in the room.
  await game.keyboard.press("Enter");
  await game.keyboard.press("Space");
  await game.clock.runFor(30000);
  await roomSays(room, ".review h1", "⏰ נגמר הזמן!");
  await game.keyboard.press("Enter");
  await roomSays(room, ".win h1", await one(game, ".win h1"));
  assert.deepEqual(await texts(room, ".rank > div"), await texts(game, ".rank > div"));
  assert.equal(await room.locator("#confetti").isVisible(), true);
  assert.equal(await room.locator("#screen button").count(), 0);
  await inStep(game, room, "the end");
  // A correction on the end screen.
  await game.click('[data-adj="1:1"]');
  await game.click('[data-adj="1:1"]');
  await roomSays(room, ".win h1", "ניצחה: <u>נמרים</u>");

  // A new game from the game's window.
  await game.click("text=↺ משחק חדש");
  await game.click("#sureYes");
  await h.until(async () => (await room.locator(".intro").count()) === 1, "the room's intro");
  await inStep(game, room, "a new game");
  assert.deepEqual(await texts(room, "#teams .sc"), ["0", "0"]);
  assert.deepEqual(game.errors, []);
  assert.deepEqual(room.errors, []);
});

test("the room's screen keeps in step through reloads, a second screen, closing and reopening", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "ערב בחדר", teams: ["כחול", "לבן"], seconds: 30, turns: 2, skips: 2, cards: cardsOf(12) };
  const game = await openGame(t, host, doc);
  const room = await openRoom(game, () => game.click("#hallBtn"));
  await game.keyboard.press("Enter");
  await game.keyboard.press("Enter");
  await game.keyboard.press("Space");
  await game.clock.runFor(4000);
  await inStep(game, room, "the turn");

  // Sounds come from one window only: the room's while it is open.
  const soundsIn = async (expected, what) => {
    await tones(game);
    for (const p of expected) await tones(p);
    await game.keyboard.press("Space");
    await h.until(async () => (await tones(expected[0])).includes(880), `${what}: the ding`);
    for (const p of [game, ...expected.slice(1)]) assert.deepEqual(await tones(p), [], what);
  };
  await soundsIn([room], "the room's screen");

  // The room's screen reloads: it comes back on the same turn and goes on with it.
  await room.reload();
  await h.until(() => room.locator(".hturn").count(), "the room's turn after its reload");
  await inStep(game, room, "the room reloaded");
  await game.clock.runFor(2000);
  await inStep(game, room, "the clock after the room's reload");
  await soundsIn([room], "the room's screen after its reload");

  // The game's window reloads: its turn comes back with the clock stopped, and the room's
  // screen follows without saying that the game has ended.
  await game.reload();
  await roomSays(room, ".hinfo .stopped", "⏸ השעון עצור");
  await inStep(game, room, "the game reloaded");
  await game.clock.runFor(5000);
  assert.equal(await room.locator(".gone").count(), 0);
  await game.keyboard.press("p");
  await game.clock.runFor(3000);
  await inStep(game, room, "the clock after the game's reload");
  await soundsIn([room], "the room's screen after the game's reload");

  // A second screen for the room: both follow, and only the first one sounds.
  const second = await game.context().newPage();
  second.errors = [];
  second.on("pageerror", (e) => second.errors.push(e));
  await second.goto(room.url());
  await h.until(() => second.locator(".hturn").count(), "the second screen");
  await game.clock.runFor(1000);
  await inStep(game, room, "two screens, the first");
  await inStep(game, second, "two screens, the second");
  await soundsIn([room, second], "two screens");
  // The first closes: the second takes the sounds over.
  await room.close();
  await soundsIn([second], "the second screen alone");
  // None is left: the game's window sounds again, and its ready screen asks for backs to it.
  await second.close();
  await soundsIn([game], "no screen for the room");
  await game.clock.runFor(30000);
  await game.keyboard.press("Enter");
  assert.equal(await one(game, ".ready u"), "עם הגב למסך");

  // Opened again by the Hebrew key, on the ready screen: the instruction changes in place.
  const again = await openRoom(game, () => hebrewKey(game, "ש"));
  await h.until(async () => (await one(game, ".ready u")) === "מול המסך הגדול", "the ready screen's instruction");
  assert.equal(await game.evaluate(() => document.activeElement.tagName), "BODY");
  await roomSays(again, ".ready .who", "לבן");
  await inStep(game, again, "reopened");

  // The game's window closes: the room's screen says that the game has ended.
  await game.close();
  await saysGone(again);
  assert.equal(await one(again, ".gone p"), "חלון המשחק נסגר. אפשר לסגור גם את החלון הזה.");
  assert.equal(await again.locator("#teams .tm").count(), 0);
  assert.deepEqual(again.errors, []);
  assert.deepEqual(second.errors, []);
  assert.deepEqual(room.errors, []);
});

// A browser that grants each lock first to a callback that it then refuses to run, and rejects
// the request with the lock free again: what Chromium does when a grant comes while the window
// is paused, as the game's window is for a moment while the test's browser opens the room's
// window. Each window lists the locks whose first request failed in window.__refused.
function refuseFirstGrants() {
  const request = LockManager.prototype.request;
  const asked = new Set();
  window.__refused = [];
  LockManager.prototype.request = function (name, ...rest) {
    const callback = rest.pop();
    if (asked.has(name)) return request.call(this, name, ...rest, callback);
    asked.add(name);
    const asking = request.call(this, name, ...rest, () => {
      throw new Error("The provided callback is no longer runnable.");
    });
    asking.catch(() => window.__refused.push(name));
    return asking;
  };
}

// A window that goes without its farewell (killed, or its renderer gone) is missed by its lock,
// the room's screen by the game's window and the game's window by the room's screen.
for (const [what, init] of [
  ["", null],
  [", when the browser refuses each lock's first grant", refuseFirstGrants],
]) {
  test(`a window that goes without a word is missed all the same${what}`, async (t) => {
    const host = await h.startHost(t, { prefs: { accepted: true } });
    const doc = { title: "בלי להיפרד", teams: ["כחול", "לבן"], seconds: 30, cards: cardsOf(6) };
    const game = await openGame(t, host, doc, { init });
    // The windows' farewells are swallowed, as when a window is killed.
    const mute = (page) =>
      page.evaluate(() => {
        const post = BroadcastChannel.prototype.postMessage;
        BroadcastChannel.prototype.postMessage = function (m) {
          if (!(m && m.t === "bye")) post.call(this, m);
        };
      });
    const room = await openRoom(game, () => game.keyboard.press("a"));
    await game.keyboard.press("Enter");
    await h.until(async () => (await one(game, ".ready u")) === "מול המסך הגדול", "the room's screen is known");
    await mute(room);
    await room.close();
    await h.until(async () => (await one(game, ".ready u")) === "עם הגב למסך", "the room's screen is missed");

    const again = await openRoom(game, () => game.keyboard.press("a"));
    await roomSays(again, ".ready .who", "כחול");
    // The room's screen draws the stored game at once; it watches the game's window once it has
    // heard from it.
    await h.until(
      () => again.evaluate(async () => (await navigator.locks.query()).pending.some((l) => l.name.includes("|game|"))),
      "the room's screen to watch the game's window"
    );
    if (init) {
      // The game's window was refused its own lock and the first room's screen's.
      const refused = await game.evaluate(() => window.__refused.map((n) => n.split("|")[1]));
      assert.deepEqual(refused.sort(), ["game", "hall"]);
    }
    await mute(game);
    await game.close();
    await saysGone(again);
    if (init)
      assert.deepEqual(await again.evaluate(() => window.__refused.map((n) => n.split("|")[1])), ["hall", "game"]);
    assert.deepEqual(again.errors, []);
  });
}

test("two games whose stores share a key still talk on channels of their own", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const base = { teams: ["כחול", "לבן"], seconds: 30, turns: 2, cards: cardsOf(6) };
  const [a, b] = [
    { ...base, title: "ערב אבג" },
    { ...base, title: "ערב גבא" },
  ];
  const key = (doc) => `${packedOf(doc).packed.length}:${Core.playable(Core.normalize(doc)).length}`;
  assert.equal(key(a), key(b), "the two games share a store key");
  const gameA = await openGame(t, host, a);
  await gameA.keyboard.press("Enter");
  const room = await openRoom(gameA, () => gameA.keyboard.press("a"));
  await roomSays(room, ".ready .who", "כחול");
  await h.until(async () => (await one(gameA, ".ready .rbox p")).includes("מול המסך הגדול"), "the room's seats");

  // The other game's window in the same browser: the room's screen is not its screen.
  const gameB = await gameA.context().newPage();
  gameB.errors = [];
  gameB.on("pageerror", (e) => gameB.errors.push(e));
  await gameB.goto(host.url + (await playRoute(host, b)).slice(1));
  await gameB.click("#homeBtn");
  await gameB.keyboard.press("Enter");
  await gameB.keyboard.press("Enter");
  await gameB.keyboard.press("Space");
  // A change in the room's own game reaches it after whatever the other game said.
  await gameA.click('[data-adj="1:1"]');
  await h.until(async () => JSON.stringify(await texts(room, "#teams .sc")) === '["0","1"]', "the room's score");
  assert.equal(await room.locator(".hturn").count(), 0, "the room does not show the other game's turn");
  assert.equal(await one(room, ".ready .who"), "כחול");
  assert.equal(await room.title(), "ערב אבג | תמרוגל");
  assert.ok((await one(gameB, ".card .word")).startsWith("סוד"));
  await gameB.click("#homeBtn");
  await gameB.keyboard.press("Enter");
  assert.ok(
    (await one(gameB, ".ready .rbox p")).includes("עם הגב למסך"),
    "the other game's window has no screen for the room"
  );
  assert.deepEqual([...gameA.errors, ...gameB.errors, ...room.errors], []);
});

test("the game file opened from disk has its screen for the room too, with no server", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "משחק לשליחה", teams: ["כחול", "לבן"], seconds: 30, turns: 1, cards: cardsOf(6) };
  const answer = await host.api("/api/export", { name: doc.title, data: packedOf(doc) });
  assert.equal(answer.status, 200);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "qv-roomfile-")), "משחק.html");
  fs.copyFileSync(answer.body.path, file);
  t.after(() => fs.rmSync(path.dirname(file), { recursive: true, force: true }));
  await host.stop();

  const b = await h.browser();
  const context = await b.newContext({ viewport: { width: 1100, height: 800 } });
  t.after(() => context.close().catch(() => {}));
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  const game = await context.newPage();
  game.errors = [];
  game.on("pageerror", (e) => game.errors.push(e));
  await context.clock.install({ time: 1e12 });
  await context.clock.pauseAt(1e12 + 1000);
  await game.goto(pathToFileURL(file).href);

  const room = await openRoom(game, () => game.click("#hallBtn"));
  assert.equal(new URL(room.url()).searchParams.get("view"), "hall");
  await game.keyboard.press("Enter");
  await roomSays(room, ".ready .who", "כחול");
  await game.keyboard.press("Enter");
  await game.keyboard.press("Space");
  await game.clock.runFor(5000);
  await inStep(game, room, "a turn from the file");
  await game.clock.runFor(25000);
  await roomSays(room, ".review h1", "⏰ נגמר הזמן!");
  await game.close();
  await saysGone(room);
  assert.deepEqual(
    requests.filter((r) => !r.startsWith("file:")),
    [],
    "the game file asks nothing of any server"
  );
  assert.deepEqual(game.errors, []);
  assert.deepEqual(room.errors, []);
});

// The page's animations that end (a screen's entry, a bump), ended.
const settled = () =>
  Promise.all(
    document
      .getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {}))
  );

// The serious and critical axe violations on the page, one line each. The page's clock stands
// still, so it is moved on in small steps while axe runs. A screen that pops in is faded while
// it grows, and axe would weigh its colours half-way: it is read once its entry has ended.
async function violations(page, where) {
  if (!(await page.evaluate(() => typeof axe === "object"))) await page.addScriptTag({ path: AXE });
  await page.evaluate(settled);
  await page.evaluate(() => {
    window.__axe = null;
    axe.run(document, { resultTypes: ["violations"] }).then((r) => (window.__axe = r.violations));
  });
  let result = null;
  for (let i = 0; i < 600 && !(result = await page.evaluate(() => window.__axe)); i++) await page.clock.runFor(20);
  assert.ok(result, `${where}: axe finished`);
  return result
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${where}: ${v.id} ${v.help}: ${v.nodes.map((n) => n.target.join(" ")).join(" | ")}`);
}

test("the room's screens and the game's window with its button pass axe", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { ...DOC, turns: 1, teams: ["כחול", "לבן", "ירוק"] };
  const game = await openGame(t, host, doc);
  const room = await openRoom(game, () => game.keyboard.press("a"));
  const found = [];
  found.push(...(await violations(room, "room, intro")));
  await game.keyboard.press("Enter");
  await roomSays(room, ".ready .who", "כחול");
  found.push(...(await violations(room, "room, ready")));
  found.push(...(await violations(game, "game, ready with the room's screen")));
  await game.keyboard.press("Enter");
  await game.keyboard.press("Space");
  await h.until(() => room.locator(".hturn").count(), "the room's turn");
  found.push(...(await violations(room, "room, turn")));
  await game.clock.runFor(31000);
  await roomSays(room, ".review h1", "⏰ נגמר הזמן!");
  found.push(...(await violations(room, "room, review")));
  for (let k = 0; k < 2; k++) {
    await game.keyboard.press("Enter");
    await game.keyboard.press("Enter");
    await game.clock.runFor(31000);
  }
  await game.keyboard.press("Enter");
  await h.until(() => room.locator(".win").count(), "the room's end");
  found.push(...(await violations(room, "room, end")));
  await game.close();
  await saysGone(room);
  found.push(...(await violations(room, "room, the game closed")));
  assert.deepEqual(found, []);
  assert.deepEqual(room.errors, []);
});
