"use strict";
// The game screen on the real program: a whole game driven through the page with
// playwright's clock (no real waiting), the turn's outcomes, reloading in the middle of a
// turn, the play frame's pieces, and the game file opened from disk with no host at all.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const h = require("./lib");
const { load, plain } = require("../js/lib");

const { Core } = load(["common", "core"]);
const SITE = "https://qelvorastimba.example/";

const cardsOf = (n, prefix = "מילה") =>
  Array.from({ length: n }, (_, i) => ({ w: `${prefix} ${i + 1}`, x: `אסור ${i + 1}א, אסור ${i + 1}ב` }));

// The game as the editor sends it to a game window: cleaned, then packed.
const packedOf = (doc) => plain(Core.pack(Core.normalize(doc)));
const storeKey = (doc) => {
  const d = Core.normalize(doc);
  return `velbor-mirvo:${Core.pack(d).packed.length}:${Core.playable(d).length}`;
};

// A page of the host whose clock stands still until the test moves it. Playwright's clock
// flows with real time once installed; pausing it and loading the page again gives the page
// timers that only the test drives.
async function openPaused(t, host, route) {
  const page = await h.openPage(t, host, route, { clock: true });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.reload();
  return page;
}

// Files a game window through "/api/play" and gives the address that the program opened.
async function playRoute(host, doc) {
  const before = host.calls("chromium").length;
  const answer = await host.api("/api/play", { data: packedOf(doc) });
  assert.deepEqual(answer, { status: 200, body: { ok: true } });
  const app = await h.until(() => {
    const calls = host.calls("chromium").slice(before);
    for (const args of calls) {
      const a = args.find((x) => x.includes("/play?job="));
      if (a) return a;
    }
    return null;
  }, "the game window");
  return new URL(app.replace(/^--app=/, "")).pathname + new URL(app.replace(/^--app=/, "")).search;
}

// Replaces the sounds that the game screen plays with recorders; the list is window.__sounds.
const recordSounds = (page) =>
  page.evaluate(() => {
    window.__sounds = [];
    for (const n of ["sDing", "sPop", "sWrong", "sWin", "sTick", "sBuzz"]) {
      Play[n] = () => window.__sounds.push(n);
    }
  });
const sounds = (page) => page.evaluate(() => window.__sounds.slice());
const screenText = (page) => page.locator("#screen").innerText();
const text = (page, sel) => page.locator(sel).first().innerText();
const word = (page) => text(page, ".card .word");
const hebrewKey = (page, key) =>
  page.evaluate(
    (k) => document.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })),
    key
  );
const scores = (page) => page.$$eval("#teams .sc", (els) => els.map((e) => e.textContent));
const activeTile = (page) => page.$$eval("#teams .tm", (els) => els.findIndex((e) => e.classList.contains("on")));
const reviewRows = (page) =>
  page.$$eval(".ri", (els) => els.map((e) => [e.querySelector(".w").textContent, e.querySelector(".res").textContent]));
const total = (page) => page.locator(".total").innerText();
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

test("a whole game of two teams and one round, to a tie and a new game", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const cards = cardsOf(10);
  cards[3] = { w: "</script><b>x", x: `${HOSTILE}, שמן` };
  const doc = {
    title: `חנוכה ${HOSTILE}`,
    audience: "<i>כיתה ג</i>",
    theme: "purim",
    teams: ["אריות", `<u>נמרים</u>`],
    seconds: 30,
    turns: 1,
    skips: 2,
    penalty: true,
    cards,
  };
  const page = await openPaused(t, host, await playRoute(host, doc));
  await recordSounds(page);

  // Intro: everything the user typed shows as text, and nothing of it runs.
  assert.equal(await page.title(), `חנוכה ${HOSTILE} | תמרוגל`);
  assert.equal(await text(page, ".intro h1"), doc.title);
  assert.equal(await text(page, ".intro .aud"), doc.audience);
  assert.deepEqual(await page.$$eval(".chips span", (els) => els.map((e) => e.textContent)), doc.teams);
  assert.equal(await page.$$eval(".intro .rules li", (els) => els.length), 8);
  assert.deepEqual(await page.$$eval(".intro [data-act]", (els) => els.map((e) => e.textContent)), ["▶ מתחילים"]);
  assert.equal(await activeTile(page), -1);
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--ta").trim()),
    "#ff8a3d"
  );

  // Ready.
  await page.keyboard.press("Enter");
  assert.equal(await text(page, ".ready .line"), "תור 1 מתוך 1 · נשארו 10 כרטיסים");
  assert.equal(await page.locator(".ready .line").nth(1).innerText(), "⏱ 30 שניות · 2 דילוגים");
  assert.equal(await text(page, ".ready .who"), "אריות");
  assert.equal(await page.locator(".ready u").innerText(), "עם הגב למסך");
  assert.equal(await activeTile(page), 0);

  // The turn: the clock runs from 30.
  await page.click("text=▶ השעון מתחיל!");
  assert.equal(await text(page, "#tm"), "30");
  assert.equal(await text(page, "[data-act=clock]"), "⏸ לעצור");
  assert.equal(await page.locator(".stopped").count(), 0);
  const seen = [await word(page)];

  await page.evaluate(() => window.addEventListener("keydown", (e) => (window.__kept = e.defaultPrevented)));
  await page.keyboard.press("Space");
  assert.equal(await text(page, "#okN"), "1");
  assert.equal(await page.evaluate(() => window.__kept), true, "Space does not scroll the page");
  assert.equal(await page.evaluate(() => document.querySelector(".flash").style.background), "rgb(31, 158, 98)");
  await page.clock.runFor(700);
  assert.equal(await page.locator(".flash").count(), 0);

  // Two skips, then the skip button is disabled and neither the key nor the button acts.
  const skipChip = () => page.locator(".chip").nth(1).textContent();
  assert.equal(await skipChip(), "דילוגים 2");
  seen.push(await word(page));
  await page.keyboard.press("s");
  assert.equal(await skipChip(), "דילוגים 1");
  seen.push(await word(page));
  await hebrewKey(page, "ד");
  assert.equal(await skipChip(), "דילוגים 0");
  assert.equal(await page.isDisabled("[data-act=skip]"), true);
  const stays = await word(page);
  await page.keyboard.press("s");
  await page.click("[data-act=skip]", { force: true });
  assert.equal(await word(page), stays);
  seen.push(stays);
  await hebrewKey(page, "ס");
  assert.equal(await page.evaluate(() => document.querySelector(".flash").style.background), "rgb(196, 33, 61)");
  assert.deepEqual(await sounds(page), ["sDing", "sPop", "sPop", "sWrong"]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("img[src=x]").count(), 0);

  // Time runs out: a tick for each of the last five seconds, then the buzz and the review.
  await page.clock.runFor(24000);
  assert.equal(await text(page, "#tm"), "6");
  assert.equal(await page.locator("#tm .timer.low").count(), 1);
  await page.clock.runFor(6000);
  assert.deepEqual((await sounds(page)).slice(4), ["sTick", "sTick", "sTick", "sTick", "sTick", "sBuzz"]);
  assert.equal(await text(page, ".review h1"), "⏰ נגמר הזמן!");
  assert.deepEqual(await reviewRows(page), [
    [seen[0], "נכון ✔"],
    [seen[1], "דילוג"],
    [seen[2], "דילוג"],
    [seen[3], "אסור! ✕"],
  ]);
  assert.equal(await total(page), "אריות: 0 נקודות");

  // Results cycle ok → skip → bad → ok, and the total follows; the skip limit does not apply.
  const cycle = async (i, label, sum) => {
    await page.locator(".ri").nth(i).click();
    assert.equal((await reviewRows(page))[i][1], label);
    assert.equal(await total(page), `אריות: ${sum} נקודות`);
  };
  await cycle(3, "נכון ✔", "+2");
  await cycle(3, "דילוג", "+1");
  await cycle(3, "אסור! ✕", "0");
  await cycle(1, "אסור! ✕", "-1");
  await cycle(1, "נכון ✔", "+1");

  // Add: the jingle, the next team, the score bumped.
  await page.click("text=✔ להוסיף ולהמשיך");
  assert.equal((await sounds(page)).at(-1), "sWin");
  assert.deepEqual(await scores(page), ["1", "0"]);
  assert.equal(await page.locator("#sc0.bump").count(), 1);
  assert.equal(await text(page, ".ready .who"), "<u>נמרים</u>");
  assert.equal(await text(page, ".ready .line"), "תור 1 מתוך 1 · נשארו 6 כרטיסים");
  assert.equal(await activeTile(page), 1);

  // The second team: one ok, the clock stopped and started again by its key.
  await page.keyboard.press("Space");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, "#okN"), "1");
  await page.clock.runFor(3000);
  await page.keyboard.press("p");
  assert.equal(await text(page, ".stopped"), "⏸ השעון עצור");
  assert.equal(await text(page, "[data-act=clock]"), "▶ להמשיך");
  await page.clock.runFor(5000);
  assert.equal(await text(page, "#tm"), "27");
  await hebrewKey(page, "פ");
  assert.equal(await text(page, "[data-act=clock]"), "⏸ לעצור");
  await page.clock.runFor(27000);
  assert.equal(await total(page), "<u>נמרים</u>: +1 נקודות");
  await page.keyboard.press("Enter");

  // The end: a tie on 1, the teams in board order, no tile active, confetti.
  assert.equal(await text(page, ".win h1"), "תיקו!");
  assert.deepEqual(
    await page.$$eval(".rank > div", (els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent])),
    [
      ["1. אריות", "1"],
      ["2. <u>נמרים</u>", "1"],
    ]
  );
  assert.equal(await activeTile(page), -1);
  assert.equal(await page.locator("#confetti").isVisible(), true);
  await page.clock.runFor(4400);
  assert.equal(await page.locator("#confetti").isVisible(), false);
  await page.keyboard.press("Space");
  assert.equal(await text(page, ".win h1"), "תיקו!", "keys do nothing on the end screen");

  // The board's buttons correct a score at any time.
  await page.click('[data-adj="1:1"]');
  assert.deepEqual(await scores(page), ["1", "2"]);
  await page.click('[data-adj="0:-1"]');
  assert.deepEqual(await scores(page), ["0", "2"]);
  assert.deepEqual(plain((await stored(page, storeKey(doc))).scores), [0, 2]);

  // New game asks first; Escape keeps the game, yes starts afresh.
  await page.click("text=↺ משחק חדש");
  assert.equal(await text(page, "#sureT"), "משחק חדש?");
  assert.equal(await text(page, "#sureP"), "הניקוד והכרטיסים יתחילו מההתחלה.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "sureYes");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#sureDlg").isVisible(), false);
  assert.equal(await text(page, ".win h1"), "ניצחה: <u>נמרים</u>", "the game stays, with its corrected winner");
  await page.click("text=↺ משחק חדש");
  await page.click("#sureYes");
  assert.deepEqual(await page.$$eval(".intro [data-act]", (els) => els.map((e) => e.textContent)), ["▶ מתחילים"]);
  assert.deepEqual(await scores(page), ["0", "0"]);
  const fresh = await stored(page, storeKey(doc));
  assert.equal(fresh.screen, "intro");
  assert.deepEqual(
    [...fresh.deck].sort((a, b) => a - b),
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]
  );
  assert.deepEqual(page.errors, []);
});

test("a turn's points follow the penalty and the skip rule, and the last card ends the game", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const cases = [
    { penalty: true, skips: 0, line: "בלי דילוגים", chip: "0", marks: ["Space", "x", "x"], sum: "-1" },
    { penalty: false, skips: 9, line: "דילוגים בלי הגבלה", chip: "∞", marks: ["Space", "x", "s"], sum: "+1" },
    { penalty: true, skips: 3, line: "3 דילוגים", chip: "3", marks: ["s", "Space", "Space"], sum: "+2" },
  ];
  for (const c of cases) {
    const doc = {
      title: `עונש ${c.penalty} דילוגים ${c.skips}`,
      teams: ["א", "ב"],
      seconds: 30,
      turns: 3,
      skips: c.skips,
      penalty: c.penalty,
      cards: cardsOf(3),
    };
    const page = await openPaused(t, host, await playRoute(host, doc));
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".ready .line").nth(1).innerText(), `⏱ 30 שניות · ${c.line}`);
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".chip").nth(1).textContent(), `דילוגים ${c.chip}`);
    assert.equal(await page.isDisabled("[data-act=skip]"), c.skips === 0);
    if (c.skips === 0) {
      const before = await word(page);
      await page.keyboard.press("s");
      assert.equal(await word(page), before);
    }
    for (const k of c.marks) await page.keyboard.press(k);
    // The last card was marked in the middle of the turn.
    assert.equal(await text(page, ".review h1"), "הכרטיסים נגמרו!");
    assert.equal(await total(page), `א: ${c.sum} נקודות`);
    await page.keyboard.press("Enter");
    assert.ok(await page.locator(".win").isVisible(), "Add goes to the end before the last round");
    assert.deepEqual(page.errors, []);
  }

  // A game with no playable card goes from Ready straight to the end.
  const empty = await openPaused(t, host, await playRoute(host, { title: "ריק", cards: [{ w: "מילה", x: "" }] }));
  await empty.keyboard.press("Enter");
  assert.equal(await text(empty, ".win h1"), "תיקו!");
  assert.deepEqual(await scores(empty), ["0", "0"]);

  // A turn that times out with no marks adds nothing; the turn order runs through the teams.
  const doc = { title: "בלי סימונים", teams: ["א", "ב", "ג"], seconds: 30, turns: 2, cards: cardsOf(8) };
  const page = await openPaused(t, host, await playRoute(host, doc));
  const order = [];
  for (let k = 0; k < 6; k++) {
    await page.keyboard.press("Enter");
    order.push([await text(page, ".ready .who"), (await text(page, ".ready .line")).split(" · ")[0]]);
    await page.keyboard.press("Enter");
    await page.clock.runFor(30000);
    assert.equal(await text(page, ".review h1"), "⏰ נגמר הזמן!");
    assert.equal(await page.locator(".review .tip").nth(1).innerText(), "לא היו כרטיסים בתור הזה.");
    assert.equal(await total(page), `${order[k][0]}: 0 נקודות`);
    await page.keyboard.press("Enter");
    if (k < 5) await page.click("#homeBtn");
  }
  assert.deepEqual(order, [
    ["א", "תור 1 מתוך 2"],
    ["ב", "תור 1 מתוך 2"],
    ["ג", "תור 1 מתוך 2"],
    ["א", "תור 2 מתוך 2"],
    ["ב", "תור 2 מתוך 2"],
    ["ג", "תור 2 מתוך 2"],
  ]);
  assert.equal(await text(page, ".win h1"), "תיקו!");
  assert.deepEqual(await scores(page), ["0", "0", "0"]);
});

test("a reload in the middle of a turn continues with the clock stopped, and Home breaks the turn off", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "טעינה מחדש", teams: ["א", "ב"], seconds: 30, turns: 2, skips: 2, cards: cardsOf(12) };
  const route = await playRoute(host, doc);
  const page = await openPaused(t, host, route);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  await page.keyboard.press("s");
  await page.clock.runFor(7000);
  const shown = await word(page);
  const state = await stored(page, storeKey(doc));
  assert.equal(state.screen, "turn");
  assert.equal(state.pos, 2);
  assert.equal(state.left, 23);
  assert.deepEqual(
    state.log.map((e) => e.r),
    ["ok", "skip"]
  );

  await page.reload();
  assert.equal(await word(page), shown);
  assert.equal(await text(page, "#tm"), "23");
  assert.equal(await text(page, ".stopped"), "⏸ השעון עצור");
  assert.equal(await text(page, "[data-act=clock]"), "▶ להמשיך");
  assert.equal(await text(page, "#okN"), "1");
  assert.equal(await page.locator(".chip").nth(1).textContent(), "דילוגים 1");
  await page.clock.runFor(3000);
  assert.equal(await text(page, "#tm"), "23");
  await page.click("[data-act=clock]");
  await page.clock.runFor(2000);
  assert.equal(await text(page, "#tm"), "21");

  // Marks still work after the reload, running or stopped.
  await page.keyboard.press("p");
  await page.keyboard.press("Space");
  assert.equal(await text(page, "#okN"), "2");

  // The same game in another window of the same browser continues the stored game.
  const second = await page.context().newPage();
  await second.goto(page.url());
  assert.equal(await second.locator(".card .word").innerText(), await word(page));
  await second.close();

  // Home: the intro offers to continue; continuing starts the turn again with a full clock.
  await page.click("#homeBtn");
  assert.deepEqual(await page.$$eval(".intro [data-act]", (els) => els.map((e) => e.textContent)), [
    "▶ להמשיך",
    "↺ משחק חדש",
  ]);
  await page.keyboard.press("Enter");
  assert.equal(await text(page, ".ready .line"), "תור 1 מתוך 2 · נשארו 9 כרטיסים");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, "#tm"), "30");
  assert.equal(await text(page, "#okN"), "0");

  // A changed card makes another game with its own store: it starts afresh.
  const changed = { ...doc, cards: doc.cards.map((c, i) => (i === 0 ? { ...c, w: "מילה ארוכה יותר" } : c)) };
  assert.notEqual(storeKey(changed), storeKey(doc));
  const other = await page.context().newPage();
  await other.goto(host.url + (await playRoute(host, changed)).slice(1));
  assert.deepEqual(await other.$$eval(".intro [data-act]", (els) => els.map((e) => e.textContent)), ["▶ מתחילים"]);

  // A stored record of another shape is replaced by a fresh game.
  await page.evaluate(
    (k) => localStorage.setItem(k, JSON.stringify({ screen: "turn", scores: [1], deck: [] })),
    storeKey(doc)
  );
  await page.reload();
  assert.deepEqual(await page.$$eval(".intro [data-act]", (els) => els.map((e) => e.textContent)), ["▶ מתחילים"]);
  await page.evaluate((k) => localStorage.setItem(k, "{not json"), storeKey(doc));
  await page.reload();
  assert.deepEqual(await scores(page), ["0", "0"]);
  assert.deepEqual(page.errors, []);
});

test("a reload on every screen the game stores comes back to it, with the same scores and the team next", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "טעינה בכל מסך", teams: ["א", "ב", "ג"], seconds: 30, turns: 1, skips: 2, cards: cardsOf(12) };
  const page = await openPaused(t, host, await playRoute(host, doc));
  const keys = async (...list) => {
    for (const k of list) await page.keyboard.press(k);
  };
  // What a window shows: its main area's text, the board and the team it marks.
  const shows = async () => [await screenText(page), await scores(page), await activeTile(page)];
  // Each row: the screen, the way there from the row before, and what it shows after a reload
  // that it did not show before (a turn comes back with its clock stopped).
  const rows = [
    ["ready", () => keys("Enter"), [".ready .who", "א"], [0, 0, 0]],
    ["turn", () => keys("Enter", "Space", "Space", "x"), ["#okN", "2"], [0, 0, 0]],
    [
      "review",
      () => page.click("[data-act=clock]").then(() => page.clock.runFor(30000)),
      [".total", "א: +1 נקודות"],
      [0, 0, 0],
    ],
    ["review, corrected", () => page.locator(".ri").nth(2).click(), [".total", "א: +3 נקודות"], [0, 0, 0]],
    ["ready, next team", () => keys("Enter"), [".ready .who", "ב"], [3, 0, 0]],
    // A negative total lowers the team's score.
    [
      "ready after a negative turn",
      () =>
        keys("Enter", "x", "x", "x")
          .then(() => page.clock.runFor(30000))
          .then(() => keys("Enter")),
      [".ready .who", "ג"],
      [3, -3, 0],
    ],
    [
      "end",
      () =>
        keys("Enter", "Space")
          .then(() => page.clock.runFor(30000))
          .then(() => keys("Enter")),
      [".win h1", "ניצחה: א"],
      [3, -3, 1],
    ],
  ];
  for (const [name, go, [sel, want], board] of rows) {
    await go();
    assert.equal(await text(page, sel), want, name);
    assert.deepEqual(await scores(page), board.map(String), name);
    const before = await shows();
    await page.reload();
    const after = await shows();
    if (name === "turn") {
      assert.equal(await text(page, ".stopped"), "⏸ השעון עצור");
      assert.equal(after[0].replace("⏸ השעון עצור\n", "").replace("▶ להמשיך", "⏸ לעצור"), before[0], name);
      assert.deepEqual(after.slice(1), before.slice(1), name);
    } else assert.deepEqual(after, before, name);
  }
  // After the end, no key plays on.
  await keys("Enter", "Space");
  assert.equal(await text(page, ".win h1"), "ניצחה: א");
  assert.equal((await stored(page, storeKey(doc))).screen, "end");
  assert.deepEqual(page.errors, []);
});

test("a game with text outside the BMP in every field plays in its window and in its game file", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = {
    title: "𝔄 מסיבה 🎉",
    audience: "כיתה 𝟑 😀",
    teams: ["🦁 אריות", "𓃰 פילים"],
    seconds: 30,
    turns: 1,
    cards: [{ w: "𝓌 מילה", x: "😀 אחת, 𝄞 שתיים, 🀄" }],
  };
  const answer = await host.api("/api/export", { name: "בדיקה", data: packedOf(doc) });
  assert.equal(answer.status, 200);
  const file = pathToFileURL(answer.body.path).href;
  for (const route of [await playRoute(host, doc), null]) {
    const page = route ? await openPaused(t, host, route) : await (await h.browser()).newPage();
    if (!route) {
      t.after(() => page.close().catch(() => {}));
      await page.goto(file);
    }
    const where = route ? "the game's window" : "the game file";
    assert.equal(await page.title(), `${doc.title} | תמרוגל`, where);
    assert.equal(await text(page, ".intro h1"), doc.title, where);
    assert.equal(await text(page, ".intro .aud"), doc.audience, where);
    assert.deepEqual(await page.$$eval(".chips span", (els) => els.map((e) => e.textContent)), doc.teams, where);
    assert.deepEqual(await page.$$eval("#teams .nm", (els) => els.map((e) => e.textContent)), doc.teams, where);
    await page.keyboard.press("Enter");
    assert.equal(await text(page, ".ready .who"), doc.teams[0], where);
    await page.keyboard.press("Enter");
    assert.equal(await word(page), "𝓌 מילה", where);
    assert.deepEqual(
      await page.$$eval(".card li", (els) => els.map((e) => e.textContent)),
      ["😀 אחת", "𝄞 שתיים", "🀄"],
      where
    );
    await page.keyboard.press("Space");
    assert.deepEqual(await reviewRows(page), [["𝓌 מילה", "נכון ✔"]], where);
    assert.equal(await total(page), "🦁 אריות: +1 נקודות", where);
  }
});

test("the play frame: ranking and the tie rule, timer, dial, store, keys, sound and the program's links", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "מסגרת", teams: ["א", "ב"], cards: cardsOf(9) };
  const page = await openPaused(t, host, await playRoute(host, doc));

  const win = (scores) =>
    page.evaluate((s) => {
      const box = document.createElement("div");
      box.innerHTML = Play.winScreen(s.map((score, i) => ({ name: `קבוצה ${i + 1}`, score })));
      return {
        head: box.querySelector("h1").textContent,
        rank: [...box.querySelectorAll(".rank > div")].map((d) => d.textContent),
      };
    }, scores);
  assert.deepEqual(await win([5, 7, 7]), { head: "תיקו!", rank: ["1. קבוצה 27", "2. קבוצה 37", "3. קבוצה 15"] });
  assert.deepEqual(await win([7, 7, 9]), {
    head: "ניצחה: קבוצה 3",
    rank: ["1. קבוצה 39", "2. קבוצה 17", "3. קבוצה 27"],
  });
  assert.equal((await win([0])).head, "ניצחה: קבוצה 1");
  assert.equal(
    await page.evaluate(() => {
      const box = document.createElement("div");
      box.innerHTML = Play.winScreen([{ name: "<b>x</b>", score: 1 }], "<i>כותרת</i>");
      return box.querySelector("h1").textContent + "|" + box.querySelector(".rank span").textContent;
    }),
    "<i>כותרת</i>|1. <b>x</b>"
  );
  assert.deepEqual(
    plain(
      await page.evaluate(() =>
        Play.ranking([
          { name: "a", score: 3 },
          { name: "b", score: 4 },
          { name: "c", score: 3 },
        ])
      )
    ),
    [
      { name: "b", score: 4, i: 1 },
      { name: "a", score: 3, i: 0 },
      { name: "c", score: 3, i: 2 },
    ]
  );

  // Timer: 3 s ticks 3, 2, 1, 0 and ends; stopped after 2 it goes on from there.
  await page.evaluate(() => {
    window.__t = [];
    window.__timer = new Play.Timer(
      3,
      (l, s) => window.__t.push(`${l}/${s}`),
      () => window.__t.push("end")
    );
    window.__timer.start();
    window.__timer.start();
  });
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__timer.stop());
  assert.equal(await page.evaluate(() => window.__timer.running), false);
  await page.clock.runFor(5000);
  assert.deepEqual(await page.evaluate(() => window.__t), ["3/3", "2/3"]);
  await page.evaluate(() => window.__timer.start());
  await page.clock.runFor(3000);
  assert.deepEqual(await page.evaluate(() => window.__t), ["3/3", "2/3", "2/3", "1/3", "0/3", "end"]);
  assert.equal(await page.evaluate(() => window.__timer.left), 0);

  assert.deepEqual(
    await page.evaluate(() =>
      [
        [10, 60],
        [11, 60],
        [0, 0],
      ].map(([l, s]) => Play.timerHTML(l, s))
    ),
    [
      '<div class="timer low" style="--p:0.167"><b>10</b></div>',
      '<div class="timer" style="--p:0.183"><b>11</b></div>',
      '<div class="timer low" style="--p:0.000"><b>0</b></div>',
    ]
  );

  assert.deepEqual(
    await page.evaluate(() => {
      const s = Play.store("frame-test");
      const out = [s.get()];
      s.set({ a: [1, "ב"] });
      out.push(s.get(), localStorage.getItem("frame-test"));
      localStorage.setItem("frame-test", "not json");
      out.push(s.get());
      s.clear();
      out.push(localStorage.getItem("frame-test"));
      return out;
    }),
    [null, { a: [1, "ב"] }, '{"a":[1,"ב"]}', null, null]
  );

  // Keys: full screen by F or כ, but not from a text field; with a dialog open only Escape acts.
  await page.evaluate(() => {
    window.__full = 0;
    document.documentElement.requestFullscreen = () => {
      window.__full += 1;
      return Promise.reject(new Error("refused"));
    };
  });
  await page.keyboard.press("f");
  await hebrewKey(page, "כ");
  assert.equal(await page.evaluate(() => window.__full), 2);
  await page.evaluate(() => {
    const i = document.createElement("input");
    i.id = "probe";
    document.body.appendChild(i);
    i.focus();
  });
  await page.keyboard.press("f");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => window.__full), 2);
  assert.ok(await page.locator(".intro").isVisible(), "Enter in a text field does not start the game");
  await page.evaluate(() => document.getElementById("probe").remove());

  await page.click("#helpBtn");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-close")), "helpDlg");
  await page.evaluate(() => document.activeElement.blur());
  assert.equal(await text(page, "#helpT"), "איך משחקים");
  assert.deepEqual(await page.$$eval("#helpDlg .keys kbd", (els) => els.map((e) => e.textContent)), [
    "רווח",
    "S",
    "X",
    "P",
    "A",
    "F",
    "M",
  ]);
  await page.keyboard.press("Enter");
  await page.keyboard.press("f");
  assert.equal(await page.evaluate(() => window.__full), 2);
  assert.ok(await page.locator(".intro").isVisible());
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#helpDlg").isVisible(), false);
  await page.click("#helpBtn");
  await page.mouse.click(5, 400);
  assert.equal(await page.locator("#helpDlg").isVisible(), false, "a click beside the dialog closes it");

  // Sound: off makes no tone at all, on again takes effect with the next sound.
  await page.evaluate(() => {
    window.__osc = 0;
    const real = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      window.__osc += 1;
      return real.call(this);
    };
  });
  await page.evaluate(() => Play.sDing());
  assert.equal(await page.evaluate(() => window.__osc), 2);
  await page.keyboard.press("m");
  assert.equal(await page.getAttribute("#soundBtn", "aria-pressed"), "false");
  assert.equal(await text(page, "#soundBtn"), "🔇");
  await page.evaluate(() => [Play.sDing(), Play.sWin(), Play.bigX(2)]);
  assert.equal(await page.evaluate(() => window.__osc), 2);
  assert.equal(await page.locator(".bigx").innerText(), "✕✕");
  await page.clock.runFor(1000);
  assert.equal(await page.locator(".bigx").count(), 0);
  await hebrewKey(page, "צ");
  assert.equal(await page.getAttribute("#soundBtn", "aria-pressed"), "true");
  await page.evaluate(() => Play.sSpin());
  assert.equal(await page.evaluate(() => window.__osc), 16);

  // Inside the program: the keep-alive every 5 s, and the signature opens the site outside.
  const alive = () => page.evaluate(() => window.__calls.filter((c) => c.path === "/alive").length);
  const before = await alive();
  await page.clock.runFor(10000);
  assert.ok((await alive()) >= before + 2);
  const address = page.url();
  await page.click(".sig a");
  await h.until(() => host.calls("xdg-open").some((args) => args.includes(SITE)), "the site to open outside");
  assert.equal(page.url(), address);
  assert.equal(page.context().pages().length, 1);
  assert.deepEqual(page.errors, []);
});

test("the game file plays from disk with no host, makes no request and keeps its progress", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "משחק לשליחה", teams: ["כחול", "לבן"], seconds: 30, turns: 1, cards: cardsOf(9) };
  const answer = await host.api("/api/export", { name: doc.title, data: packedOf(doc) });
  assert.equal(answer.status, 200);
  assert.ok(answer.body.path.endsWith("משחק לשליחה - משחק.html"), answer.body.path);
  // The program is gone: the file stands alone, in a folder of its own.
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "qv-gamefile-")), "משחק.html");
  fs.copyFileSync(answer.body.path, file);
  t.after(() => fs.rmSync(path.dirname(file), { recursive: true, force: true }));
  await host.stop();

  const b = await h.browser();
  const context = await b.newContext({ viewport: { width: 1100, height: 800 } });
  t.after(() => context.close().catch(() => {}));
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.clock.install({ time: 1e12 });
  await page.clock.pauseAt(1e12 + 1000);
  const url = pathToFileURL(file).href;
  await page.goto(url);

  assert.equal(await page.title(), "משחק לשליחה | תמרוגל");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  await page.keyboard.press("Space");
  await page.clock.runFor(12000);
  const shown = await word(page);
  await page.reload();
  assert.equal(await word(page), shown);
  assert.equal(await text(page, "#tm"), "18");
  assert.equal(await text(page, "#okN"), "2");
  await page.keyboard.press("p");
  await page.clock.runFor(18000);
  assert.equal(await total(page), "כחול: +2 נקודות");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  await page.clock.runFor(30000);
  await page.keyboard.press("Enter");
  assert.equal(await text(page, ".win h1"), "ניצחה: כחול");
  await page.click("#helpBtn");
  await page.keyboard.press("Escape");
  await page.clock.runFor(20000);

  assert.deepEqual(errors, []);
  assert.deepEqual(
    requests.filter((r) => r !== url),
    [],
    "the game file asks nothing of any server"
  );
  assert.ok(fs.existsSync(file));
});

// Where the focus is: the overlay holding it (or the page) and the element's id or text.
const focusAt = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    const box = a.closest(".overlay");
    return (box ? box.id : "page") + ":" + (a.id || a.textContent.trim().slice(0, 30));
  });
async function tabWalk(page, n, key = "Tab") {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(key);
    seen.push(await focusAt(page));
  }
  return seen;
}
// No playable card: Ready goes straight to the end screen, a tie on 0.
const NO_CARDS = { title: "סוף", teams: ["כחול", "לבן"], cards: [{ w: "מילה", x: "" }] };

test("the game's dialogs hold the keyboard", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await openPaused(t, host, await playRoute(host, NO_CARDS));
  await page.click("#helpBtn");
  assert.deepEqual(await tabWalk(page, 3), ["helpDlg:resetBtn", "helpDlg:×", "helpDlg:resetBtn"]);
  assert.deepEqual(await tabWalk(page, 2, "Shift+Tab"), ["helpDlg:×", "helpDlg:resetBtn"]);
  assert.equal(await page.evaluate(() => document.getElementById("app").inert), true);
  // The reset button puts the help away and asks; the question holds the keys in turn.
  await page.keyboard.press("Enter");
  assert.equal(await focusAt(page), "sureDlg:sureYes");
  assert.deepEqual(await tabWalk(page, 3), ["sureDlg:ביטול", "sureDlg:×", "sureDlg:sureYes"]);
  await page.keyboard.press("Escape");
  assert.equal(await focusAt(page), "page:helpBtn");
  assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0);
  assert.deepEqual(page.errors, []);
});

test("on the end screen Enter and Space press the focused button", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await openPaused(t, host, await playRoute(host, NO_CARDS));
  await page.keyboard.press("Enter");
  assert.equal(await text(page, ".win h1"), "תיקו!");
  await page.focus("text=↺ משחק חדש");
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#sureDlg").isVisible(), true);
  await page.keyboard.press("Escape");
  assert.equal(await focusAt(page), "page:↺ משחק חדש");
  await page.focus("#helpBtn");
  await page.keyboard.press("Space");
  assert.equal(await page.locator("#helpDlg").isVisible(), true);
  await page.keyboard.press("Escape");
  assert.equal(await text(page, ".win h1"), "תיקו!");
  assert.deepEqual(page.errors, []);
});

test("a score corrected on the end screen redraws the winner and the ranking, quietly", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await openPaused(t, host, await playRoute(host, NO_CARDS));
  await page.keyboard.press("Enter");
  assert.equal(await text(page, ".win h1"), "תיקו!");
  await recordSounds(page);
  const ranking = () => page.$$eval(".rank > div", (els) => els.map((e) => e.textContent));

  await page.click('[data-adj="1:1"]');
  assert.equal(await text(page, ".win h1"), "ניצחה: לבן");
  assert.deepEqual(await ranking(), ["1. לבן1", "2. כחול0"]);
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute("data-adj")),
    "1:1",
    "the focus stays on the button"
  );
  await page.click('[data-adj="0:1"]');
  await page.click('[data-adj="0:1"]');
  assert.equal(await text(page, ".win h1"), "ניצחה: כחול");
  assert.deepEqual(await ranking(), ["1. כחול2", "2. לבן1"]);
  assert.deepEqual(await sounds(page), [], "no jingle for a correction");
  assert.deepEqual(plain((await stored(page, storeKey(NO_CARDS))).scores), [2, 1]);
  assert.deepEqual(page.errors, []);
});

test("at the game window's size the start and Go buttons are in view and the credit opens smoothly", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "קומברית: חנוכה", audience: "לכל המשפחה", cards: cardsOf(48) };
  const page = await h.openPage(t, host, await playRoute(host, doc), { viewport: { width: 1280, height: 800 } });
  const inView = (selector) =>
    page.evaluate((sel) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      const emblem = document.querySelector("footer.sig a").getBoundingClientRect();
      const meets = r.left < emblem.right && emblem.left < r.right && r.top < emblem.bottom && emblem.top < r.bottom;
      return (
        r.top >= 0 &&
        r.bottom <= innerHeight &&
        !meets &&
        document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el
      );
    }, selector);
  await page.locator(".intro").waitFor();
  assert.equal(await inView('.intro [data-act="ready"]'), true);
  // The rules that do not fit scroll inside their list, which the keyboard can reach.
  assert.deepEqual(
    await page.$eval(".intro .rules", (ol) => [ol.children.length, ol.scrollHeight > ol.clientHeight, ol.tabIndex]),
    [8, true, 0]
  );
  await page.keyboard.press("Enter");
  assert.equal(await inView('.ready [data-act="go"]'), true);

  await page.hover("footer.sig a");
  const moving = await page.evaluate(() =>
    document
      .querySelector("footer.sig span")
      .getAnimations()
      .map((a) => a.transitionProperty)
  );
  assert.ok(moving.includes("width"), `transitions: ${moving}`);
  assert.deepEqual(page.errors, []);
});

test("when the program is gone the game screen says so and plays on", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "משחק בלי תוכנה", teams: ["כחול", "לבן"], seconds: 30, turns: 1, cards: cardsOf(9) };
  const page = await h.openPage(t, host, await playRoute(host, doc));
  await page.waitForSelector("#screen *");
  assert.equal(await page.locator("#goneStrip").count(), 0);
  host.proc.kill("SIGKILL");
  await page.waitForSelector("#goneStrip", { timeout: 10000 });
  assert.match(await page.locator("#goneStrip").innerText(), /התוכנה נסגרה/);
  assert.equal(await page.getAttribute("#goneStrip", "role"), "alert");
  // The game needs no program: its own buttons still work.
  await page.click("#soundBtn");
  assert.equal(await page.getAttribute("#soundBtn", "aria-pressed"), "false");
  assert.deepEqual(page.errors, []);
});
