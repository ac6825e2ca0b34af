"use strict";
// The game screen's state machine and screens without a page: turns and rounds, marks and
// the skip limit, the penalty rule, the review's corrections, the end and its winner, the
// board's corrections, the effects of each step, the record stored and read back (and a
// reload on every screen that the game stores), the room's view, and the packed game.
const test = require("node:test");
const assert = require("node:assert/strict");
const { load, plain } = require("./lib");

const { Core, GameState: St, GameScreens: Sc } = load(["common", "play", "core", "game/state", "game/screens"]);

const cardsOf = (n) => Array.from({ length: n }, (_, i) => ({ w: `מילה ${i + 1}`, x: `אסור ${i + 1}` }));
// A game as the page gets it: the normalised document and its playable cards.
function gameOf(doc) {
  const D = Core.normalize({ teams: ["כחול", "לבן"], cards: cardsOf(12), ...doc });
  return St.game(D, Core.playable(D));
}
const SEED = 7;

// Plays one turn from the ready screen: Go, then the marks, then the time runs out. Gives
// the review's record and which marks counted.
function turn(g, S0, marks) {
  let S = St.go(g, S0).S;
  const taken = [];
  for (const r of marks) {
    const next = St.mark(g, S, r);
    taken.push(!!next);
    if (next) S = next.S;
  }
  if (S.screen === "turn") S = St.tick(g, S, 0).S;
  return { S, taken };
}
const fxOf = (next) => plain(next.fx);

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
    const name = JSON.stringify([doc, marks]);
    const { S, taken: counted } = turn(g, St.fresh(g, SEED), marks);
    assert.deepEqual(counted, taken, name);
    assert.equal(St.points(g, S), points, name);
    assert.equal(St.skipsLeft(g, S), left, name);
    assert.equal(St.canSkip(g, S), can, name);
    assert.equal(S.pos, taken.filter(Boolean).length, name + ": a skipped card does not come back");
    assert.deepEqual(
      S.log.map((e) => e.c),
      S.deck.slice(0, S.pos),
      name + ": the log holds the cards in the deck's order"
    );
  }
});

test("a turn's total goes to the team that played, and a negative one lowers its score", () => {
  const cases = [
    // penalty, marks, the score before, the score after
    [true, ["bad"], 0, -1],
    [true, ["bad", "bad", "skip"], 3, 1],
    [true, ["ok", "bad", "bad"], 2, 1],
    [false, ["bad", "bad"], 2, 2],
    [true, [], 4, 4],
    [true, ["ok", "ok", "bad"], -2, -1],
  ];
  for (const [penalty, marks, before, after] of cases) {
    const g = gameOf({ penalty, teams: ["א", "ב", "ג"] });
    const S0 = { ...St.fresh(g, SEED), team: 1, scores: [5, before, 7] };
    const { S } = turn(g, S0, marks);
    const next = St.add(g, S);
    const name = JSON.stringify([penalty, marks, before]);
    assert.deepEqual(plain(next.S.scores), [5, after, 7], name);
    assert.equal(next.S.team, 2, name);
    assert.equal(
      fxOf(next).some((e) => e.sound === "sWin"),
      after > before,
      name + ": the jingle only for a gain"
    );
    assert.deepEqual(fxOf(next).at(-1), { bump: 1 }, name);
  }
});

test("marks count only on the turn screen while cards are left, and the last card ends the turn", () => {
  const g = gameOf({ cards: cardsOf(2) });
  const S = St.fresh(g, SEED);
  for (const screen of ["intro", "ready", "review", "end"]) {
    assert.equal(St.mark(g, { ...S, screen }, "ok"), null, screen);
  }
  const T = St.go(g, S);
  assert.deepEqual(fxOf(T), [{ clock: "start" }]);
  const a = St.mark(g, T.S, "ok");
  assert.deepEqual(fxOf(a), [{ sound: "sDing" }, { flash: "ok" }]);
  const b = St.mark(g, a.S, "bad");
  assert.deepEqual(fxOf(b), [{ sound: "sWrong" }, { flash: "bad" }, { clock: "stop" }, { top: true }]);
  assert.deepEqual([b.S.screen, b.S.out], ["review", true]);
  assert.equal(St.mark(g, b.S, "ok"), null);
  assert.equal(T.S.pos, 0, "a step leaves the record it took as it was");
  assert.ok(St.over(g, b.S), "the last card ends the game in its first round");
  assert.equal(St.add(g, b.S).S.screen, "end");
});

test("the clock ticks the seconds down with a tick for the last five, then the buzz and the review", () => {
  const g = gameOf({ seconds: 30 });
  let S = St.go(g, St.fresh(g, SEED)).S;
  const heard = [];
  for (let left = 29; left >= 0; left--) {
    const next = St.tick(g, S, left);
    heard.push(...next.fx.filter((e) => e.sound).map((e) => e.sound));
    S = next.S;
  }
  assert.deepEqual(heard, ["sTick", "sTick", "sTick", "sTick", "sTick", "sBuzz"]);
  assert.deepEqual([S.screen, S.out, S.left], ["review", false, 0]);
  assert.equal(St.tick(g, S, 5), null, "no tick outside a turn");
  assert.deepEqual(fxOf(St.clock(g, { ...S, screen: "turn" }, true)), [{ clock: "stop" }]);
  assert.deepEqual(fxOf(St.clock(g, { ...S, screen: "turn" }, false)), [{ clock: "start" }]);
});

test("turns go round the teams, round after round, and the points go to the team that played", () => {
  const g = gameOf({ teams: ["א", "ב", "ג"], turns: 2, cards: cardsOf(30) });
  let S = St.ready(g, St.fresh(g, SEED)).S;
  const order = [];
  while (S.screen !== "end") {
    assert.equal(S.screen, "ready");
    order.push([S.turn, S.team]);
    const played = turn(g, S, Array(S.team + 1).fill("ok")).S;
    assert.equal(St.active(played), S.team);
    S = St.add(g, played).S;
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
  let { S } = turn(g, St.fresh(g, SEED), ["ok", "ok"]);
  const seen = [];
  for (let k = 0; k < 3; k++) {
    const next = St.cycle(g, S, 1);
    assert.deepEqual(fxOf(next), [{ focus: '[data-rv="1"]' }]);
    S = next.S;
    seen.push([S.log[1].r, St.points(g, S)]);
  }
  assert.deepEqual(seen, [
    ["skip", 1],
    ["bad", 0],
    ["ok", 2],
  ]);
  assert.equal(St.cycle(g, S, 2), null, "no such entry");
  S = turn(g, St.add(g, S).S, ["skip", "skip"]).S;
  S = St.cycle(g, St.cycle(g, S, 0).S, 1).S;
  assert.equal(S.log[1].r, "bad", "the skip limit does not hold in the review");
});

test("the end shows the winner, or a tie of the first two places, and board corrections count", () => {
  const g = gameOf({ teams: ["א", "ב", "ג"] });
  for (const [scores, head] of [
    [[5, 7, 7], "תיקו!"],
    [[7, 7, 9], "ניצחה: ג"],
    [[0, 0, 0], "תיקו!"],
  ]) {
    const S = { ...St.fresh(g, SEED), scores, screen: "end" };
    assert.ok(Sc.render(g, S).html.includes(`<h1>${head}</h1>`), JSON.stringify(scores));
    assert.equal(St.active(S), -1, "no team plays on the end screen");
  }
  let S = St.fresh(g, SEED);
  const down = St.adjust(g, S, 1, -1);
  assert.deepEqual(fxOf(down), [{ bump: 1 }, { focus: '#teams [data-adj="1:-1"]' }]);
  S = St.adjust(g, down.S, 2, 1).S;
  for (const i of [-1, 3, NaN]) assert.equal(St.adjust(g, S, i, 1), null, String(i));
  assert.deepEqual(plain(St.standings(g, S)), [
    { name: "א", score: 0 },
    { name: "ב", score: -1 },
    { name: "ג", score: 1 },
  ]);
});

test("the end comes with its confetti and jingle as effects, and its screen starts nothing", () => {
  const g = gameOf({ turns: 1, cards: cardsOf(3) });
  let S = St.ready(g, St.fresh(g, SEED)).S;
  S = turn(g, S, ["ok"]).S;
  S = turn(g, St.add(g, S).S, []).S;
  const end = St.add(g, S);
  assert.equal(end.S.screen, "end");
  assert.deepEqual(fxOf(end).slice(0, 4), [{ clock: "stop" }, { top: true }, { confetti: true }, { jingle: true }]);
  let confetti = 0;
  let jingles = 0;
  const { Play } = load(["common", "play"]);
  const playing = { ...Play, confetti: () => confetti++, sWin: () => jingles++ };
  const quiet = load(["common", "core", "game/state", "game/screens"], { Play: playing });
  const view = quiet.GameScreens.render(g, end.S, {});
  assert.ok(view.html.includes('<div class="win pop">'), "a new end screen pops in");
  assert.ok(quiet.GameScreens.render(g, end.S, { drawn: { screen: "end" } }).html.includes('<div class="win">'));
  assert.deepEqual([confetti, jingles], [0, 0]);
  // The room follows the game into the end with confetti of its own, and bumps what changed.
  assert.deepEqual(plain(St.follow(S, end.S)), [{ confetti: true }, { jingle: true }]);
  assert.deepEqual(plain(St.follow(end.S, { ...end.S, scores: [1, 1] })), [{ bump: 1 }]);
  assert.deepEqual(plain(St.follow({ screen: "gone", scores: [] }, { ...S, scores: [4, 4] })), []);
});

test("a new game orders the cards by its seed; the store keeps one key per game, the channel one name", () => {
  const g = gameOf({});
  const a = St.fresh(g, SEED);
  assert.deepEqual(plain(St.fresh(g, SEED).deck), plain(a.deck));
  assert.notDeepEqual(plain(St.fresh(g, SEED + 1).deck), plain(a.deck));
  assert.deepEqual(
    [...a.deck].sort((x, y) => x - y),
    [...Array(12).keys()]
  );
  assert.deepEqual(
    { ...plain(a), deck: [] },
    { screen: "intro", deck: [], pos: 0, team: 0, turn: 0, log: [], left: 60, scores: [0, 0] }
  );
  assert.equal(St.storeKey(g), `velbor-mirvo:${Core.pack(g.D).packed.length}:12`);
  assert.notEqual(St.storeKey(gameOf({ title: "אחר" })), St.storeKey(g));
  // Two games of the same packed length and card count share a store key, not a channel.
  const h = gameOf({ title: "אבג" });
  const k = gameOf({ title: "גבא" });
  assert.equal(St.storeKey(h), St.storeKey(k));
  assert.notEqual(St.channelName(h), St.channelName(k));
  assert.equal(St.channelName(h), St.channelName(gameOf({ title: "אבג" })), "the same game, the same channel");
  assert.ok(St.channelName(h).startsWith(St.storeKey(h) + ":"));
});

test("the record is one versioned shape: every field of the state is written and read back", () => {
  const g = gameOf({ seconds: 30 });
  let { S } = turn(g, St.fresh(g, SEED), ["ok", "skip"]);
  S = St.go(g, St.add(g, S).S).S;
  S = St.mark(g, S, "bad").S;
  S = St.review(g, S, false).S;
  const kept = St.record(S);
  assert.equal(kept.v, St.VERSION);
  assert.deepEqual(Object.keys(plain(kept)).sort(), ["v", ...Object.keys(St.FIELDS)].sort(), "no field is left out");
  assert.deepEqual(plain(St.read(g, JSON.parse(JSON.stringify(kept)))), plain(S));
  // A record from before versions reads the same; one of a later version gives way.
  const { v, ...older } = plain(kept);
  assert.equal(v, 1);
  assert.deepEqual(plain(St.read(g, older)), plain(S));
  assert.equal(St.read(g, { ...plain(kept), v: 2 }), null);
  // Every field that a step sets has its reader: a whole game's records hold no other.
  const h = gameOf({ teams: ["א", "ב"], turns: 1, cards: cardsOf(4) });
  const seen = new Set();
  let T = St.fresh(h, SEED);
  for (const next of [
    (R) => St.ready(h, R),
    (R) => St.go(h, R),
    (R) => St.mark(h, R, "ok"),
    (R) => St.tick(h, R, 0),
    (R) => St.cycle(h, R, 0),
    (R) => St.add(h, R),
    (R) => St.adjust(h, R, 0, 1),
    (R) => St.go(h, R),
    (R) => St.mark(h, R, "skip"),
    (R) => St.tick(h, R, 0),
    (R) => St.add(h, R),
    (R) => St.newGame(h, R, SEED),
  ]) {
    T = next(T).S;
    Object.keys(T).forEach((k) => seen.add(k));
    assert.deepEqual(plain(St.read(h, plain(St.record(T)))), plain(T), T.screen);
  }
  assert.deepEqual(
    [...seen].filter((k) => !Object.hasOwn(St.FIELDS, k)),
    []
  );
});

test("a stored record of another shape gives way; odd fields are read leniently", () => {
  const g = gameOf({ seconds: 30 });
  let { S } = turn(g, St.fresh(g, SEED), ["ok", "skip"]);
  S = St.mark(g, St.go(g, St.add(g, S).S).S, "bad").S;
  const kept = plain(St.record(S));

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
  for (const s of other) assert.equal(St.read(g, s), null, JSON.stringify(s));

  const { v, ...state } = kept;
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
    [{ screen: "elsewhere" }, { screen: "intro" }],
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
    const back = plain(St.read(g, { ...kept, ...change }));
    assert.deepEqual(back, plain({ ...state, ...want }), JSON.stringify(change));
  }
});

test("a reload on every screen the game stores comes back to that screen, scores and team next", () => {
  const g = gameOf({ teams: ["א", "ב", "ג"], turns: 2, penalty: true, cards: cardsOf(20) });
  // Round one: the first team gets 2, the second -1; the third is at its ready screen.
  let S = St.ready(g, St.fresh(g, SEED)).S;
  S = St.add(g, turn(g, S, ["ok", "ok"]).S).S;
  S = St.add(g, turn(g, S, ["bad", "skip"]).S).S;
  const ready = S;
  const during = St.mark(g, St.go(g, S).S, "ok").S;
  const review = turn(g, S, ["ok", "ok", "bad"]).S;
  const corrected = St.cycle(g, review, 2).S;
  let end = St.add(g, corrected).S;
  for (let k = 0; k < 3; k++) end = St.add(g, turn(g, end, ["ok"]).S).S;
  const cases = [
    // name, the record, the screen it comes back to, the clock's effect, the scores after the
    // next Add (from the screen it comes back to), and the team next
    ["ready", ready, "ready", "stop", [2, -1, 1], 0],
    ["during a turn", during, "turn", "stop", [2, -1, 1], 0],
    ["review", review, "review", "stop", [2, -1, 1], 0],
    ["review, corrected", corrected, "review", "stop", [2, -1, 3], 0],
    ["end", end, "end", "stop", [3, 0, 4], 0],
  ];
  for (const [name, S0, screen, clock, scores, next] of cases) {
    const back = St.resume(g, St.read(g, JSON.parse(JSON.stringify(St.record(S0)))));
    assert.equal(back.S.screen, screen, name);
    assert.deepEqual(plain(back.S.scores), plain(S0.scores), name + ": the scores");
    assert.equal(back.S.team, S0.team, name + ": the team on turn");
    assert.deepEqual(plain(back.S.log), plain(S0.log), name + ": the turn's marks");
    assert.equal(back.fx[0].clock, clock, name);
    assert.ok(!back.fx.some((e) => e.clock === "start"), name + ": the clock stays stopped");
    if (screen === "end") {
      assert.equal(St.add(g, back.S), null, "play does not go on past the end");
      assert.equal(St.go(g, back.S).S.screen, "turn");
      continue;
    }
    // Play on to the next Add: the turn in hand ends, its points go to the team on turn.
    let T = back.S;
    if (T.screen === "ready") T = turn(g, T, ["ok"]).S;
    if (T.screen === "turn") T = St.tick(g, T, 0).S;
    const added = St.add(g, T).S;
    assert.deepEqual(plain(added.scores), scores, name + ": the scores after Add");
    assert.equal(added.team, next, name + ": the team next");
  }
});

test("the ready and turn screens tell the skips as the rule has them, and texts are escaped", () => {
  for (const [skips, line, chip] of [
    [9, "דילוגים בלי הגבלה", "∞"],
    [2, "2 דילוגים", "2"],
    [0, "בלי דילוגים", "0"],
  ]) {
    const g = gameOf({ skips, title: '<b>"שם"</b>', teams: ["<i>", "ב"] });
    const S = St.fresh(g, SEED);
    assert.ok(Sc.readyHTML(g, S).includes("⏱ 60 שניות · " + line), line);
    assert.ok(Sc.readyHTML(g, S).includes("תור 1 מתוך 3 · נשארו 12 כרטיסים"));
    const html = Sc.turnHTML(g, St.go(g, S).S, true, false);
    assert.ok(html.includes("דילוגים <b>" + chip + "</b>"), chip);
    assert.equal(html.includes(" disabled>"), skips === 0, "the skip button is off when no skip is left");
    assert.ok(Sc.introHTML(g, S).includes("<h1>&lt;b&gt;&quot;שם&quot;&lt;/b&gt;</h1>"));
    assert.ok(Sc.introHTML(g, S).includes("<span>&lt;i&gt;</span>"));
  }
});

test("one render draws both windows: the game's with the card, the room's from a view with no deck", () => {
  const cards = Array.from({ length: 7 }, (_, i) => ({ w: `סוד${i + 1}ק`, x: `חסום${i + 1}א, חסום${i + 1}ב` }));
  const g = gameOf({ cards, teams: ["כחול", "לבן"], turns: 2, skips: 1 });
  let S = St.fresh(g, SEED);
  const secretsOf = (c) => [g.P[c].w, ...g.P[c].x];
  const shows = (html, c) => secretsOf(c).filter((s) => html.includes(s));
  const check = (running, what) => {
    const V = St.roomView(S);
    assert.equal(V.deck, undefined, what + ": the room's view has no deck");
    const r = Sc.render(g, V, { room: true, running });
    assert.equal(r.adjust, false);
    assert.equal(r.active, St.active(S));
    // The card on show (and every card after it) is secret; in the review the marked ones are not.
    const hidden = S.deck.slice(S.pos);
    const marked = S.screen === "review" ? S.log.map((e) => e.c) : [];
    for (const c of S.deck) {
      if (hidden.includes(c) || !marked.includes(c)) assert.deepEqual(shows(r.html, c), [], `${what}: card ${c}`);
    }
    for (const c of marked) assert.equal(shows(r.html, c)[0], g.P[c].w, `${what}: the review names card ${c}`);
    return r;
  };
  check(false, "intro");
  const turns = [["ok", "skip", "bad"], ["skip", "ok"], [], ["ok", "ok"]];
  for (const [k, marks] of turns.entries()) {
    S = St.ready(g, S).S;
    check(false, `ready ${k}`);
    S = St.go(g, S).S;
    const game = Sc.render(g, S, { running: true });
    assert.ok(game.html.includes(g.P[S.deck[S.pos]].w), "the game's window shows the card");
    assert.equal(game.card, S.deck[S.pos]);
    assert.ok(game.html.includes('<div class="card pop">'), "a new card pops in");
    assert.ok(Sc.render(g, S, { drawn: { screen: "turn", card: game.card } }).html.includes('<div class="card">'));
    const r = check(true, `turn ${k}`);
    assert.ok(r.html.includes('<div id="htm" aria-live="off"><div class="timer"'), "the countdown");
    assert.deepEqual(plain(r.parts.map((p) => p.id)), ["htm", "hinfo"]);
    assert.ok(
      r.parts.every((p) => r.html.includes(p.html)),
      "each part is a piece of the screen"
    );
    for (const m of marks) {
      S = St.mark(g, S, m).S;
      check(true, `turn ${k} after ${m}`);
    }
    if (S.screen === "turn") {
      assert.ok(check(false, `turn ${k}, the clock stopped`).html.includes("⏸ השעון עצור"));
      S = St.tick(g, S, 0).S;
    }
    check(false, `review ${k}`);
    S = St.add(g, S).S;
  }
  assert.equal(S.pos, 7);
  assert.equal(S.turn, 2);
  assert.ok(check(false, "end").html.includes("ניצחה"));

  // The counts beside the countdown: the team, the round, the cards guessed and the skips left.
  const h = gameOf({ teams: ["<i>א</i>", "ב"], skips: 2 });
  const T = St.mark(h, St.mark(h, St.go(h, St.fresh(h, SEED)).S, "ok").S, "skip").S;
  assert.equal(
    Sc.roomCountsHTML(h, St.roomView(T), true),
    '<p class="line">תור 1 מתוך 3 · נשארו 10 כרטיסים</p><h1 class="who">&lt;i&gt;א&lt;/i&gt;</h1>' +
      '<div class="chips2"><span class="chip">נכון <b>1</b></span><span class="chip">דילוגים <b>1</b></span></div>'
  );
});

test("the ready screen tells where to sit, and the help lists the room's key where there is one", () => {
  const g = gameOf({});
  const S = St.fresh(g, SEED);
  const seat = (seats) => /<div class="rbox">.*?<p>(.*?)<\/p>/.exec(Sc.readyHTML(g, S, seats))[1];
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
  assert.ok(Sc.readyHTML(g, S, "hall").includes('data-act="go"'));
  assert.ok(!Sc.readyHTML(g, S, "room").includes("<button"), "the room's screen has no button");

  const keys = (hall) => [...Sc.helpHTML(g, hall).matchAll(/<kbd>(.*?)<\/kbd>/g)].map((m) => m[1]);
  assert.deepEqual(keys(false), ["רווח", "S", "X", "P", "F", "M"]);
  assert.deepEqual(keys(true), ["רווח", "S", "X", "P", "A", "F", "M"]);
  assert.ok(Sc.helpHTML(g, true).includes("<kbd>A</kbd><span>מסך לקהל</span>"));
});

test("a game with text outside the BMP in every field goes through the packed data and onto its screens", () => {
  const doc = Core.normalize({
    title: "𝔄 מסיבה 🎉",
    audience: "כיתה 𝟑 😀",
    theme: "kids",
    teams: ["🦁 אריות", "𓃰 פילים", "🐯"],
    cards: [
      { w: "𝓌 מילה", x: "😀 אחת, 𝄞 שתיים, 🀄" },
      { w: "🎈", x: "𠀀, 𐐷" },
    ],
  });
  const packed = Core.pack(doc);
  assert.ok(/^[A-Za-z0-9+/]*=*$/.test(packed.packed));
  const back = Core.unpack(plain(packed));
  assert.deepEqual(plain(back), plain(doc), "the document comes back whole");
  const g = St.game(back, Core.playable(back));
  const S = St.fresh(g, SEED);
  const intro = Sc.render(g, S).html;
  for (const text of [doc.title, doc.audience, ...doc.teams]) assert.ok(intro.includes(text), text);
  assert.deepEqual(
    plain(St.standings(g, S)).map((t) => t.name),
    plain(doc.teams)
  );
  const T = St.go(g, S).S;
  const shown = Sc.render(g, T).html;
  const card = g.P[T.deck[T.pos]];
  assert.ok(shown.includes(card.w) && card.x.every((x) => shown.includes("<li>" + x + "</li>")), card.w);
  assert.deepEqual(plain(g.P.map((c) => [c.w, ...c.x])), [
    ["𝓌 מילה", "😀 אחת", "𝄞 שתיים", "🀄"],
    ["🎈", "𠀀", "𐐷"],
  ]);
});
