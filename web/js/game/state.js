// The game and its state: one plain record and the steps that change it, with no page,
// clock, storage or sound, so that Node can drive a whole game.
//
// Every change of screen is a step: it takes the game and the record and gives the new
// record with the effects that the page runs for it ({S, fx}), or null when it does nothing.
// The record is never changed in place. The effects, in the order they are to run:
//   {clock: "start"} / {clock: "stop"}   the countdown starts over `left`, or stops
//   {sound: name}                        a sound of Play, here or on the screen for the room
//   {jingle: true}, {confetti: true}      the winner's jingle and confetti (each window its own)
//   {flash: "ok" | "bad"}                 the whole window flashes in the mark's colour
//   {bump: i}                            team i's score on the board is bumped
//   {top: true}                          the main area scrolls to its top
//   {focus: selector}                    the focus goes to that element of the new screen
// The record that is stored, sent to the screen for the room and read back is one shape,
// written by `record` and read by `read` from the same table of fields (FIELDS).
const GameState = (() => {
  "use strict";

  const RESULTS = ["ok", "skip", "bad"];
  const SCREENS = ["intro", "ready", "turn", "review", "end"];
  // Skips of 9 or more mean no limit.
  const UNLIMITED_SKIPS = 9;
  // The version of the stored record. A record without one was written before versions and
  // has the same fields.
  const VERSION = 1;

  // What the screens need of a game: the normalised document D, its playable cards P and
  // what follows from them.
  function game(D, P) {
    return {
      D,
      P,
      N: P.length,
      NT: D.teams.length,
      name: D.title || "קומברית",
      unlimited: D.skips >= UNLIMITED_SKIPS,
    };
  }

  // The browser store's key of a game: a changed game gets another key, and so a fresh state.
  const storeKey = (g) => "velbor-mirvo:" + Core.pack(g.D).packed.length + ":" + g.N;

  // A 32-bit FNV-1a digest of a text's UTF-16 units, as 8 hexadecimal digits.
  function digest(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, "0");
  }

  // The name of the channel between the windows of one game (and of their locks and the
  // room's window): the store key with a digest of the whole game, so that two games whose
  // store keys happen to agree still talk on channels of their own.
  const channelName = (g) => storeKey(g) + ":" + digest(JSON.stringify(g.D));

  // A new game: the intro, the cards in an order drawn from `seed`, no score.
  function fresh(g, seed) {
    const order = [];
    for (let i = 0; i < g.N; i++) order.push(i);
    return {
      screen: "intro",
      deck: Common.shuffle(order, Common.rng(seed)),
      pos: 0,
      team: 0,
      turn: 0,
      log: [],
      left: g.D.seconds,
      scores: new Array(g.NT).fill(0),
    };
  }

  const num = (v, d) => (typeof v === "number" && isFinite(v) ? Math.trunc(v) : d);
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

  // The fields of the record, each with its reader: a stored or sent value in, the value to
  // play with out. The deck is read (and checked) before the others, which may use it.
  // A field added to the state belongs here, and so is written and read alike.
  const FIELDS = {
    screen: (g, v) => (SCREENS.includes(v) ? v : "intro"),
    deck: (g, v) => v.map((c) => num(c, -1)),
    pos: (g, v) => clamp(num(v, 0), 0, g.N),
    team: (g, v) => clamp(num(v, 0), 0, g.NT - 1),
    turn: (g, v) => Math.max(num(v, 0), 0),
    log: (g, v) =>
      Array.isArray(v)
        ? v
            .filter((e) => e && num(e.c, -1) >= 0 && num(e.c, -1) < g.N && RESULTS.includes(e.r))
            .map((e) => ({ c: num(e.c, 0), r: e.r }))
        : [],
    left: (g, v) => clamp(num(v, g.D.seconds), 0, g.D.seconds),
    scores: (g, v) => v.map((s) => num(s, 0)),
    out: (g, v) => (v === true || v === false ? v : undefined),
  };

  // The record to store and to send: the state's fields under the version.
  function record(S) {
    const r = { v: VERSION };
    for (const k of Object.keys(FIELDS)) if (S[k] !== undefined) r[k] = S[k];
    return r;
  }

  // The state of a stored or sent record, or null when `s` is not one: it needs a version
  // this page knows (or none), one score per team and a deck that orders every card once.
  // Its other fields are read leniently, so that a hand-edited or older record cannot break
  // the page.
  function read(g, s) {
    if (!s || typeof s !== "object" || !Array.isArray(s.scores) || s.scores.length !== g.NT) return null;
    if (!Array.isArray(s.deck) || (s.v !== undefined && s.v !== VERSION)) return null;
    const deck = FIELDS.deck(g, s.deck);
    if (deck.length !== g.N || new Set(deck).size !== g.N || deck.some((c) => c < 0 || c >= g.N)) return null;
    const S = {};
    for (const [k, f] of Object.entries(FIELDS)) S[k] = f(g, s[k]);
    if (S.out === undefined) delete S.out;
    return S;
  }

  // What the screen for the room may know of a state: everything but the deck, so that it
  // cannot hold the card in play or the cards to come. The turn's log names only cards that
  // were already shown.
  function roomView(S) {
    const V = copy(S);
    delete V.deck;
    return V;
  }

  // The points of the turn so far: +1 for each correct card, -1 for each forbidden word when
  // the game takes a penalty for it, nothing for a skip.
  function points(g, S) {
    let p = 0;
    for (const e of S.log) {
      if (e.r === "ok") p += 1;
      else if (e.r === "bad" && g.D.penalty) p -= 1;
    }
    return p;
  }

  const correct = (S) => S.log.filter((e) => e.r === "ok").length;
  const skipsUsed = (S) => S.log.filter((e) => e.r === "skip").length;
  const skipsLeft = (g, S) => Math.max(0, g.D.skips - skipsUsed(S));
  const canSkip = (g, S) => g.unlimited || skipsLeft(g, S) > 0;
  const underWay = (S) => S.turn > 0 || S.team > 0 || S.log.length > 0;
  const cardsOut = (g, S) => S.pos >= g.N;
  // The game ends after the last round, or earlier when no card is left.
  const over = (g, S) => S.turn >= g.D.turns || cardsOut(g, S);
  // The team that the board marks as playing: none on the intro and end screens.
  const active = (S) => (S.screen === "intro" || S.screen === "end" ? -1 : S.team);
  const standings = (g, S) => g.D.teams.map((t, i) => ({ name: t, score: S.scores[i] }));

  // A copy of the record that a step may change.
  const copy = (S) => ({
    ...S,
    deck: S.deck && S.deck.slice(),
    log: S.log.map((e) => ({ ...e })),
    scores: S.scores.slice(),
  });
  const step = (S, fx) => ({ S, fx });

  // ---- The steps ----

  // The intro (also the frame's home button): the clock stops; nothing else changes. A turn
  // broken off this way starts again from the ready screen with a full clock.
  function intro(g, S0) {
    const S = copy(S0);
    S.screen = "intro";
    return step(S, [{ clock: "stop" }, { top: true }]);
  }

  // The end: the winner screen with its confetti and jingle.
  function end(g, S0) {
    const S = copy(S0);
    S.screen = "end";
    return step(S, [{ clock: "stop" }, { top: true }, { confetti: true }, { jingle: true }]);
  }

  // The ready screen of the team on turn, or the end when no card is left.
  function ready(g, S0) {
    if (cardsOut(g, S0)) return end(g, S0);
    const S = copy(S0);
    S.screen = "ready";
    return step(S, [{ clock: "stop" }, { top: true }]);
  }

  // The review of the turn; `out` tells that the cards ran out (else the time did).
  function review(g, S0, out) {
    const S = copy(S0);
    S.screen = "review";
    S.out = !!out;
    return step(S, [{ clock: "stop" }, { top: true }]);
  }

  // Go: a turn starts with a full clock and no cards marked yet; the clock starts.
  function go(g, S0) {
    const S = copy(S0);
    S.left = g.D.seconds;
    S.log = [];
    S.screen = "turn";
    if (cardsOut(g, S)) return review(g, S, true);
    return step(S, [{ clock: "start" }]);
  }

  // Marks the card on show "ok", "skip" or "bad" and moves on to the next card; the last
  // card ends the turn. Null when it does not count: not on the turn screen, no card left,
  // or no skip left.
  function mark(g, S0, r) {
    if (S0.screen !== "turn" || cardsOut(g, S0) || !RESULTS.includes(r)) return null;
    if (r === "skip" && !canSkip(g, S0)) return null;
    const S = copy(S0);
    S.log.push({ c: S.deck[S.pos], r });
    S.pos += 1;
    const fx = [{ sound: r === "ok" ? "sDing" : r === "bad" ? "sWrong" : "sPop" }];
    if (r !== "skip") fx.push({ flash: r });
    if (!cardsOut(g, S)) return step(S, fx);
    const next = review(g, S, true);
    return step(next.S, fx.concat(next.fx));
  }

  // A second of the countdown: `left` seconds are left; at 5 to 1 a tick sounds, at 0 the
  // buzz and the review.
  function tick(g, S0, left) {
    if (S0.screen !== "turn") return null;
    const S = copy(S0);
    S.left = clamp(num(left, 0), 0, g.D.seconds);
    if (S.left > 0) return step(S, S.left <= 5 ? [{ sound: "sTick" }] : []);
    const next = review(g, S, false);
    return step(next.S, [{ sound: "sBuzz" }].concat(next.fx));
  }

  // The clock button: stops a running clock (`running`), or starts a stopped one from `left`.
  function clock(g, S0, running) {
    if (S0.screen !== "turn") return null;
    return step(copy(S0), [{ clock: running ? "stop" : "start" }]);
  }

  // The review's correction: entry `i` of the turn takes the next result (ok, skip, bad, ok).
  // The skip limit does not apply here. Null when there is no such entry.
  function cycle(g, S0, i) {
    if (S0.screen !== "review" || !S0.log[i]) return null;
    const S = copy(S0);
    const e = S.log[i];
    e.r = RESULTS[(RESULTS.indexOf(e.r) + 1) % RESULTS.length];
    return step(S, [{ focus: '[data-rv="' + i + '"]' }]);
  }

  // The turn's points go to the playing team (a negative total lowers its score) and the next
  // team plays (after the last comes the first, in the next round); then the ready screen, or
  // the end after the last round or when no card is left.
  function add(g, S0) {
    if (S0.screen !== "review") return null;
    const S = copy(S0);
    const p = points(g, S);
    const played = S.team;
    S.scores[played] += p;
    S.log = [];
    S.left = g.D.seconds;
    S.team += 1;
    if (S.team >= g.NT) {
      S.team = 0;
      S.turn += 1;
    }
    const next = over(g, S) ? end(g, S) : ready(g, S);
    return step(next.S, (p > 0 ? [{ sound: "sWin" }] : []).concat(next.fx, [{ bump: played }]));
  }

  // A correction on the board: `by` points for team `i`, at any time. Null when there is no
  // such team.
  function adjust(g, S0, i, by) {
    if (!(i >= 0 && i < g.NT) || !(by === 1 || by === -1)) return null;
    const S = copy(S0);
    S.scores[i] += by;
    // The board is drawn anew: the focus goes back to the button that was pressed.
    return step(S, [{ bump: i }, { focus: '#teams [data-adj="' + i + ":" + by + '"]' }]);
  }

  // What the screen for the room does when it follows the game from the record `prev` (null
  // before the first) to S: the confetti and the jingle when the end comes, and a bump for
  // each score that changed.
  function follow(prev, S) {
    const fx = [];
    if (S.screen === "end" && (!prev || prev.screen !== "end")) fx.push({ confetti: true }, { jingle: true });
    if (prev) {
      S.scores.forEach((v, i) => {
        if (prev.scores[i] !== undefined && prev.scores[i] !== v) fx.push({ bump: i });
      });
    }
    return fx;
  }

  // A new game (once the user has said yes): a fresh state from `seed` and the intro.
  const newGame = (g, S0, seed) => intro(g, fresh(g, seed));

  // The page (re)starts on the stored state: the screen that it names, a turn with its
  // clock stopped at the stored seconds.
  function resume(g, S0) {
    switch (S0.screen) {
      case "turn":
        return cardsOut(g, S0) ? review(g, S0, true) : step(copy(S0), [{ clock: "stop" }]);
      case "review":
        return review(g, S0, S0.out);
      case "ready":
        return ready(g, S0);
      case "end":
        return end(g, S0);
      default:
        return intro(g, S0);
    }
  }

  return {
    RESULTS,
    VERSION,
    FIELDS,
    game,
    storeKey,
    channelName,
    fresh,
    record,
    read,
    roomView,
    points,
    correct,
    skipsLeft,
    canSkip,
    underWay,
    cardsOut,
    over,
    active,
    standings,
    intro,
    ready,
    go,
    mark,
    tick,
    clock,
    review,
    cycle,
    add,
    end,
    adjust,
    newGame,
    resume,
    follow,
  };
})();
