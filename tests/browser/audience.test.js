"use strict";
// The screen for the room: a second window of the game that the room watches, opened from the
// game's window and driven by it over the browser's channel. Both windows run in one browser
// context whose clock only the test moves.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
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
// its browser context records the tones that it starts (window.__tones, their frequencies).
async function openGame(t, host, doc, viewport) {
  const page = await h.openPage(t, host, await playRoute(host, doc), { clock: true, viewport });
  await page.context().addInitScript(() => {
    window.__tones = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (...a) {
      window.__tones.push(this.frequency.value);
      return start.apply(this, a);
    };
  });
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
