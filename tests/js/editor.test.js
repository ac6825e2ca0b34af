"use strict";
// The editor page's own parts without a page: the quick-paste line, the clean copy that goes
// out to play and print, the advice beside the status, the number of cards a game from several
// ready games asks for, and the sample game.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { load, plain, ROOT } = require("./lib");

// The editor page's script runs after the bundle and the ready games, as it does in the page.
const loaded = load(["common", "core"]);
loaded.run(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.js"), "utf8"));
loaded.run(fs.readFileSync(path.join(ROOT, "web", "js", "editor.js"), "utf8"));
const { Core } = loaded;
const Editor = loaded.run("Editor");

test("a quick-paste line gives a card's word and its forbidden words, or nothing", () => {
  const long = "א".repeat(200);
  const cases = [
    ["סביבון: מסתובב, נס, גדול", { w: "סביבון", x: "מסתובב, נס, גדול" }],
    ["  סביבון  :  מסתובב  ", { w: "סביבון", x: "מסתובב" }],
    ["סביבון\tמסתובב\tנס", { w: "סביבון", x: "מסתובב,נס" }],
    ["שעון: מחוגים: זמן", { w: "שעון", x: "מחוגים, זמן" }],
    [": מסתובב", { w: "", x: "מסתובב" }],
    ["סביבון:", { w: "סביבון", x: "" }],
    [`${long}: ${long}`, { w: "א".repeat(Core.LIMITS.w), x: "א".repeat(Core.LIMITS.x) }],
    ["סביבון מסתובב", null],
    ["", null],
  ];
  for (const [line, card] of cases) assert.deepEqual(plain(Editor.parseLine(line)), card, line);
});

test("the clean copy keeps only cards with a word and a forbidden word, and leaves the game as it was", () => {
  const game = {
    title: "  חנוכה ",
    cards: [
      { w: "סביבון", x: "מסתובב, נס" },
      { w: "   ", x: "ריק" },
      { w: "סופגנייה", x: " , ; " },
      { w: "חנוכייה", x: "נרות" },
      { w: "", x: "" },
    ],
  };
  const before = JSON.stringify(game);
  const out = plain(Editor.clean(game));
  assert.deepEqual(out, plain({ ...Core.normalize(game), cards: [game.cards[0], game.cards[3]] }));
  assert.equal(JSON.stringify(game), before);
});

test("the advice names the cards' count when short, then the first hint with the number of the others", () => {
  // The ready Chanukah game's cards hold no hint.
  const ready = plain(loaded.run('Decks.game("chanukah")').cards);
  const cards = (n) => ready.slice(0, n);
  assert.ok(ready.length >= 40 && !Core.hints(Core.normalize({ cards: ready })).list.length);
  const short = Core.normalize({ cards: cards(9) });
  const enough = Core.normalize({ cards: cards(40) });
  // Card 1 forbids its own word in another form, card 2 the same: two hints.
  const hinted = Core.normalize({
    cards: [{ w: "שמן זית", x: "זיתים, בקבוק" }, { w: "סביבון", x: "סביבונים, נס" }, ...cards(38)],
  });
  assert.equal(Editor.advice(enough), "");
  assert.equal(Editor.advice(short), Core.advice(short));
  assert.match(Core.advice(short), /^יש 9 כרטיסים\. .*כדאי בערך 36\./);
  const hints = plain(Core.hints(hinted).list);
  assert.equal(hints.length, 2);
  assert.equal(Editor.advice(hinted), hints[0] + " (ועוד 1)");
  const one = Core.normalize({ cards: [{ w: "שמן זית", x: "זיתים, בקבוק" }, ...cards(39)] });
  assert.equal(Editor.advice(one), plain(Core.hints(one).list)[0]);
});

test("a game from several ready games asks for the advice's count within the limits, and says when it fell short", () => {
  const cases = [
    // teams, turns, seconds, cards asked for
    [2, 3, 60, 36],
    [3, 3, 60, 54],
    [2, 1, 30, 8],
    [4, 10, 120, 200],
    [2, 2, 45, 20],
  ];
  for (const [teams, turns, seconds, need] of cases) {
    const d = Core.normalize({ teams: Array.from({ length: teams }, (_, i) => `קבוצה ${i + 1}`), turns, seconds });
    assert.equal(Editor.mixNeed(d), need, JSON.stringify([teams, turns, seconds]));
  }
  assert.equal(
    Editor.mixMessage(20, 20, ["purim", "kids"]),
    `נפתח משחק עם 20 כרטיסים מ${loaded.run('Decks.names(["purim", "kids"])')}. אפשר לשנות בו הכול.`
  );
  assert.match(Editor.mixMessage(16, 30, ["purim"]), /16 כרטיסים.* אין בהם יותר כרטיסים שונים\. אפשר לשנות בו הכול\.$/);
});

test("the sample is the ready Chanukah game, a new copy on every call", () => {
  const first = Editor.SAMPLE();
  assert.equal(first.theme, "chanukah");
  assert.ok(Core.playable(Core.normalize(first)).length >= Core.MIN_CARDS);
  first.cards.length = 0;
  first.teams.push("עוד");
  const second = Editor.SAMPLE();
  assert.ok(second.cards.length >= Core.MIN_CARDS);
  assert.deepEqual(plain(second), plain(loaded.run('Decks.game("chanukah")')));
});
