// Play frame: the on-screen game's title bar, score board, dialogs, keys, winner screen,
// sounds, big cross, confetti, countdown and the browser store. Calls the host only for the
// keep-alive and the site link, and only when the page runs inside the program.
const Play = (() => {
  "use strict";

  const $ = Common.$;
  const esc = (s) => Common.esc(s);

  let sound = true;
  // A window that leaves the sounds to another window of the same game stays silent,
  // whatever its sound switch says.
  let silent = false;
  let audio = null;
  let adjust = null;
  let confettiRun = 0;

  // The help and confirmation dialogs; the close button of a dialog takes the focus when it opens.
  const dialogs = Common.dialogs({ first: (overlay) => overlay.querySelector(".dlg > .x") });
  const { open, close } = dialogs;

  const CSS = `
html{scrollbar-gutter:auto}
body{padding-bottom:0;overflow-x:hidden;background:radial-gradient(100% 60% at 50% 0,var(--tc),transparent 70%),var(--tb)}
#app{display:grid;grid-template-columns:minmax(0,1fr);grid-template-rows:auto auto minmax(0,1fr);height:100vh;height:100dvh}
.gtop{display:flex;align-items:center;gap:8px;padding:10px 18px;background:rgba(3,9,26,.45);border-bottom:1px solid rgba(255,255,255,.08)}
.gtop .ttl{display:flex;align-items:center;gap:10px;min-width:0;margin-inline-end:auto;font:700 22px/1.2 var(--serif);color:var(--ta)}
.gtop .ttl svg{flex:none}
.gtop .ttl span{overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
.ib{min-width:44px;min-height:44px;padding:0 12px;border-radius:14px;border:1px solid rgba(255,255,255,.18);background:rgba(255,255,255,.06);color:#fff;font-weight:700;font-size:18px;cursor:pointer;display:inline-flex;align-items:center;justify-content:center;gap:6px}
.ib:hover{border-color:var(--ta);color:var(--ta)}
.ib[aria-pressed="false"]{opacity:.5}
.ib:disabled{opacity:.3;cursor:not-allowed}
#teams{display:flex;flex-wrap:wrap;justify-content:center;gap:10px;padding:10px 14px 0}
#teams:empty{display:none}
.tm{display:flex;align-items:center;gap:10px;padding:8px 10px 8px 16px;border-radius:18px;background:rgba(3,9,26,.5);border:2px solid rgba(255,255,255,.12);transition:border-color .2s,box-shadow .2s,transform .2s}
.tm.on{border-color:var(--ta);box-shadow:0 0 22px -4px var(--ta);transform:translateY(-2px)}
.tm .nm{font:700 clamp(16px,1.7vw,22px)/1.2 var(--serif);color:#fff;max-width:220px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
.tm .sc{min-width:58px;padding:2px 12px;border-radius:12px;background:var(--ta);color:#111;font-weight:800;font-size:clamp(20px,2.2vw,30px);text-align:center;display:inline-block}
.tm .sc.bump{animation:bump .5s cubic-bezier(.2,1.6,.4,1)}
@keyframes bump{40%{transform:scale(1.35)}}
.tm .adj{display:flex;flex-direction:column;gap:3px}
.tm .adj button{width:26px;height:22px;padding:0;border-radius:7px;border:1px solid rgba(255,255,255,.2);background:rgba(255,255,255,.06);color:#fff;font-size:13px;line-height:1;cursor:pointer}
.tm .adj button:hover{border-color:var(--ta);color:var(--ta)}
#screen{display:flex;flex-direction:column;align-items:center;padding:16px 18px 70px;overflow-y:auto;min-height:0}
#screen>*{margin-block:auto}
.intro{display:flex;flex-direction:column;align-items:center;gap:16px;max-width:1000px;width:100%;text-align:center}
.intro h1{font:700 clamp(40px,6.2vw,86px)/1.1 var(--serif);color:#fff;text-shadow:0 4px 24px rgba(0,0,0,.45)}
.intro .aud{font-size:clamp(18px,2vw,24px);color:var(--mist)}
.big{min-height:60px;padding:10px 34px;font-size:20px}
.tip{font-size:14px;color:var(--mist)}
.ctl{display:flex;flex-wrap:wrap;justify-content:center;gap:10px}
.panel2{background:rgba(3,9,26,.45);padding:14px 16px;border-radius:20px}
.pop{animation:pop .55s cubic-bezier(.2,1.6,.4,1)}
@keyframes pop{from{transform:scale(.4) rotate(-6deg);opacity:0}to{transform:none;opacity:1}}
.bigx{position:fixed;inset:0;z-index:44;pointer-events:none;display:flex;align-items:center;justify-content:center;gap:.1em;font-weight:900;font-size:48vmin;line-height:1;color:#ff3b4f;text-shadow:0 0 40px rgba(255,40,60,.8),0 12px 0 #7a0d18;animation:bigx .9s ease-out forwards}
@keyframes bigx{0%{transform:scale(2.2);opacity:0}20%{transform:scale(1);opacity:1}75%{transform:scale(1);opacity:1}100%{transform:scale(.9);opacity:0}}
.timer{width:clamp(110px,13vw,170px);aspect-ratio:1;border-radius:50%;display:grid;place-items:center;background:conic-gradient(var(--ta) calc(var(--p) * 360deg),rgba(255,255,255,.1) 0);box-shadow:0 10px 30px -10px rgba(0,0,0,.6)}
.timer b{width:82%;height:82%;border-radius:50%;background:var(--tb);display:grid;place-items:center;color:#fff;font-weight:800;font-size:clamp(34px,4vw,62px);line-height:1}
.timer.low b{color:#ff6b7a}
.win{display:flex;flex-direction:column;align-items:center;gap:14px;width:100%;text-align:center}
.win .trophy{font-size:64px;line-height:1}
.win h1{font:700 clamp(38px,6vw,84px)/1.1 var(--serif);color:var(--ta);text-shadow:0 4px 24px rgba(0,0,0,.45)}
.rank{display:flex;flex-direction:column;gap:8px;width:100%;max-width:560px}
.rank>div{display:flex;justify-content:space-between;align-items:center;gap:12px;padding:10px 18px;border-radius:16px;background:rgba(3,9,26,.5);font-size:22px;font-weight:700}
.rank>div:first-child{background:var(--ta);color:#111;font-size:28px}
#confetti{position:fixed;inset:0;z-index:45;pointer-events:none}
.keys{display:grid;grid-template-columns:auto 1fr;gap:6px 14px;align-items:center;color:var(--mist)}
.keys kbd{min-width:34px;padding:2px 8px;border-radius:8px;background:rgba(255,255,255,.08);border:1px solid rgba(255,255,255,.2);font:700 14px var(--font);color:#fff;text-align:center;justify-self:start}
@media (max-width:600px){
.gtop{padding:8px 10px;gap:5px}
.gtop .ttl{font-size:16px}
.ib{min-width:38px;min-height:38px;font-size:15px;padding:0 8px}
.intro h1{font-size:40px}
.tm{padding:6px 8px 6px 10px}
.tm .nm{max-width:120px}
}
`;

  function frame(o) {
    o = o || {};
    const style = document.createElement("style");
    style.textContent = CSS;
    document.head.appendChild(style);

    const themeId = Common.themeId(o.theme);
    Common.themeVars(document.documentElement, themeId);

    const title = o.title == null ? "" : String(o.title);
    document.title = title + " | תמרוגל";

    // A window that only shows the game (`viewer`) has no home, help or extra buttons: its
    // title bar keeps the sound and full-screen switches.
    const viewer = !!o.viewer;
    $("app").innerHTML =
      '<header class="gtop">' +
      `<div class="ttl">${Common.art(themeId, 32)}<span>${esc(title)}</span></div>` +
      (viewer
        ? ""
        : '<button type="button" class="ib" id="homeBtn" title="להתחלה" aria-label="חזרה להתחלה">⌂</button>' +
          (o.extraButtons || "")) +
      '<button type="button" class="ib" id="soundBtn" aria-pressed="true" title="צלילים (M)" aria-label="צלילים">🔊</button>' +
      '<button type="button" class="ib" id="fullBtn" title="מסך מלא (F)" aria-label="מסך מלא">⛶</button>' +
      (viewer ? "" : '<button type="button" class="ib" id="helpBtn" title="עזרה" aria-label="עזרה ומקשים">?</button>') +
      "</header>" +
      '<div id="teams" aria-live="polite"></div>' +
      '<main id="screen" aria-live="polite"></main>';

    const extra = document.createElement("div");
    extra.innerHTML =
      '<canvas id="confetti" aria-hidden="true" hidden></canvas>' +
      '<div class="overlay" id="helpDlg" hidden>' +
      '<div class="dlg" role="dialog" aria-modal="true" aria-labelledby="helpT">' +
      '<button type="button" class="x" data-close="helpDlg" aria-label="סגירה">×</button>' +
      `<h2 id="helpT">${esc(o.helpTitle || "איך משחקים")}</h2>` +
      (o.help || "") +
      '<div class="foot"><button type="button" class="btn btn--bad" id="resetBtn">↺ להתחיל משחק חדש</button></div>' +
      "</div></div>" +
      '<div class="overlay" id="sureDlg" hidden>' +
      '<div class="dlg" role="alertdialog" aria-modal="true" aria-labelledby="sureT" style="width:min(440px,100%)">' +
      '<button type="button" class="x" data-close="sureDlg" aria-label="סגירה">×</button>' +
      '<h2 id="sureT"></h2><p id="sureP"></p>' +
      '<div class="foot"><button type="button" class="btn btn--gold" id="sureYes">כן</button>' +
      '<button type="button" class="btn" data-close="sureDlg">ביטול</button></div>' +
      "</div></div>";
    while (extra.firstChild) document.body.appendChild(extra.firstChild);

    Common.sigWidth();

    const inApp = location.protocol === "http:" && location.host.startsWith("127.0.0.1");
    if (inApp) Common.keepAlive();

    $("soundBtn").addEventListener("click", () => {
      sound = !sound;
      const b = $("soundBtn");
      b.setAttribute("aria-pressed", String(sound));
      b.textContent = sound ? "🔊" : "🔇";
    });
    $("fullBtn").addEventListener("click", full);
    if (!viewer) $("helpBtn").addEventListener("click", () => open("helpDlg"));

    // Each dialog owns its clicks: a button with data-close, or the backdrop, closes it.
    for (const id of ["helpDlg", "sureDlg"]) $(id).addEventListener("click", dialogs.click);

    // Inside the program the signature's link asks the host to open the maker's site.
    const sig = document.querySelector(".sig");
    if (inApp && sig) {
      sig.addEventListener("click", (e) => {
        if (!(e.target instanceof Element && e.target.closest("a"))) return;
        e.preventDefault();
        fetch("/gosite").catch(() => {});
      });
    }

    // The game's keys come as `Common.keyOf` gives them: a Hebrew letter as the Latin letter
    // of its key.
    Common.onKey((k, e) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return false;
      // Tab goes round inside an open dialog and Escape closes it; while one is open no other
      // key acts.
      if (dialogs.key(e) || k === "escape" || dialogs.top()) return true;
      const a = document.activeElement;
      if (a && /^(INPUT|SELECT|TEXTAREA)$/.test(a.tagName)) return false;
      if (k === "f") full();
      else if (k === "m") $("soundBtn").click();
      else if (o.onKey) o.onKey(k, e);
      return true;
    });

    return inApp;
  }

  function sure(t, p, run) {
    $("sureT").textContent = t;
    $("sureP").textContent = p;
    $("sureYes").onclick = () => {
      close("sureDlg");
      run();
    };
    open("sureDlg");
    $("sureYes").focus();
  }

  function board(teams, active, onAdjust) {
    const box = $("teams");
    adjust = onAdjust;
    if (!box.dataset.wired) {
      box.dataset.wired = "1";
      box.addEventListener("click", (e) => {
        const b = e.target instanceof Element && e.target.closest("[data-adj]");
        if (!b || !adjust) return;
        const [i, step] = b.getAttribute("data-adj").split(":").map(Number);
        adjust(i, step);
      });
    }
    box.innerHTML = teams
      .map(
        (t, i) =>
          `<div class="tm${i === active ? " on" : ""}" data-tm="${i}">` +
          `<span class="nm">${esc(t.name)}</span>` +
          `<span class="sc" id="sc${i}">${esc(t.score)}</span>` +
          // A board without `onAdjust` only shows the scores.
          (typeof onAdjust === "function"
            ? '<span class="adj">' +
              `<button type="button" data-adj="${i}:1" aria-label="${esc("נקודה ל" + t.name)}">+</button>` +
              `<button type="button" data-adj="${i}:-1" aria-label="${esc("להוריד נקודה מ" + t.name)}">−</button>` +
              "</span>"
            : "") +
          "</div>"
      )
      .join("");
  }

  function bump(i) {
    const el = $("sc" + i);
    if (!el) return;
    el.classList.remove("bump");
    void el.offsetWidth;
    el.classList.add("bump");
  }

  function ranking(teams) {
    return teams.map((t, i) => ({ name: t.name, score: t.score, i })).sort((a, b) => b.score - a.score);
  }

  // `quiet` draws the same screen again (after a score correction) without the confetti,
  // the jingle and the entry animation.
  function winScreen(teams, title, quiet) {
    const r = ranking(teams);
    const tie = r.length > 1 && r[0].score === r[1].score;
    if (!quiet) {
      confetti();
      sWin();
    }
    const head = title ? title : tie ? "תיקו!" : "ניצחה: " + (r.length ? r[0].name : "");
    const lines = r.map((t, k) => `<div><span>${k + 1}. ${esc(t.name)}</span><b>${esc(t.score)}</b></div>`);
    return (
      `<div class="win${quiet ? "" : " pop"}">` +
      '<div class="trophy" aria-hidden="true">🏆</div>' +
      `<h1>${esc(head)}</h1>` +
      `<div class="rank">${lines.join("")}</div></div>`
    );
  }

  // Silences this window (true) or lets it sound again (false).
  function mute(on) {
    silent = !!on;
  }

  function tone(f, d, type, v, w) {
    if (!sound || silent) return;
    try {
      if (!audio) {
        const AC = window.AudioContext || window.webkitAudioContext;
        audio = new AC();
      }
      if (audio.state === "suspended" && audio.resume) audio.resume().catch(() => {});
      const t0 = audio.currentTime + (w || 0);
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = type || "sine";
      osc.frequency.value = f;
      gain.gain.setValueAtTime(0.0001, t0);
      gain.gain.exponentialRampToValueAtTime(v || 0.2, t0 + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + d);
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start(t0);
      osc.stop(t0 + d + 0.05);
    } catch (e) {
      /* no audio: the game goes on silently */
    }
  }

  function sDing() {
    tone(880, 0.18, "triangle", 0.22, 0);
    tone(1320, 0.35, "triangle", 0.2, 0.1);
  }
  function sPop() {
    tone(660, 0.12, "triangle", 0.2, 0);
    tone(990, 0.2, "triangle", 0.18, 0.09);
  }
  function sWrong() {
    tone(170, 0.5, "square", 0.14, 0);
    tone(140, 0.6, "square", 0.12, 0.12);
  }
  function sWin() {
    [523, 659, 784, 1047, 1319].forEach((f, k) => tone(f, 0.25, "triangle", 0.22, k * 0.1));
  }
  function sTick() {
    tone(1200, 0.05, "square", 0.05, 0);
  }
  function sBuzz() {
    tone(110, 0.9, "sawtooth", 0.16, 0);
  }
  function sSpin() {
    for (let k = 0; k < 14; k++) tone(500 + 40 * k, 0.05, "triangle", 0.08, 0.09 * k);
  }

  function bigX(n) {
    const el = document.createElement("div");
    el.className = "bigx";
    el.setAttribute("aria-hidden", "true");
    el.textContent = "✕".repeat(n > 0 ? n : 1);
    document.body.appendChild(el);
    sWrong();
    setTimeout(() => el.remove(), 950);
  }

  const CONFETTI_MS = 4200;
  const COLOURS = ["#f0c04f", "#fff", "#7ee2a8", "#5aa8ff", "#ff7aa8"];

  function confetti() {
    const cv = $("confetti");
    if (!cv) return;
    const run = ++confettiRun;
    cv.hidden = false;
    const W = window.innerWidth;
    const H = window.innerHeight;
    cv.width = W;
    cv.height = H;
    const ctx = cv.getContext("2d");
    if (!ctx) return;
    const rnd = (lo, hi) => lo + Math.random() * (hi - lo);
    const bits = [];
    for (let k = 0; k < 180; k++) {
      bits.push({
        x: rnd(0, W),
        y: rnd(-20 - H / 2, -20),
        r: rnd(4, 10),
        vy: rnd(2, 6),
        vx: rnd(-2, 2),
        a: rnd(0, 6),
        c: COLOURS[k % 5],
      });
    }
    const t0 = performance.now();
    const draw = () => {
      if (run !== confettiRun) return;
      ctx.clearRect(0, 0, W, H);
      for (const b of bits) {
        b.x += b.vx;
        b.y += b.vy;
        b.a += 0.1;
        ctx.save();
        ctx.translate(b.x, b.y);
        ctx.rotate(b.a);
        ctx.fillStyle = b.c;
        ctx.fillRect(-b.r / 2, -b.r / 4, b.r, b.r / 2);
        ctx.restore();
      }
      if (performance.now() - t0 < CONFETTI_MS) {
        requestAnimationFrame(draw);
      } else {
        ctx.clearRect(0, 0, W, H);
        cv.hidden = true;
      }
    };
    draw();
  }

  function Timer(sec, onTick, onEnd) {
    this.total = sec;
    this.left = sec;
    this.running = false;
    this._id = 0;
    this._onTick = onTick || (() => {});
    this._onEnd = onEnd || (() => {});
  }
  Timer.prototype.start = function () {
    if (this.running) return;
    this.running = true;
    this._id = setInterval(() => {
      this.left -= 1;
      this._onTick(this.left, this.total);
      if (this.left <= 0) {
        this.stop();
        this._onEnd();
      }
    }, 1000);
    this._onTick(this.left, this.total);
  };
  Timer.prototype.stop = function () {
    if (this._id) clearInterval(this._id);
    this._id = 0;
    this.running = false;
  };

  function timerHTML(left, total) {
    const p = total ? left / total : 0;
    return `<div class="timer${left <= 10 ? " low" : ""}" style="--p:${p.toFixed(3)}"><b>${esc(left)}</b></div>`;
  }

  function store(key) {
    return {
      get() {
        try {
          const s = window.localStorage.getItem(key);
          return s == null ? null : JSON.parse(s);
        } catch (e) {
          return null;
        }
      },
      set(v) {
        try {
          window.localStorage.setItem(key, JSON.stringify(v));
        } catch (e) {
          /* storage full or refused: the game goes on unsaved */
        }
      },
      clear() {
        try {
          window.localStorage.removeItem(key);
        } catch (e) {
          /* ignored */
        }
      },
    };
  }

  function full() {
    try {
      if (!document.fullscreenElement) {
        const el = document.documentElement;
        if (el.requestFullscreen) {
          const p = el.requestFullscreen();
          if (p && p.catch) p.catch(() => {});
        }
      } else if (document.exitFullscreen) {
        const p = document.exitFullscreen();
        if (p && p.catch) p.catch(() => {});
      }
    } catch (e) {
      /* refused */
    }
  }

  return {
    frame,
    close,
    sure,
    board,
    bump,
    ranking,
    winScreen,
    tone,
    mute,
    sDing,
    sPop,
    sWrong,
    sWin,
    sTick,
    sBuzz,
    sSpin,
    bigX,
    confetti,
    Timer,
    timerHTML,
    store,
    full,
    CSS,
  };
})();
