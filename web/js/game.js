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
  // The key that opens the screen for the room, where the game can have one.
  const HALL_KEY = ["A", "מסך לקהל"];

  // The rules as list items, for the intro and for the help dialog.
  const rules = (g) =>
    Core.rules(g.D)
      .map((r) => "<li>" + esc(r) + "</li>")
      .join("");

  // The help: the rules and the keys; `hall` adds the key of the screen for the room.
  const helpHTML = (g, hall) =>
    '<ol class="rules">' +
    rules(g) +
    "</ol>" +
    '<div class="keys">' +
    (hall ? KEYS.slice(0, 4).concat([HALL_KEY], KEYS.slice(4)) : KEYS)
      .map(([k, m]) => "<kbd>" + k + "</kbd><span>" + m + "</span>")
      .join("") +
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

  // The round and the cards left, as the ready screen and the room's turn screen say it.
  const roundLine = (g, S) => "תור " + (S.turn + 1) + " מתוך " + g.D.turns + " · נשארו " + (g.N - S.pos) + " כרטיסים";

  // Where everyone sits for the turn: with one screen the team turns its back to it; with a
  // screen for the room the team watches that one and only the explainer sees this one.
  const SEATS = {
    alone: "בוחרים מסביר. שאר הקבוצה יושבת <u>עם הגב למסך</u>, והקבוצה השנייה שומרת שלא אומרים מילה אסורה.",
    hall: "בוחרים מסביר. המסביר יושב מול המחשב, ושאר הקבוצה <u>מול המסך הגדול</u>; הקבוצה השנייה שומרת שלא אומרים מילה אסורה.",
    room: "בוחרים מסביר. המסביר עובר אל המחשב, וכל השאר מסתכלים על המסך הזה.",
  };

  // The ready screen. `seats` is one of SEATS: "alone" or "hall" on the game's window, "room"
  // on the screen for the room, which has no button.
  function readyHTML(g, S, seats) {
    const { D } = g;
    const skipsText = g.unlimited ? "דילוגים בלי הגבלה" : D.skips > 0 ? D.skips + " דילוגים" : "בלי דילוגים";
    const room = seats === "room";
    return (
      '<div class="ready pop">' +
      '<p class="line">' +
      roundLine(g, S) +
      "</p>" +
      '<h1 class="who">' +
      esc(D.teams[S.team]) +
      "</h1>" +
      '<div class="rbox"><span class="sign" aria-hidden="true">🔄</span><p>' +
      (SEATS[seats] || SEATS.alone) +
      "</p></div>" +
      '<p class="line">⏱ ' +
      D.seconds +
      " שניות · " +
      skipsText +
      "</p>" +
      (room ? "" : '<button type="button" class="btn btn--gold big" data-act="go">▶ השעון מתחיל!</button>') +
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

  // The review of the turn. On the screen for the room (`room`) it only shows: its entries are
  // not buttons and it has no hint and no button.
  function reviewHTML(g, S, room) {
    const p = points(g, S);
    const entry = (e, i) =>
      (room ? '<div class="ri">' : '<button type="button" class="ri" data-rv="' + i + '">') +
      '<span class="w">' +
      esc(g.P[e.c].w) +
      "</span>" +
      '<span class="res ' +
      e.r +
      '">' +
      LABELS[e.r] +
      "</span>" +
      (room ? "</div>" : "</button>");
    const items = S.log.length
      ? '<div class="rlist">' + S.log.map(entry).join("") + "</div>"
      : '<p class="tip">לא היו כרטיסים בתור הזה.</p>';
    return (
      '<div class="review">' +
      "<h1>" +
      (S.out ? "הכרטיסים נגמרו!" : "⏰ נגמר הזמן!") +
      "</h1>" +
      (room ? "" : '<p class="tip">אפשר ללחוץ על כרטיס כדי לתקן אותו.</p>') +
      items +
      '<p class="total">' +
      esc(g.D.teams[S.team]) +
      ": <b>" +
      (p > 0 ? "+" + p : String(p)) +
      "</b> נקודות</p>" +
      (room ? "" : '<button type="button" class="btn btn--gold big" data-act="add">✔ להוסיף ולהמשיך</button>') +
      "</div>"
    );
  }

  // The end screen: the winner and the ranking. Unless `quiet` (a redraw after a score
  // correction), the play frame's winner screen also starts the confetti and the jingle.
  // The screen for the room (`room`) shows it without the button.
  function endHTML(g, S, quiet, room) {
    return (
      "<div>" +
      Play.winScreen(standings(g, S), undefined, quiet) +
      (room
        ? ""
        : '<div class="ctl" style="margin-top:18px"><button type="button" class="btn big" data-act="new">↺ משחק חדש</button></div>') +
      "</div>"
    );
  }

  // ---- The screen for the room ----
  // A second window of the same game that the room watches (a projector or a television). It
  // shows the game's name, the team on turn, the round, the countdown, the count of the turn,
  // the review after it and the winner, and never the card on show: the turn screen is drawn
  // from the clock and the counts alone, with no look at the deck.

  function roomIntroHTML(g) {
    const { D } = g;
    return (
      '<div class="intro pop">' +
      '<div class="art" aria-hidden="true">' +
      Common.art(Common.themeId(D.theme), 120) +
      "</div>" +
      "<h1>" +
      esc(g.name) +
      "</h1>" +
      (D.audience ? '<p class="aud">' + esc(D.audience) + "</p>" : "") +
      '<div class="chips">' +
      D.teams.map((t) => "<span>" + esc(t) + "</span>").join("") +
      "</div></div>"
    );
  }

  // The turn's counts beside the countdown: who plays, the round, the cards guessed, the skips
  // left and whether the clock stands. Drawn anew on each mark; the countdown apart from it.
  function roomCountsHTML(g, S, running) {
    return (
      '<p class="line">' +
      roundLine(g, S) +
      "</p>" +
      '<h1 class="who">' +
      esc(g.D.teams[S.team]) +
      "</h1>" +
      '<div class="chips2">' +
      '<span class="chip">נכון <b>' +
      correct(S) +
      "</b></span>" +
      '<span class="chip">דילוגים <b>' +
      (g.unlimited ? "∞" : skipsLeft(g, S)) +
      "</b></span></div>" +
      (running ? "" : '<div class="stopped">⏸ השעון עצור</div>')
    );
  }

  function roomTurnHTML(g, S, running) {
    return (
      '<div class="hturn">' +
      '<div id="htm" aria-live="off">' +
      Play.timerHTML(S.left, g.D.seconds) +
      "</div>" +
      '<div class="hinfo" id="hinfo">' +
      roomCountsHTML(g, S, running) +
      "</div></div>"
    );
  }

  // The room's screen for the game's state S; `running` tells whether the game's clock runs.
  // The end screen is the play frame's winner screen (see endHTML).
  function roomHTML(g, S, running) {
    switch (S.screen) {
      case "ready":
        return readyHTML(g, S, "room");
      case "turn":
        return roomTurnHTML(g, S, running);
      case "review":
        return reviewHTML(g, S, true);
      default:
        return roomIntroHTML(g);
    }
  }

  // When the game's window has closed.
  const GONE_HTML =
    '<div class="gone pop"><div class="sign" aria-hidden="true">👋</div>' +
    "<h1>המשחק הסתיים</h1>" +
    "<p>חלון המשחק נסגר. אפשר לסגור גם את החלון הזה.</p></div>";

  // ---- The page ----

  // The address flag of the screen for the room: the game's own address with "view=hall".
  const HALL_VIEW = "hall";
  const FLASH = { ok: "#1f9e62", bad: "#c4213d" };
  const SOUNDS = ["sDing", "sPop", "sWrong", "sWin", "sTick", "sBuzz"];
  // How long the room's screen waits for a game's window that went (one that reloads comes
  // back at once) before it says that the game has ended.
  const BYE_MS = 2500;

  // The windows of one game talk on a channel of the browser named by the game's store key;
  // every message says who sent it (`from`, a name drawn per window) and the sender's `role`,
  // "game" (the game's window, which runs the game) or "hall" (a screen for the room):
  //   game: {t: "state", S, running, voice}  after every change: the stored record, whether
  //         the clock runs, and the screen for the room that plays the sounds ("" for none);
  //   game: {t: "sound", name, to}            a sound for that screen to play;
  //   game: {t: "flash", r}                   a mark of "ok" or "bad" to flash;
  //   any:  {t: "who"}                        asks the others to make themselves known;
  //   hall: {t: "hello"}                      here, a screen for the room (also its answer to "who");
  //   any:  {t: "bye"}                        this window is going.
  // Each window also holds a lock of the browser under its name for as long as it lives, so
  // the others learn that it went even when it had no time to say bye (`watch`). It calls
  // `onReady` when it starts and again once it holds its lock.
  // Gives null where the browser has no such channel; the game then has no screen for the room.
  function link(name, role, onMessage, onReady) {
    if (typeof BroadcastChannel !== "function") return null;
    let ch;
    try {
      ch = new BroadcastChannel(name);
    } catch (e) {
      return null;
    }
    const me = Date.now().toString(36) + Math.random().toString(36).slice(2);
    const lockOf = (r, id) => name + "|" + r + "|" + id;
    const locks = typeof navigator === "object" && navigator.locks;
    let ready = false;
    let held = false;
    ch.onmessage = (e) => {
      const m = e.data;
      if (ready && m && typeof m === "object" && typeof m.from === "string") onMessage(m);
    };
    const send = (m) => {
      if (!ready) return;
      try {
        ch.postMessage(Object.assign({ from: me, role, held }, m));
      } catch (e) {
        /* a closed channel: nothing to tell */
      }
    };
    // The window speaks at once, and again once it holds its lock, so that the others can
    // watch it from then on.
    const begin = () => {
      ready = true;
      onReady();
    };
    // Asks for the lock `lock` and runs `granted` once it is given. The browser may give a lock
    // and still not run its callback: Chromium does so when the grant comes while this window
    // is paused (as it can be for a moment while it opens another window), and then rejects the
    // request with the lock free again. Nothing would ask for it again later, so it is asked for
    // again at once, a few times.
    const take = (lock, granted, tries) => {
      if (!locks) return;
      let ran = false;
      try {
        locks
          .request(lock, () => {
            ran = true;
            return granted();
          })
          .catch(() => {
            if (!ran && tries > 0) take(lock, granted, tries - 1);
          });
      } catch (e) {
        /* no locks here */
      }
    };
    // Calls `onGone` once the window that sent `m` (in the role `r`) has gone, when that window
    // holds its lock; once per window, however often it is asked. Without locks its bye is all
    // there is.
    const watched = new Set();
    const watch = (r, m, onGone) => {
      if (!locks || m.held !== true || watched.has(m.from)) return;
      watched.add(m.from);
      take(lockOf(r, m.from), () => onGone(), 3);
    };
    window.addEventListener("pagehide", () => send({ t: "bye" }));
    queueMicrotask(begin);
    // Its own lock, held for as long as the window lives.
    take(
      lockOf(role, me),
      () => {
        held = true;
        onReady();
        return new Promise(() => {});
      },
      3
    );
    return { me, send, watch };
  }

  function flash(colour) {
    const el = document.createElement("div");
    el.className = "flash";
    el.style.background = colour;
    document.body.appendChild(el);
    setTimeout(() => el.remove(), 600);
  }

  // Runs the game page on the data that the host placed into it: a packed game or a plain
  // document. Data that cannot be read shows a note instead of the game. With "view=hall" in
  // its address the page is a screen for the room of the game that another window runs.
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
    let view = "";
    try {
      view = new URLSearchParams(location.search).get("view") || "";
    } catch (e) {
      /* no query: the game itself */
    }
    if (view === HALL_VIEW) return room(g);

    const saved = Play.store(storeKey(g));

    let S;
    let timer = null;
    let shownCard = -1;

    // The screens for the room that are open, in the order they came; the first one plays
    // the sounds, and this window is silent while there is one.
    const halls = new Set();
    let hallWin = null;
    const ch = link(storeKey(g), "game", onMessage, () => {
      // Screens for the room that were open before this window (re)started make themselves known.
      ch.send({ t: "who" });
      tell();
    });
    const canHall = !!ch && typeof window.open === "function";
    const voice = () => (halls.size ? halls.values().next().value : "");
    // The state goes out once per task, when the task is done: the steps of one action (the
    // review's points added, then the next screen) reach the room as one change.
    let telling = false;
    const tell = () => {
      if (!ch || telling) return;
      telling = true;
      queueMicrotask(() => {
        telling = false;
        if (S) ch.send({ t: "state", S, running: running(), voice: voice() });
      });
    };

    const save = () => {
      saved.set(S);
      tell();
    };
    // Plays a sound by its name in Play here, or on the screen for the room when one is open.
    const sound = (name) => {
      Play[name]();
      if (ch && voice()) ch.send({ t: "sound", name, to: voice() });
    };
    const seats = () => (halls.size ? "hall" : "alone");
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
      if (left >= 1 && left <= 5) sound("sTick");
    }

    function onTimeUp() {
      sound("sBuzz");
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
      show(readyHTML(g, S, seats()));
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

    function onMark(r) {
      if (!mark(g, S, r)) return;
      sound(r === "ok" ? "sDing" : r === "bad" ? "sWrong" : "sPop");
      if (FLASH[r]) {
        flash(FLASH[r]);
        if (ch) ch.send({ t: "flash", r });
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
      tell();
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
      if (p > 0) sound("sWin");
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

    // Opens the screen for the room as a popup window, which the program's app windows show
    // as a window of their own; when it is open already, it comes to the front.
    function openHall() {
      if (!canHall) return;
      if (hallWin && !hallWin.closed) {
        hallWin.focus();
        return;
      }
      const u = new URL(location.href);
      u.searchParams.set("view", HALL_VIEW);
      hallWin = window.open(u.href, "hall:" + storeKey(g), "popup,width=1280,height=720");
    }

    // A screen for the room came or went: the sounds move, and the ready screen says where to sit.
    function onMessage(m) {
      if (m.t === "who") return tell();
      if (m.role !== "hall") return;
      if (m.t === "hello") {
        ch.watch("hall", m, () => {
          if (halls.delete(m.from)) hallsChanged();
        });
        if (halls.has(m.from)) return tell();
        halls.add(m.from);
      } else if (m.t !== "bye" || !halls.delete(m.from)) return;
      hallsChanged();
    }

    function hallsChanged() {
      Play.mute(halls.size > 0);
      if (S && S.screen === "ready" && $("screen").querySelector(".ready")) {
        const go = document.activeElement && document.activeElement.getAttribute("data-act") === "go";
        show(readyHTML(g, S, seats()).replace("ready pop", "ready"));
        if (go) $("screen").querySelector('[data-act="go"]').focus();
      }
      tell();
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
      if (canHall && (k === "a" || k === "ש")) openHall();
      else if (main) MAIN[S.screen]();
      else if (S.screen === "turn") {
        if (k === "s" || k === "ד") onMark("skip");
        else if (k === "x" || k === "ס") onMark("bad");
        else if (k === "p" || k === "פ") clockButton();
      }
    }

    Play.frame({
      theme: D.theme,
      title: g.name,
      help: helpHTML(g, canHall),
      onKey,
      extraButtons: canHall
        ? '<button type="button" class="ib" id="hallBtn" title="מסך לקהל (A)">🖥️ מסך לקהל</button>'
        : "",
    });
    if (canHall) $("hallBtn").addEventListener("click", openHall);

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

  // The screen for the room: draws each state that the game's window sends, and the stored
  // one until the first comes. It keeps nothing of the game and takes no key but full screen
  // and sound.
  function room(g) {
    const $ = Common.$;
    document.documentElement.classList.add("hall");
    Play.frame({ theme: g.D.theme, title: g.name, viewer: true });
    Play.mute(true);
    // Nothing on this screen takes the focus; the keyboard can still scroll what does not fit.
    $("screen").tabIndex = 0;

    // What is on show, only to know what to redraw: the screen's name and the scores.
    let drawn = "";
    let shown = [];
    let goneTimer = 0;
    // The game's windows heard from, and those that went: a late word of theirs does not count.
    const games = new Set();
    const left = new Set();
    const ch = link(storeKey(g), "hall", onMessage, () => ch.send({ t: "hello" }));

    function draw(S, running) {
      const scores = S.scores.join(",");
      if (drawn !== S.screen || shown.join(",") !== scores) {
        Play.board(standings(g, S), active(S), null);
        S.scores.forEach((v, i) => {
          if (drawn && shown[i] !== undefined && shown[i] !== v) Play.bump(i);
        });
        shown = S.scores.slice();
      }
      if (S.screen === "end") {
        // Confetti and the jingle when the end comes; a corrected score redraws it quietly.
        const box = $("screen");
        const y = box.scrollTop;
        box.innerHTML = endHTML(g, S, drawn === "end", true);
        if (drawn === "end") box.scrollTop = y;
      } else if (S.screen === "turn" && drawn === "turn") {
        // The countdown changes every second, quietly for screen readers; the counts on a mark.
        $("htm").innerHTML = Play.timerHTML(S.left, g.D.seconds);
        const counts = roomCountsHTML(g, S, running);
        if ($("hinfo").innerHTML !== counts) $("hinfo").innerHTML = counts;
      } else {
        const html = roomHTML(g, S, running);
        // The same screen drawn again (a correction in the review) does not pop in again.
        $("screen").innerHTML = drawn === S.screen ? html.replace(/ pop"/, '"') : html;
      }
      drawn = S.screen;
    }

    function gone() {
      drawn = "gone";
      shown = [];
      Play.mute(true);
      $("teams").innerHTML = "";
      $("screen").innerHTML = GONE_HTML;
    }

    function onMessage(m) {
      if (m.role !== "game") {
        if (m.t === "who") ch.send({ t: "hello" });
        return;
      }
      if (left.has(m.from)) return;
      games.add(m.from);
      ch.watch("game", m, () => lost(m.from));
      if (m.t === "state") {
        const S = restore(g, m.S);
        if (!S) return;
        clearTimeout(goneTimer);
        Play.mute(m.voice !== ch.me);
        draw(S, m.running === true);
      } else if (m.t === "sound") {
        if (m.to === ch.me && SOUNDS.includes(m.name)) Play[m.name]();
      } else if (m.t === "flash") {
        if (FLASH[m.r]) flash(FLASH[m.r]);
      } else if (m.t === "who") {
        ch.send({ t: "hello" });
      } else if (m.t === "bye") {
        lost(m.from);
      }
    }

    // A game's window went. One that reloads comes back at once, as a new window; when none
    // is left, the game has ended here.
    function lost(id) {
      left.add(id);
      games.delete(id);
      if (games.size) return;
      clearTimeout(goneTimer);
      goneTimer = setTimeout(gone, BYE_MS);
    }

    draw(restore(g, Play.store(storeKey(g)).get()) || fresh(g, 0), false);
    if (!ch) return gone();
    // Until a game's window answers.
    goneTimer = setTimeout(gone, BYE_MS);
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
    roomHTML,
    roomCountsHTML,
    start,
  };
})();
