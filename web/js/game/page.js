// The game page: the play frame, the clock, the sounds, the browser store, clicks and keys.
// Each action of the user (and each second of the clock) runs a step of GameState; the page
// then does one thing after every step (`run`): it stores the record, tells the screens for
// the room, draws the window with GameScreens.render and runs the step's effects.
// The game page takes this module in (after GameState, GameScreens and GameLink) and calls
// `Game.start` with its data.
const Game = (() => {
  "use strict";

  const St = GameState;
  const Sc = GameScreens;

  // The address flag of the screen for the room: the game's own address with "view=hall".
  const HALL_VIEW = "hall";
  const FLASH = { ok: "#1f9e62", bad: "#c4213d" };
  const SOUNDS = ["sDing", "sPop", "sWrong", "sWin", "sTick", "sBuzz"];
  // How long the room's screen waits for a game's window that went (one that reloads comes
  // back at once) before it says that the game has ended.
  const BYE_MS = 2500;

  function flash(colour) {
    const el = document.createElement("div");
    el.className = "flash";
    el.style.background = colour;
    document.body.appendChild(el);
    setTimeout(() => el.remove(), 600);
  }

  // Draws what GameScreens.render gives into the window: the board when it changed, and the
  // main area, whole when more than its parts changed (keeping where it was scrolled), or
  // only the parts that did. `onAdjust` takes the board's corrections (none: a board that
  // only shows).
  function painter(onAdjust) {
    const $ = Common.$;
    let board = "";
    let shell = null;
    let parts = {};
    let drawn = {};
    return {
      drawn: () => drawn,
      reset() {
        board = "";
        shell = null;
        parts = {};
        drawn = {};
      },
      paint(r) {
        const b = JSON.stringify([r.teams, r.active, r.adjust]);
        if (b !== board) {
          board = b;
          Play.board(r.teams, r.active, r.adjust ? onAdjust : null);
        }
        // The screen less its parts, and less its entry animation, which only a new screen has.
        let rest = r.html;
        for (const p of r.parts) rest = rest.replace(p.html, "");
        rest = rest.replace(/ pop"/g, '"');
        const box = $("screen");
        if (rest !== shell) {
          const y = box.scrollTop;
          box.innerHTML = r.html;
          box.scrollTop = y;
          shell = rest;
          parts = {};
          for (const p of r.parts) parts[p.id] = p.html;
        } else {
          for (const p of r.parts) {
            if (parts[p.id] === p.html) continue;
            parts[p.id] = p.html;
            const el = $(p.id);
            if (el) el.innerHTML = p.html;
          }
        }
        drawn = { screen: r.screen, card: r.card === undefined ? drawn.card : r.card };
      },
    };
  }

  // Runs the effects of a step that are not the clock's, in their order; `sound` plays one.
  function effects(fx, sound, onFlash) {
    const $ = Common.$;
    for (const e of fx) {
      if (e.sound) sound(e.sound);
      else if (e.jingle) Play.sWin();
      else if (e.confetti) Play.confetti();
      else if (e.flash && FLASH[e.flash]) {
        flash(FLASH[e.flash]);
        if (onFlash) onFlash(e.flash);
      } else if (e.bump !== undefined) Play.bump(e.bump);
      else if (e.top) $("screen").scrollTop = 0;
      else if (e.focus) {
        const el = document.querySelector(e.focus);
        if (el) el.focus();
      }
    }
  }

  // Runs the game page on the data that the host placed into it: a packed game or a plain
  // document. Data that cannot be read shows a note instead of the game. With "view=hall" in
  // its address the page is a screen for the room of the game that another window runs.
  function start(data) {
    let g;
    try {
      const D = Core.unpack(data);
      g = St.game(D, Core.playable(D));
    } catch (e) {
      const box = document.createElement("p");
      box.className = "fail";
      box.textContent = "נתוני המשחק פגומים, ולכן אי אפשר לפתוח אותו. אפשר לשלוח אותו שוב מהתוכנה.";
      Common.$("app").appendChild(box);
      return;
    }
    let view = "";
    try {
      view = new URLSearchParams(location.search).get("view") || "";
    } catch (e) {
      /* no query: the game itself */
    }
    if (view === HALL_VIEW) room(g);
    else play(g);
  }

  // The game's window: it runs the game and keeps its record.
  function play(g) {
    const $ = Common.$;
    const saved = Play.store(St.storeKey(g));
    let S = null;
    let timer = null;

    // The screens for the room that are open, in the order they came; the first one plays
    // the sounds, and this window is silent while there is one.
    const halls = new Set();
    const ch = GameLink.link(St.channelName(g), "game", onMessage, () => {
      // Screens for the room that were open before this window (re)started make themselves known.
      ch.send({ t: "who" });
      tell();
    });
    const canHall = !!ch && typeof window.open === "function";
    const openHall = canHall ? hallOpener(g) : () => {};
    const voice = () => (halls.size ? halls.values().next().value : "");
    const running = () => !!(timer && timer.running);
    // The record goes out once per task, when the task is done: the steps of one action (the
    // review's points added, then the next screen) reach the room as one change.
    let telling = false;
    function tell() {
      if (!ch || telling) return;
      telling = true;
      queueMicrotask(() => {
        telling = false;
        if (S) ch.send({ t: "state", S: St.record(S), running: running(), voice: voice() });
      });
    }
    // Plays a sound by its name in Play here, or on the screen for the room when one is open.
    function sound(name) {
      Play[name]();
      if (ch && voice()) ch.send({ t: "sound", name, to: voice() });
    }
    const paint = painter((i, by) => run(St.adjust(g, S, i, by)));
    const draw = () =>
      paint.paint(Sc.render(g, S, { seats: halls.size ? "hall" : "alone", running: running(), drawn: paint.drawn() }));

    function stopClock() {
      if (timer) timer.stop();
    }

    // The clock ticks the record's `left` down, a step a second.
    function startClock() {
      stopClock();
      timer = new Play.Timer(S.left, (left) => run(St.tick(g, S, left)));
      timer.start();
    }

    // After every step: the clock, then store, tell the room and draw, then the effects.
    function run(next) {
      if (!next) return;
      S = next.S;
      for (const e of next.fx) {
        if (e.clock === "stop") stopClock();
        else if (e.clock === "start") startClock();
      }
      saved.set(St.record(S));
      tell();
      draw();
      effects(next.fx, sound, (r) => ch && ch.send({ t: "flash", r }));
    }

    function newGame() {
      Play.sure("משחק חדש?", "הניקוד והכרטיסים יתחילו מההתחלה.", () => run(St.newGame(g, S, Common.newSeed())));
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
      if (!S) return;
      const go = document.activeElement && document.activeElement.getAttribute("data-act") === "go";
      draw();
      const again = go && $("screen").querySelector('[data-act="go"]');
      if (again) again.focus();
      tell();
    }

    const act = (step) => () => run(step());
    const ACTS = {
      ready: act(() => St.ready(g, S)),
      go: act(() => St.go(g, S)),
      ok: act(() => St.mark(g, S, "ok")),
      skip: act(() => St.mark(g, S, "skip")),
      bad: act(() => St.mark(g, S, "bad")),
      clock: act(() => St.clock(g, S, running())),
      add: act(() => St.add(g, S)),
      new: newGame,
    };
    wire(g, {
      acts: ACTS,
      screen: () => S.screen,
      canHall,
      openHall,
      cycle: (i) => run(St.cycle(g, S, i)),
      home: () => run(St.intro(g, S)),
    });

    run(St.resume(g, St.read(g, saved.get()) || St.fresh(g, Common.newSeed())));
  }

  // Opens the screen for the room as a popup window, which the program's app windows show
  // as a window of their own; when it is open already, it comes to the front.
  function hallOpener(g) {
    let win = null;
    return () => {
      if (win && !win.closed) {
        win.focus();
        return;
      }
      const u = new URL(location.href);
      u.searchParams.set("view", HALL_VIEW);
      win = window.open(u.href, "hall:" + St.channelName(g), "popup,width=1280,height=720");
    };
  }

  // The game window's frame and its input: the clicks of the main area, the frame's buttons
  // and the keys, each sent to its action in `o.acts` (or `o.cycle`, `o.home`, `o.openHall`).
  function wire(g, o) {
    const $ = Common.$;
    // The main key of each screen; on the end screen Space and Enter keep their own work
    // (pressing the focused button).
    const MAIN = { turn: o.acts.ok, ready: o.acts.go, intro: o.acts.ready, review: o.acts.add };

    function onKey(k, e) {
      const main = (k === " " || k === "enter") && Object.prototype.hasOwnProperty.call(MAIN, o.screen());
      if (main) e.preventDefault();
      if (e.repeat) return;
      if (o.canHall && k === "a") o.openHall();
      else if (main) MAIN[o.screen()]();
      else if (o.screen() === "turn") {
        if (k === "s") o.acts.skip();
        else if (k === "x") o.acts.bad();
        else if (k === "p") o.acts.clock();
      }
    }

    Play.frame({
      theme: g.D.theme,
      title: g.name,
      help: Sc.helpHTML(g, o.canHall),
      onKey,
      extraButtons: o.canHall
        ? '<button type="button" class="ib" id="hallBtn" title="מסך לקהל (A)">🖥️ מסך לקהל</button>'
        : "",
    });
    if (o.canHall) $("hallBtn").addEventListener("click", o.openHall);
    $("screen").addEventListener("click", (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      const rv = t.closest("[data-rv]");
      if (rv) return o.cycle(Number(rv.getAttribute("data-rv")));
      const b = t.closest("[data-act]");
      if (b && !b.disabled && o.acts[b.getAttribute("data-act")]) o.acts[b.getAttribute("data-act")]();
    });
    $("homeBtn").addEventListener("click", o.home);
    $("resetBtn").addEventListener("click", () => {
      Play.close("helpDlg");
      o.acts.new();
    });
  }

  // The screen for the room: draws each record that the game's window sends, and the stored
  // one until the first comes, always through the room's view of it (no deck). It keeps
  // nothing of the game and takes no key but full screen and sound.
  function room(g) {
    const $ = Common.$;
    document.documentElement.classList.add("hall");
    Play.frame({ theme: g.D.theme, title: g.name, viewer: true });
    Play.mute(true);
    // Nothing on this screen takes the focus; the keyboard can still scroll what does not fit.
    $("screen").tabIndex = 0;

    const paint = painter(null);
    // The record on show (the room's view of it), to know what changed.
    let shown = null;
    let goneTimer = 0;
    // The game's windows heard from, and those that went: a late word of theirs does not count.
    const games = new Set();
    const left = new Set();
    const ch = GameLink.link(St.channelName(g), "hall", onMessage, () => ch.send({ t: "hello" }));

    function show(S, running) {
      const V = St.roomView(S);
      paint.paint(Sc.render(g, V, { room: true, running, drawn: paint.drawn() }));
      effects(St.follow(shown, V), (name) => Play[name]());
      shown = V;
    }

    function gone() {
      shown = { screen: "gone", scores: [] };
      paint.reset();
      Play.mute(true);
      $("teams").innerHTML = "";
      $("screen").innerHTML = Sc.GONE_HTML;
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
        const S = St.read(g, m.S);
        if (!S) return;
        clearTimeout(goneTimer);
        Play.mute(m.voice !== ch.me);
        show(S, m.running === true);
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

    show(St.read(g, Play.store(St.storeKey(g)).get()) || St.fresh(g, 0), false);
    if (!ch) return gone();
    // Until a game's window answers.
    goneTimer = setTimeout(gone, BYE_MS);
  }

  return { start };
})();
