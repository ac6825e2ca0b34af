// The screens of the game: the markup of each screen, drawn from the game and its record
// alone, for the game's window and for the screen for the room, which never shows the card
// in play. `render` is the one way in: it gives what a window shows for a record. Drawing
// a screen starts nothing (no sound, no confetti); those are the steps' effects.
const GameScreens = (() => {
  "use strict";

  const St = GameState;
  const esc = (s) => Core.esc(s);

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
    const label = St.underWay(S) ? "▶ להמשיך" : "▶ מתחילים";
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
      (St.underWay(S) ? '<button type="button" class="btn big" data-act="new">↺ משחק חדש</button>' : "") +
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
      St.correct(S) +
      "</b></span>" +
      '<span class="chip">דילוגים <b>' +
      (g.unlimited ? "∞" : St.skipsLeft(g, S)) +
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
      (St.canSkip(g, S) ? "" : " disabled") +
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
    const p = St.points(g, S);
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

  // The end screen: the winner and the ranking. It pops in unless `again` (the same screen
  // drawn anew after a score correction). The confetti and the jingle are the end step's
  // effects, not the screen's. The screen for the room (`room`) shows it without the button.
  function endHTML(g, S, again, room) {
    const win = Play.winScreen(St.standings(g, S), undefined, true);
    return (
      "<div>" +
      (again ? win : win.replace('<div class="win">', '<div class="win pop">')) +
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
      St.correct(S) +
      "</b></span>" +
      '<span class="chip">דילוגים <b>' +
      (g.unlimited ? "∞" : St.skipsLeft(g, S)) +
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

  // What a window shows for the record S:
  //   view.room     the screen for the room (else the game's window); it gets the room's
  //                 view of the record (GameState.roomView), which has no deck;
  //   view.seats    "alone" or "hall": where the ready screen seats the players;
  //   view.running  whether the game's clock runs;
  //   view.drawn    what the window shows now ({screen, card}), so that the same screen drawn
  //                 again does not pop in again, nor the same card.
  // Gives the board (`teams`, the `active` team, and `adjust`: whether it has the correction
  // buttons), the main area's `html`, and its `parts`: the pieces of it that change on their
  // own ({id, html} of an element inside `html`), which a window may redraw alone while the
  // rest stays; and `card`, the card that the turn screen shows.
  function render(g, S, view) {
    const v = view || {};
    const drawn = v.drawn || {};
    const again = drawn.screen === S.screen;
    const unpop = (html) => (again ? html.replace(/ pop"/, '"') : html);
    const out = {
      screen: S.screen,
      teams: St.standings(g, S),
      active: St.active(S),
      adjust: !v.room,
      html: "",
      parts: [],
    };
    const timer = () => ({ id: v.room ? "htm" : "tm", html: Play.timerHTML(S.left, g.D.seconds) });
    if (v.room) {
      if (S.screen === "ready") out.html = unpop(readyHTML(g, S, "room"));
      else if (S.screen === "turn") {
        out.html = roomTurnHTML(g, S, !!v.running);
        out.parts = [timer(), { id: "hinfo", html: roomCountsHTML(g, S, !!v.running) }];
      } else if (S.screen === "review") out.html = reviewHTML(g, S, true);
      else if (S.screen === "end") out.html = endHTML(g, S, again, true);
      else out.html = unpop(roomIntroHTML(g));
      return out;
    }
    if (S.screen === "turn") {
      out.card = S.deck[S.pos];
      out.html = turnHTML(g, S, !!v.running, out.card !== drawn.card);
      out.parts = [timer()];
    } else if (S.screen === "ready") out.html = unpop(readyHTML(g, S, v.seats));
    else if (S.screen === "review") out.html = reviewHTML(g, S);
    else if (S.screen === "end") out.html = endHTML(g, S, again);
    else out.html = introHTML(g, S);
    return out;
  }

  // When the game's window has closed.
  const GONE_HTML =
    '<div class="gone pop"><div class="sign" aria-hidden="true">👋</div>' +
    "<h1>המשחק הסתיים</h1>" +
    "<p>חלון המשחק נסגר. אפשר לסגור גם את החלון הזה.</p></div>";

  return {
    KEYS,
    HALL_KEY,
    GONE_HTML,
    helpHTML,
    introHTML,
    readyHTML,
    turnHTML,
    reviewHTML,
    endHTML,
    roomCountsHTML,
    render,
  };
})();
