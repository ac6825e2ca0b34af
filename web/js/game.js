// The game screen: teams take turns at the cards against the clock, and the score board
// keeps the score up to the winner. Three layers, each using only those above it:
//   the game and its state: one plain record and the steps that change it, with no page,
//     clock, storage or sound, so that Node can drive a whole game;
//   the screens: the markup of each screen, drawn from the game and its state alone;
//   the page: the play frame, the clock, the sounds, the browser store, clicks and keys.
// The game page takes this module in and calls `Game.start` with its data.
const Game = (() => {
  "use strict";

  const esc = (s) => Core.esc(s);

  // ---- The game and its state ----

  const RESULTS = ["ok", "skip", "bad"];
  // Skips of 9 or more mean no limit.
  const UNLIMITED_SKIPS = 9;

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

  // The state kept in the store, or null when `s` is not one: it needs one score per team and
  // a deck that orders every card once. Its other fields are read leniently, so a
  // hand-edited or older record cannot break the page.
  function restore(g, s) {
    const { N, NT } = g;
    if (!s || typeof s !== "object" || !Array.isArray(s.scores) || s.scores.length !== NT || !Array.isArray(s.deck)) {
      return null;
    }
    const num = (v, d) => (typeof v === "number" && isFinite(v) ? Math.trunc(v) : d);
    const deck = s.deck.map((c) => num(c, -1));
    const seen = new Set(deck);
    if (deck.length !== N || seen.size !== N || deck.some((c) => c < 0 || c >= N)) return null;
    const log = Array.isArray(s.log)
      ? s.log.filter((e) => e && num(e.c, -1) >= 0 && num(e.c, -1) < N && RESULTS.includes(e.r))
      : [];
    return {
      screen: String(s.screen || "intro"),
      deck,
      pos: Math.min(Math.max(num(s.pos, 0), 0), N),
      team: Math.min(Math.max(num(s.team, 0), 0), NT - 1),
      turn: Math.max(num(s.turn, 0), 0),
      log: log.map((e) => ({ c: num(e.c, 0), r: e.r })),
      left: Math.min(Math.max(num(s.left, g.D.seconds), 0), g.D.seconds),
      scores: s.scores.map((v) => num(v, 0)),
      out: s.out === true ? true : s.out === false ? false : undefined,
    };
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

  // A correction on the board: `step` points for team `i`. False when there is no such team.
  function adjust(g, S, i, step) {
    if (!(i >= 0 && i < g.NT)) return false;
    S.scores[i] += step;
    return true;
  }

  // A turn starts: the turn screen, a full clock and no cards marked yet.
  function go(g, S) {
    S.left = g.D.seconds;
    S.log = [];
    S.screen = "turn";
  }

  // The turn ends, by the clock or because the cards ran out (`out`): the review screen.
  function endTurn(S, out) {
    S.screen = "review";
    S.out = !!out;
  }

  // Marks the card on show "ok", "skip" or "bad" and moves on to the next card. False when
  // it does not count: not on the turn screen, no card left, or no skip left.
  function mark(g, S, r) {
    if (S.screen !== "turn" || cardsOut(g, S)) return false;
    if (r === "skip" && !canSkip(g, S)) return false;
    S.log.push({ c: S.deck[S.pos], r });
    S.pos += 1;
    return true;
  }

  // The review's correction: entry `i` of the turn takes the next result (ok, skip, bad, ok).
  // The skip limit does not apply here. False when there is no such entry.
  function cycle(S, i) {
    const e = S.log[i];
    if (!e) return false;
    e.r = RESULTS[(RESULTS.indexOf(e.r) + 1) % RESULTS.length];
    return true;
  }

  // The turn's points go to the playing team and the next team plays (after the last comes
  // the first, in the next round). Gives the team that played and its points.
  function add(g, S) {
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
    return { played, points: p };
  }

  // ---- The screens ----

  const LABELS = { ok: "נכון ✔", skip: "דילוג", bad: "אסור! ✕" };
  const KEYS = [
    ["רווח", "נכון"],
    ["S", "דילוג"],
    ["X", "אסור!"],
    ["P", "עצירת השעון"],
    ["F", "מסך מלא"],
    ["M", "צלילים"],
  ];

  // The rules as list items, for the intro and for the help dialog.
  const rules = (g) =>
    Core.rules(g.D)
      .map((r) => "<li>" + esc(r) + "</li>")
      .join("");

  const helpHTML = (g) =>
    '<ol class="rules">' +
    rules(g) +
    "</ol>" +
    '<div class="keys">' +
    KEYS.map(([k, m]) => "<kbd>" + k + "</kbd><span>" + m + "</span>").join("") +
    "</div>";

  function introHTML(g, S) {
    const { D } = g;
    const label = underWay(S) ? "▶ להמשיך" : "▶ מתחילים";
    return (
      '<div class="intro pop">' +
      '<div style="font-size:70px;line-height:1" aria-hidden="true">🤐</div>' +
      "<h1>" +
      esc(g.name) +
      "</h1>" +
      (D.audience ? '<p class="aud">' + esc(D.audience) + "</p>" : "") +
      '<div class="chips">' +
      D.teams.map((t) => "<span>" + esc(t) + "</span>").join("") +
      "</div>" +
      // The list scrolls when the window is low; it takes the focus so that keys can scroll it.
      '<ol class="rules" tabindex="0" aria-label="איך משחקים">' +
      rules(g) +
      "</ol>" +
      '<div class="ctl">' +
      '<button type="button" class="btn btn--gold big" data-act="ready">' +
      label +
      "</button>" +
      (underWay(S) ? '<button type="button" class="btn big" data-act="new">↺ משחק חדש</button>' : "") +
      "</div></div>"
    );
  }

  function readyHTML(g, S) {
    const { D, N } = g;
    const skipsText = g.unlimited ? "דילוגים בלי הגבלה" : D.skips > 0 ? D.skips + " דילוגים" : "בלי דילוגים";
    return (
      '<div class="ready pop">' +
      '<p class="line">תור ' +
      (S.turn + 1) +
      " מתוך " +
      D.turns +
      " · נשארו " +
      (N - S.pos) +
      " כרטיסים</p>" +
      '<h1 class="who">' +
      esc(D.teams[S.team]) +
      "</h1>" +
      '<div class="rbox"><span class="sign" aria-hidden="true">🔄</span><p>בוחרים מסביר. שאר הקבוצה יושבת <u>עם הגב למסך</u>, והקבוצה השנייה שומרת שלא אומרים מילה אסורה.</p></div>' +
      '<p class="line">⏱ ' +
      D.seconds +
      " שניות · " +
      skipsText +
      "</p>" +
      '<button type="button" class="btn btn--gold big" data-act="go">▶ השעון מתחיל!</button>' +
      "</div>"
    );
  }

  // The turn screen; `running` tells whether the clock runs, `pop` lets the card pop in.
  function turnHTML(g, S, running, pop) {
    const card = g.P[S.deck[S.pos]];
    return (
      '<div class="turn">' +
      '<div class="side">' +
      '<div id="tm" aria-live="off">' +
      Play.timerHTML(S.left, g.D.seconds) +
      "</div>" +
      '<span class="chip">נכון <b id="okN">' +
      correct(S) +
      "</b></span>" +
      '<span class="chip">דילוגים <b>' +
      (g.unlimited ? "∞" : skipsLeft(g, S)) +
      "</b></span>" +
      (running ? "" : '<div class="stopped">⏸ השעון עצור</div>') +
      "</div>" +
      '<div class="card' +
      (pop ? " pop" : "") +
      '">' +
      '<div class="band"><h1 class="word">' +
      esc(card.w) +
      "</h1></div>" +
      '<div class="lbl">אסור להגיד:</div>' +
      "<ul>" +
      card.x.map((x) => "<li>" + esc(x) + "</li>").join("") +
      "</ul>" +
      "</div>" +
      '<div class="btns">' +
      '<button type="button" class="btn gbtn ok" data-act="ok">✔ נכון</button>' +
      '<button type="button" class="btn gbtn skip" data-act="skip"' +
      (canSkip(g, S) ? "" : " disabled") +
      ">⏭ דילוג</button>" +
      '<button type="button" class="btn gbtn bad" data-act="bad">✕ אסור!</button>' +
      '<button type="button" class="btn gbtn" data-act="clock">' +
      (running ? "⏸ לעצור" : "▶ להמשיך") +
      "</button>" +
      "</div></div>"
    );
  }

  function reviewHTML(g, S) {
    const p = points(g, S);
    const items = S.log.length
      ? '<div class="rlist">' +
        S.log
          .map(
            (e, i) =>
              '<button type="button" class="ri" data-rv="' +
              i +
              '">' +
              '<span class="w">' +
              esc(g.P[e.c].w) +
              "</span>" +
              '<span class="res ' +
              e.r +
              '">' +
              LABELS[e.r] +
              "</span></button>"
          )
          .join("") +
        "</div>"
      : '<p class="tip">לא היו כרטיסים בתור הזה.</p>';
    return (
      '<div class="review">' +
      "<h1>" +
      (S.out ? "הכרטיסים נגמרו!" : "⏰ נגמר הזמן!") +
      "</h1>" +
      '<p class="tip">אפשר ללחוץ על כרטיס כדי לתקן אותו.</p>' +
      items +
      '<p class="total">' +
      esc(g.D.teams[S.team]) +
      ": <b>" +
      (p > 0 ? "+" + p : String(p)) +
      "</b> נקודות</p>" +
      '<button type="button" class="btn btn--gold big" data-act="add">✔ להוסיף ולהמשיך</button>' +
      "</div>"
    );
  }

  // The end screen: the winner and the ranking. Unless `quiet` (a redraw after a score
  // correction), the play frame's winner screen also starts the confetti and the jingle.
  function endHTML(g, S, quiet) {
    return (
      "<div>" +
      Play.winScreen(standings(g, S), undefined, quiet) +
      '<div class="ctl" style="margin-top:18px"><button type="button" class="btn big" data-act="new">↺ משחק חדש</button></div>' +
      "</div>"
    );
  }

  // ---- The page ----

  // Runs the game page on the data that the host placed into it: a packed game or a plain
  // document. Data that cannot be read shows a note instead of the game.
  function start(data) {
    const $ = Common.$;
    let D, P;
    try {
      D = Core.unpack(data);
      P = Core.playable(D);
    } catch (e) {
      const box = document.createElement("p");
      box.className = "fail";
      box.textContent = "נתוני המשחק פגומים, ולכן אי אפשר לפתוח אותו. אפשר לשלוח אותו שוב מהתוכנה.";
      $("app").appendChild(box);
      return;
    }

    const g = game(D, P);
    const saved = Play.store(storeKey(g));

    let S;
    let timer = null;
    let shownCard = -1;

    const save = () => saved.set(S);
    const board = () => Play.board(standings(g, S), active(S), onAdjust);
    const show = (html) => {
      $("screen").innerHTML = html;
    };
    const toTop = () => {
      $("screen").scrollTop = 0;
    };
    const running = () => !!(timer && timer.running);

    function onAdjust(i, step) {
      const key = document.activeElement && document.activeElement.getAttribute("data-adj");
      if (!adjust(g, S, i, step)) return;
      save();
      board();
      Play.bump(i);
      // The board was drawn anew: the focus goes back to the same button.
      const again = key && document.querySelector('#teams [data-adj="' + key + '"]');
      if (again) again.focus();
      if (S.screen === "end") {
        const y = $("screen").scrollTop;
        show(endHTML(g, S, true));
        $("screen").scrollTop = y;
      }
    }

    function stopClock() {
      if (timer) timer.stop();
    }

    function startClock() {
      stopClock();
      timer = new Play.Timer(S.left, onTick, onTimeUp);
      timer.start();
    }

    function onTick(left) {
      S.left = left;
      save();
      const h = $("tm");
      if (h) h.innerHTML = Play.timerHTML(left, D.seconds);
      if (left >= 1 && left <= 5) Play.sTick();
    }

    function onTimeUp() {
      Play.sBuzz();
      review(false);
    }

    function intro() {
      stopClock();
      S.screen = "intro";
      save();
      board();
      show(introHTML(g, S));
      toTop();
    }

    function ready() {
      stopClock();
      S.screen = "ready";
      save();
      board();
      if (cardsOut(g, S)) return end();
      show(readyHTML(g, S));
      toTop();
    }

    function goTurn() {
      go(g, S);
      turnScreen(true);
    }

    function turnScreen(startClockNow) {
      S.screen = "turn";
      save();
      board();
      if (cardsOut(g, S)) return review(true);
      if (startClockNow) startClock();
      drawTurn();
    }

    function drawTurn() {
      const c = S.deck[S.pos];
      const pop = c !== shownCard;
      shownCard = c;
      show(turnHTML(g, S, running(), pop));
    }

    function flash(colour) {
      const el = document.createElement("div");
      el.className = "flash";
      el.style.background = colour;
      document.body.appendChild(el);
      setTimeout(() => el.remove(), 600);
    }

    function onMark(r) {
      if (!mark(g, S, r)) return;
      if (r === "ok") {
        Play.sDing();
        flash("#1f9e62");
      } else if (r === "bad") {
        Play.sWrong();
        flash("#c4213d");
      } else {
        Play.sPop();
      }
      save();
      if (cardsOut(g, S)) {
        stopClock();
        return review(true);
      }
      drawTurn();
    }

    function clockButton() {
      if (S.screen !== "turn") return;
      if (running()) stopClock();
      else startClock();
      drawTurn();
    }

    function review(out) {
      stopClock();
      endTurn(S, out);
      save();
      board();
      show(reviewHTML(g, S));
      toTop();
    }

    function onCycle(i) {
      if (!cycle(S, i)) return;
      save();
      const y = $("screen").scrollTop;
      review(S.out);
      $("screen").scrollTop = y;
      const again = document.querySelector('[data-rv="' + i + '"]');
      if (again) again.focus();
    }

    function onAdd() {
      const { played, points: p } = add(g, S);
      if (p > 0) Play.sWin();
      save();
      board();
      if (over(g, S)) end();
      else ready();
      Play.bump(played);
    }

    function end() {
      stopClock();
      S.screen = "end";
      save();
      board();
      show(endHTML(g, S, false));
      toTop();
    }

    function newGame() {
      Play.sure("משחק חדש?", "הניקוד והכרטיסים יתחילו מההתחלה.", () => {
        stopClock();
        S = fresh(g, Common.newSeed());
        save();
        intro();
      });
    }

    const ACTS = {
      ready,
      go: goTurn,
      ok: () => onMark("ok"),
      skip: () => onMark("skip"),
      bad: () => onMark("bad"),
      clock: clockButton,
      add: onAdd,
      new: newGame,
    };

    // The main key of each screen; on the end screen Space and Enter keep their own work
    // (pressing the focused button).
    const MAIN = { turn: () => onMark("ok"), ready: goTurn, intro: ready, review: onAdd };

    function onKey(k, e) {
      const main = (k === " " || k === "enter") && Object.prototype.hasOwnProperty.call(MAIN, S.screen);
      if (main) e.preventDefault();
      if (e.repeat) return;
      if (main) MAIN[S.screen]();
      else if (S.screen === "turn") {
        if (k === "s" || k === "ד") onMark("skip");
        else if (k === "x" || k === "ס") onMark("bad");
        else if (k === "p" || k === "פ") clockButton();
      }
    }

    Play.frame({ theme: D.theme, title: g.name, help: helpHTML(g), onKey });

    $("screen").addEventListener("click", (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      const rv = t.closest("[data-rv]");
      if (rv) return onCycle(Number(rv.getAttribute("data-rv")));
      const b = t.closest("[data-act]");
      if (b && !b.disabled && ACTS[b.getAttribute("data-act")]) ACTS[b.getAttribute("data-act")]();
    });
    $("homeBtn").addEventListener("click", intro);
    $("resetBtn").addEventListener("click", () => {
      Play.close("helpDlg");
      newGame();
    });

    S = restore(g, saved.get()) || fresh(g, Common.newSeed());
    switch (S.screen) {
      case "turn":
        turnScreen(false);
        break;
      case "review":
        review(S.out);
        break;
      case "ready":
        ready();
        break;
      case "end":
        end();
        break;
      default:
        intro();
    }
  }

  return {
    game,
    storeKey,
    fresh,
    restore,
    points,
    skipsLeft,
    canSkip,
    underWay,
    cardsOut,
    over,
    active,
    standings,
    adjust,
    go,
    endTurn,
    mark,
    cycle,
    add,
    helpHTML,
    introHTML,
    readyHTML,
    turnHTML,
    reviewHTML,
    endHTML,
    start,
  };
})();
