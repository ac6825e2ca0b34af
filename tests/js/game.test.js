"use strict";
// The game screen's state machine without a page: turns and rounds, marks and the skip
// limit, the penalty rule, the review's corrections, the end and its winner, the board's
// corrections, and the stored state read back.
const test = require("node:test");
const assert = require("node:assert/strict");
const { load, plain } = require("./lib");

const { Core, Game } = load(["common", "play", "core", "game"]);

const cardsOf = (n) => Array.from({ length: n }, (_, i) => ({ w: `מילה ${i + 1}`, x: `אסור ${i + 1}` }));
// A game as the page gets it: the normalised document and its playable cards.
function gameOf(doc) {
  const D = Core.normalize({ teams: ["כחול", "לבן"], cards: cardsOf(12), ...doc });
  return Game.game(D, Core.playable(D));
}
const SEED = 7;

// Plays one turn from the ready screen: Go, then the marks, then the time runs out.
function turn(g, S, marks) {
  Game.go(g, S);
  const taken = marks.map((r) => Game.mark(g, S, r));
  if (S.screen === "turn") Game.endTurn(S, false);
  return taken;
}

test("a turn's points follow the penalty rule, and skips stop at the limit", () => {
  const cases = [
    // doc, marks, which marks count, points, skips left, can skip
    [{ penalty: true, skips: 2 }, ["ok", "bad", "bad"], [true, true, true], -1, 2, true],
    [{ penalty: false, skips: 2 }, ["ok", "bad", "bad"], [true, true, true], 1, 2, true],
    [{ skips: 2 }, ["skip", "skip", "skip", "ok"], [true, true, false, true], 1, 0, false],
    [{ skips: 0 }, ["skip", "ok"], [false, true], 1, 0, false],
    [{ skips: 9 }, Array(11).fill("skip"), Array(11).fill(true), 0, 0, true],
  ];
  for (const [doc, marks, taken, points, left, can] of cases) {
    const g = gameOf(doc);
    const S = Game.fresh(g, SEED);
    const name = JSON.stringify([doc, marks]);
    assert.deepEqual(turn(g, S, marks), taken, name);
    assert.equal(Game.points(g, S), points, name);
    assert.equal(Game.skipsLeft(g, S), left, name);
    assert.equal(Game.canSkip(g, S), can, name);
    assert.equal(S.pos, taken.filter(Boolean).length, name + ": a skipped card does not come back");
    assert.deepEqual(
      S.log.map((e) => e.c),
      S.deck.slice(0, S.pos),
      name + ": the log holds the cards in the deck's order"
    );
  }
});

test("marks count only on the turn screen while cards are left", () => {
  const g = gameOf({ cards: cardsOf(2) });
  const S = Game.fresh(g, SEED);
  for (const screen of ["intro", "ready", "review", "end"]) {
    S.screen = screen;
    assert.equal(Game.mark(g, S, "ok"), false, screen);
  }
  Game.go(g, S);
  assert.deepEqual([Game.mark(g, S, "ok"), Game.mark(g, S, "bad"), Game.mark(g, S, "ok")], [true, true, false]);
  assert.ok(Game.cardsOut(g, S) && Game.over(g, S), "the last card ends the game in its first round");
});

test("turns go round the teams, round after round, and the points go to the team that played", () => {
  const g = gameOf({ teams: ["א", "ב", "ג"], turns: 2, cards: cardsOf(30) });
  const S = Game.fresh(g, SEED);
  const order = [];
  while (!Game.over(g, S)) {
    order.push([S.turn, S.team]);
    turn(g, S, Array(S.team + 1).fill("ok"));
    assert.equal(Game.active(S), S.team);
    const { played, points } = Game.add(g, S);
    assert.deepEqual(
      [played, points],
      order
        .at(-1)
        .slice(1)
        .concat(played + 1)
    );
    assert.deepEqual([S.log.length, S.left], [0, g.D.seconds], "the next turn starts empty with a full clock");
  }
  assert.deepEqual(order, [
    [0, 0],
    [0, 1],
    [0, 2],
    [1, 0],
    [1, 1],
    [1, 2],
  ]);
  assert.deepEqual(plain(S.scores), [2, 4, 6]);
  assert.equal(S.pos, 12, "the card on show when the time ran out stays for the next team");
});

test("the review corrects a card ok, skip, bad and back, and the total follows", () => {
  const g = gameOf({ penalty: true });
  const S = Game.fresh(g, SEED);
  turn(g, S, ["ok", "ok"]);
  const seen = [];
  for (let k = 0; k < 3; k++) {
    assert.equal(Game.cycle(S, 1), true);
    seen.push([S.log[1].r, Game.points(g, S)]);
  }
  assert.deepEqual(seen, [
    ["skip", 1],
    ["bad", 0],
    ["ok", 2],
  ]);
  assert.equal(Game.cycle(S, 2), false, "no such entry");
  turn(g, S, ["skip", "skip"]);
  Game.cycle(S, 0);
  Game.cycle(S, 1);
  assert.equal(S.log[1].r, "bad", "the skip limit does not hold in the review");
});

test("the end shows the winner, or a tie of the first two places, and board corrections count", () => {
  const g = gameOf({ teams: ["א", "ב", "ג"] });
  for (const [scores, head] of [
    [[5, 7, 7], "תיקו!"],
    [[7, 7, 9], "ניצחה: ג"],
    [[0, 0, 0], "תיקו!"],
  ]) {
    const S = { ...Game.fresh(g, SEED), scores, screen: "end" };
    assert.ok(Game.endHTML(g, S, true).includes(`<h1>${head}</h1>`), JSON.stringify(scores));
    assert.equal(Game.active(S), -1, "no team plays on the end screen");
  }
  const S = Game.fresh(g, SEED);
  assert.equal(Game.adjust(g, S, 1, -1), true);
  assert.equal(Game.adjust(g, S, 2, 1), true);
  for (const i of [-1, 3, NaN]) assert.equal(Game.adjust(g, S, i, 1), false, String(i));
  assert.deepEqual(plain(Game.standings(g, S)), [
    { name: "א", score: 0 },
    { name: "ב", score: -1 },
    { name: "ג", score: 1 },
  ]);
});

test("a new game orders the cards by its seed, and the store keeps one key per game", () => {
  const g = gameOf({});
  const a = Game.fresh(g, SEED);
  assert.deepEqual(plain(Game.fresh(g, SEED).deck), plain(a.deck));
  assert.notDeepEqual(plain(Game.fresh(g, SEED + 1).deck), plain(a.deck));
  assert.deepEqual(
    [...a.deck].sort((x, y) => x - y),
    [...Array(12).keys()]
  );
  assert.deepEqual(
    { ...plain(a), deck: [] },
    { screen: "intro", deck: [], pos: 0, team: 0, turn: 0, log: [], left: 60, scores: [0, 0] }
  );
  assert.equal(Game.storeKey(g), `velbor-mirvo:${Core.pack(g.D).packed.length}:12`);
  assert.notEqual(Game.storeKey(gameOf({ title: "אחר" })), Game.storeKey(g));
});

test("a stored state comes back as it was; another shape gives way, odd fields are read leniently", () => {
  const g = gameOf({ seconds: 30 });
  const S = Game.fresh(g, SEED);
  turn(g, S, ["ok", "skip"]);
  Game.add(g, S);
  Game.go(g, S);
  Game.mark(g, S, "bad");
  const kept = plain(S);
  assert.deepEqual(plain(Game.restore(g, kept)), kept);

  const other = [
    null,
    "text",
    { ...kept, scores: [0] },
    { ...kept, scores: "0,0" },
    { ...kept, deck: undefined },
    { ...kept, deck: kept.deck.slice(1) },
    { ...kept, deck: [kept.deck[1], ...kept.deck.slice(1)] },
    { ...kept, deck: kept.deck.map((c) => c + 1) },
  ];
  for (const s of other) assert.equal(Game.restore(g, s), null, JSON.stringify(s));

  const lenient = [
    [{ pos: 99 }, { pos: 12 }],
    [
      { pos: -3, team: 5 },
      { pos: 0, team: 1 },
    ],
    [
      { turn: -1, left: 99 },
      { turn: 0, left: 30 },
    ],
    [
      { left: "x", screen: "" },
      { left: 30, screen: "intro" },
    ],
    [{ log: [{ c: 0, r: "ok" }, { c: 99, r: "ok" }, { c: 1, r: "maybe" }, null] }, { log: [{ c: 0, r: "ok" }] }],
    [
      { log: "none", out: "yes" },
      { log: [], out: undefined },
    ],
    [
      { scores: [1.7, "2"], out: true },
      { scores: [1, 0], out: true },
    ],
  ];
  for (const [change, want] of lenient) {
    const back = plain(Game.restore(g, { ...kept, ...change }));
    assert.deepEqual(back, plain({ ...kept, ...want }), JSON.stringify(change));
  }
});

test("the ready and turn screens tell the skips as the rule has them, and texts are escaped", () => {
  for (const [skips, line, chip] of [
    [9, "דילוגים בלי הגבלה", "∞"],
    [2, "2 דילוגים", "2"],
    [0, "בלי דילוגים", "0"],
  ]) {
    const g = gameOf({ skips, title: '<b>"שם"</b>', teams: ["<i>", "ב"] });
    const S = Game.fresh(g, SEED);
    assert.ok(Game.readyHTML(g, S).includes("⏱ 60 שניות · " + line), line);
    assert.ok(Game.readyHTML(g, S).includes("תור 1 מתוך 3 · נשארו 12 כרטיסים"));
    Game.go(g, S);
    const html = Game.turnHTML(g, S, true, false);
    assert.ok(html.includes("דילוגים <b>" + chip + "</b>"), chip);
    assert.equal(html.includes(" disabled>"), skips === 0, "the skip button is off when no skip is left");
    assert.ok(Game.introHTML(g, S).includes("<h1>&lt;b&gt;&quot;שם&quot;&lt;/b&gt;</h1>"));
    assert.ok(Game.introHTML(g, S).includes("<span>&lt;i&gt;</span>"));
  }
});

test("the room's screens never show the card in play, before, during or after its turn", () => {
  const cards = Array.from({ length: 7 }, (_, i) => ({ w: `סוד${i + 1}ק`, x: `חסום${i + 1}א, חסום${i + 1}ב` }));
  const g = gameOf({ cards, teams: ["כחול", "לבן"], turns: 2, skips: 1 });
  const S = Game.fresh(g, SEED);
  const secretsOf = (c) => [g.P[c].w, ...g.P[c].x];
  const shows = (html, c) => secretsOf(c).filter((s) => html.includes(s));
  const check = (running, what) => {
    const html = Game.roomHTML(g, S, running);
    // The card on show (and every card after it) is secret; in the review the marked ones are not.
    const hidden = S.deck.slice(S.pos);
    const marked = S.screen === "review" ? S.log.map((e) => e.c) : [];
    for (const c of S.deck) {
      if (hidden.includes(c) || !marked.includes(c)) assert.deepEqual(shows(html, c), [], `${what}: card ${c}`);
    }
    for (const c of marked) assert.equal(shows(html, c)[0], g.P[c].w, `${what}: the review names card ${c}`);
    return html;
  };
  check(false, "intro");
  const turns = [["ok", "skip", "bad"], ["skip", "ok"], [], ["ok", "ok"]];
  for (const [k, marks] of turns.entries()) {
    S.screen = "ready";
    check(false, `ready ${k}`);
    Game.go(g, S);
    const html = check(true, `turn ${k}`);
    assert.ok(html.includes('<div id="htm" aria-live="off"><div class="timer"'), "the countdown");
    for (const r of marks) {
      Game.mark(g, S, r);
      check(true, `turn ${k} after ${r}`);
    }
    assert.ok(check(false, `turn ${k}, the clock stopped`).includes("⏸ השעון עצור"));
    Game.endTurn(S, false);
    check(false, `review ${k}`);
    Game.add(g, S);
  }
  assert.equal(S.pos, 7);
  assert.equal(S.turn, 2);

  // The counts beside the countdown: the team, the round, the cards guessed and the skips left.
  const h = gameOf({ teams: ["<i>א</i>", "ב"], skips: 2 });
  const T = Game.fresh(h, SEED);
  Game.go(h, T);
  Game.mark(h, T, "ok");
  Game.mark(h, T, "skip");
  assert.equal(
    Game.roomCountsHTML(h, T, true),
    '<p class="line">תור 1 מתוך 3 · נשארו 10 כרטיסים</p><h1 class="who">&lt;i&gt;א&lt;/i&gt;</h1>' +
      '<div class="chips2"><span class="chip">נכון <b>1</b></span><span class="chip">דילוגים <b>1</b></span></div>'
  );
});

test("the ready screen tells where to sit, and the help lists the room's key where there is one", () => {
  const g = gameOf({});
  const S = Game.fresh(g, SEED);
  const seat = (seats) => /<div class="rbox">.*?<p>(.*?)<\/p>/.exec(Game.readyHTML(g, S, seats))[1];
  assert.equal(
    seat(undefined),
    "בוחרים מסביר. שאר הקבוצה יושבת <u>עם הגב למסך</u>, והקבוצה השנייה שומרת שלא אומרים מילה אסורה."
  );
  assert.equal(seat("alone"), seat(undefined));
  assert.equal(
    seat("hall"),
    "בוחרים מסביר. המסביר יושב מול המחשב, ושאר הקבוצה <u>מול המסך הגדול</u>; הקבוצה השנייה שומרת שלא אומרים מילה אסורה."
  );
  assert.equal(seat("room"), "בוחרים מסביר. המסביר עובר אל המחשב, וכל השאר מסתכלים על המסך הזה.");
  assert.ok(Game.readyHTML(g, S, "hall").includes('data-act="go"'));
  assert.ok(!Game.readyHTML(g, S, "room").includes("<button"), "the room's screen has no button");

  const keys = (hall) => [...Game.helpHTML(g, hall).matchAll(/<kbd>(.*?)<\/kbd>/g)].map((m) => m[1]);
  assert.deepEqual(keys(false), ["רווח", "S", "X", "P", "F", "M"]);
  assert.deepEqual(keys(true), ["רווח", "S", "X", "P", "A", "F", "M"]);
  assert.ok(Game.helpHTML(g, true).includes("<kbd>A</kbd><span>מסך לקהל</span>"));
});
