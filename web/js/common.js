// Shared kit of every game page: themes and their pictures, safe text, value clamping, the
// steady random source, the packing of game data, the run builder of the Word model, and the
// pieces that the windows share: the element lookup, the keep-alive, the dialogs and the keys.
const Common = (() => {
  "use strict";

  const THEMES = {
    chanukah: { name: "חנוכה", a: "#f0c04f", b: "#0b1d49", c: "#1a4fc4", ink: "#0b1d49", paper: "#fffaf0" },
    purim: { name: "פורים", a: "#ff8a3d", b: "#3b0f5c", c: "#8e2bd1", ink: "#3b0f5c", paper: "#fff7f2" },
    pesach: { name: "פסח", a: "#d9a441", b: "#5a1020", c: "#a3263c", ink: "#5a1020", paper: "#fffaf3" },
    torah: { name: "תורה ופרשה", a: "#e6c27a", b: "#2a1b0e", c: "#7a4a1f", ink: "#2a1b0e", paper: "#fffbf3" },
    kids: { name: "ילדים", a: "#ffd23f", b: "#0d3b66", c: "#ee4266", ink: "#0d3b66", paper: "#fffdf2" },
    general: { name: "כללי", a: "#38d39f", b: "#06283d", c: "#1363a8", ink: "#06283d", paper: "#f6fbff" },
  };
  // The id of a listed theme; `general` stands in for any other value.
  const themeId = (id) => (Object.prototype.hasOwnProperty.call(THEMES, id) ? id : "general");
  const themeOf = (id) => THEMES[themeId(id)];

  // The string form of a value; null and undefined give the empty text.
  const text = (v) => (v === null || v === undefined ? "" : String(v));

  const ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  const esc = (s) => text(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);

  // Lone surrogates cannot travel as JSON to the host; they become U+FFFD. A cut never
  // falls between the two halves of a pair.
  const whole = (s) => s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
  const str = (v, max) => {
    const s = whole(text(v));
    if (typeof max !== "number" || max < 0 || s.length <= max) return s;
    const high = s.charCodeAt(max - 1);
    return s.slice(0, high >= 0xd800 && high <= 0xdbff ? max - 1 : max);
  };

  // Leading blanks, a sign and digits; whatever follows is ignored. No number gives `def` as is.
  function int(v, lo, hi, def) {
    let n;
    if (typeof v === "number") n = Number.isFinite(v) ? Math.trunc(v) : NaN;
    else n = parseInt(text(v), 10);
    if (Number.isNaN(n)) return def;
    if (typeof lo === "number" && n < lo) n = lo;
    if (typeof hi === "number" && n > hi) n = hi;
    return n === 0 ? 0 : n;
  }

  // Mulberry32 over unsigned 32-bit words.
  function rng(seed) {
    let state = Number(seed) >>> 0;
    if (state === 0) state = 1;
    return () => {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  function shuffle(list, r) {
    const out = Array.from(list || []);
    for (let i = out.length - 1; i > 0; i--) {
      const j = Math.floor(r() * (i + 1));
      const keep = out[i];
      out[i] = out[j];
      out[j] = keep;
    }
    return out;
  }

  function newSeed() {
    const c = typeof crypto !== "undefined" && crypto && crypto.getRandomValues ? crypto : null;
    const word = c ? c.getRandomValues(new Uint32Array(1))[0] : Math.floor(Math.random() * 4294967296);
    return (word % 2147483647) + 1;
  }

  // Packing: the game's JSON as UTF-8, each byte XORed with a key that holds the kind word and
  // the JSON's length in UTF-16 units, then Base64. It hides the words; it is not encryption.
  const PACK_WORD = "velmar";
  const PACK_SEP = "|";
  const packKey = (kind, n) => PACK_WORD + PACK_SEP + text(kind) + PACK_SEP + text(n);

  function scramble(bytes, key) {
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) out[i] = bytes[i] ^ key.charCodeAt(i % key.length);
    return out;
  }

  function toBase64(bytes) {
    let bin = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  }

  function fromBase64(b64) {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  function pack(d, kind) {
    const json = JSON.stringify(d === undefined ? null : d);
    const n = json.length;
    const bytes = scramble(new TextEncoder().encode(json), packKey(kind, n));
    return { packed: toBase64(bytes), n };
  }

  function unpack(p, kind) {
    if (!p || typeof p !== "object" || !p.packed) return p;
    const bytes = scramble(fromBase64(String(p.packed)), packKey(kind, String(p.n)));
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  }

  // Pictures of the themes, drawn in a 80 by 76 box.
  const round2 = (x) => Math.round(x * 100) / 100;
  const dot = (x, y, r) => `<circle cx="${x}" cy="${y}" r="${r}"/>`;
  const sparkle = (cx, cy, r) => {
    const k = round2(r * 0.22);
    const p = (x, y) => `${round2(x)} ${round2(y)}`;
    return (
      `<path d="M${p(cx, cy - r)} Q${p(cx + k, cy - k)} ${p(cx + r, cy)} Q${p(cx + k, cy + k)} ${p(cx, cy + r)} ` +
      `Q${p(cx - k, cy + k)} ${p(cx - r, cy)} Q${p(cx - k, cy - k)} ${p(cx, cy - r)}Z"/>`
    );
  };
  const flame = (x, top) =>
    `<path d="M${x} ${top}Q${x + 3} ${top + 5} ${x} ${top + 7}Q${x - 3} ${top + 5} ${x} ${top}Z"/>`;

  function menorah() {
    const xs = [12, 19, 26, 33, 47, 54, 61, 68];
    const arms = [
      [12, 68, 54],
      [19, 61, 49],
      [26, 54, 45],
      [33, 47, 42],
    ];
    let lines = "M16 70H64M40 70V22";
    for (const x of xs) lines += `M${x} 40V28`;
    for (const [l, r, y] of arms) lines += `M${l} 40Q${l} ${y} 40 ${y}Q${r} ${y} ${r} 40`;
    const flames = xs.map((x) => flame(x, 17)).join("") + flame(40, 10);
    return { attrs: 'stroke-linecap="round"', lines: `<path d="${lines}"/>`, filled: flames };
  }

  const PICTURES = {
    chanukah: menorah,
    purim: () => ({
      attrs: 'stroke-linejoin="round"',
      lines:
        '<path d="M12 30Q40 18 68 30Q66 48 52 56L40 50L28 56Q14 48 12 30Z"/>' +
        '<circle cx="29" cy="37" r="4"/><circle cx="51" cy="37" r="4"/>' +
        '<path d="M68 30Q75 20 72 8M12 30Q5 20 8 8"/>',
      filled: dot(72, 8, 3) + dot(8, 8, 3),
    }),
    pesach: () => ({
      attrs: 'stroke-linejoin="round"',
      lines:
        '<path d="M26 14H54Q53 34 40 40Q27 34 26 14Z"/><path d="M40 40V58M30 62H50"/>' +
        '<rect x="8" y="52" width="22" height="16" rx="2"/><rect x="50" y="52" width="22" height="16" rx="2"/>',
      filled: dot(14, 58, 1.4) + dot(22, 62, 1.4) + dot(58, 58, 1.4) + dot(66, 62, 1.4),
    }),
    torah: () => ({
      attrs: 'stroke-linecap="round"',
      lines:
        '<rect x="20" y="16" width="40" height="44" rx="3"/>' +
        '<path d="M14 10V66M66 10V66M28 28H52M28 36H52M28 44H52M28 52H44"/>',
      filled: dot(14, 8, 4) + dot(66, 8, 4) + dot(14, 68, 4) + dot(66, 68, 4),
    }),
    kids: () => ({
      attrs: 'stroke-linejoin="round"',
      lines:
        '<circle cx="24" cy="44" r="16"/><path d="M50 60L60 24L70 60Z"/>' +
        '<path d="M14 18L22 42L1.07 27.35L26.93 27.35L6 42Z"/>',
      filled: "",
    }),
    general: () => ({
      attrs: 'stroke-linecap="round" stroke-linejoin="round"',
      lines: '<path d="M40 10A18 18 0 0 0 30 43V50H50V43A18 18 0 0 0 40 10Z"/><path d="M32 58H48M34 66H46"/>',
      filled: sparkle(64, 21, 7) + sparkle(14, 39.5, 5.5),
    }),
  };

  function art(theme, size) {
    const w = Number(size) > 0 ? Number(size) : 80;
    const open = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 76" width="${w}" height="${round2(w * 0.95)}" aria-hidden="true"`;
    if (!Object.prototype.hasOwnProperty.call(PICTURES, theme)) return `${open}></svg>`;
    const a = THEMES[theme].a;
    const pic = PICTURES[theme]();
    const filled = pic.filled ? `<g fill="${a}" stroke="none">${pic.filled}</g>` : "";
    return `${open} fill="none" stroke="${a}" stroke-width="3" ${pic.attrs}>${pic.lines}${filled}</svg>`;
  }

  function themeVars(el, theme) {
    const t = themeOf(theme);
    el.style.setProperty("--ta", t.a);
    el.style.setProperty("--tb", t.b);
    el.style.setProperty("--tc", t.c);
  }

  function R(value, o) {
    const run = o && typeof o === "object" ? o : {};
    run.text = text(value);
    return run;
  }

  // The elements in `box` that Tab can reach now.
  const TABBABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex]';
  function tabbables(box) {
    return Array.from(box.querySelectorAll(TABBABLE)).filter(
      (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0
    );
  }

  // Tab and Shift+Tab go round inside `box` (an open dialog).
  function cycleTab(box, e) {
    const list = tabbables(box);
    e.preventDefault();
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    let next;
    if (at < 0) next = e.shiftKey ? list.length - 1 : 0;
    else next = (at + (e.shiftKey ? list.length - 1 : 1)) % list.length;
    list[next].focus();
  }

  // The element with the id `id`.
  const $ = (id) => document.getElementById(id);

  // The window's tie to the program. The page holds a WebSocket on "/window", which the
  // program counts as an open window for as long as it stays open, whatever the browser does
  // to the page's timers (a hidden, covered or frozen page keeps it; the browser closes it
  // when the window goes). Beside it the page calls "/alive" every 5 seconds, as pages of
  // earlier versions do, so that a program that refused the socket (too many windows) still
  // sees the window. When the program is gone (the socket closes and "/alive" gets no answer,
  // or the program that answers is another run, one that took the port over) `onGone` is
  // called once and the calls stop; without `onGone` the page shows the message itself.
  // Gives the interval's id.
  const ALIVE_MS = 5000;
  const GONE = "התוכנה נסגרה, והחלון הזה כבר לא מחובר אליה. פתחו אותה שוב.";
  function keepAlive(onGone) {
    let mark = null; // the run's mark, sent by the program when the socket opens
    let socket = null;
    let gone = false;
    let misses = 0;
    let interval = 0;
    const alive = () => fetch("/alive", { cache: "no-store" }).then((r) => r.status === 204);
    function lost() {
      if (gone) return;
      gone = true;
      clearInterval(interval);
      if (socket) socket.onclose = null;
      if (socket) socket.close();
      socket = null;
      if (typeof onGone === "function") onGone();
      else showGone();
    }
    function connect() {
      if (gone || socket || typeof WebSocket !== "function") return;
      try {
        socket = new WebSocket("ws://" + location.host + "/window");
      } catch (e) {
        socket = null;
        return;
      }
      socket.onmessage = (e) => {
        const m = String(e.data);
        if (mark === null) mark = m;
        else if (m !== mark) lost();
      };
      socket.onclose = () => {
        socket = null;
        // Closed by the program's end, or refused: ask at once whether it is still there.
        alive().then((ok) => {
          if (ok) setTimeout(connect, 1000);
          else lost();
        }, lost);
      };
    }
    connect();
    // Two calls in a row without the program's answer: it is gone.
    const miss = () => {
      misses += 1;
      if (misses >= 2) lost();
    };
    interval = setInterval(() => {
      alive().then((ok) => {
        if (!ok) return miss();
        misses = 0;
        connect();
      }, miss);
    }, ALIVE_MS);
    return interval;
  }

  // The message of a window whose program is gone, for pages without the frame's message
  // strip: a strip of its own at the foot of the window, never printed.
  function showGone() {
    if (typeof document === "undefined" || document.getElementById("goneStrip")) return;
    const strip = document.createElement("div");
    strip.id = "goneStrip";
    strip.setAttribute("role", "alert");
    strip.style.cssText =
      "position:fixed;bottom:16px;left:16px;right:16px;margin-inline:auto;width:fit-content;" +
      "max-width:calc(100vw - 32px);z-index:70;padding:10px 20px;border-radius:16px;" +
      "background:#ffe4e0;color:#0b1226;font:600 16px system-ui,sans-serif;direction:rtl;" +
      "box-shadow:0 20px 50px -12px rgba(0,0,0,.7)";
    strip.textContent = GONE;
    const style = document.createElement("style");
    style.textContent = "@media print{#goneStrip{display:none!important}}";
    document.head.appendChild(style);
    document.body.appendChild(strip);
  }

  // The dialogs of a page: overlays (class "overlay", shown and hidden by the attribute
  // hidden, each holding one dialog) that open over the page and give the focus back when
  // they close. While one is open the rest of the page is inert, and the last open overlay
  // in document order lies on top. Options, all optional:
  //   first(overlay)  the element that takes the focus when the overlay opens (its first button)
  //   delay           milliseconds before that focus moves (at once when not given)
  //   keep(el)        true for a child of the body that stays usable above the overlays
  //   mayClose(id)    false keeps that overlay open against every way of closing it
  //   stays           ids of overlays that a click on their backdrop does not close
  function dialogs(o) {
    const opts = o || {};
    const back = []; // the elements that had the focus when the open overlays opened
    const shown = () => Array.from(document.querySelectorAll(".overlay")).filter((el) => !el.hidden);
    const top = () => shown().pop() || null;
    const mayClose = (id) => !opts.mayClose || opts.mayClose(id);

    function modal() {
      const over = top();
      for (const el of Array.from(document.body.children)) {
        const usable = !over || el === over || el.contains(over) || !!(opts.keep && opts.keep(el));
        if (el.inert !== !usable) el.inert = !usable;
      }
    }

    // An overlay that is already open keeps its place on the stack and takes the focus again.
    function open(id) {
      const overlay = $(id);
      if (!overlay) return;
      if (overlay.hidden) back.push(document.activeElement);
      overlay.hidden = false;
      modal();
      const focus = () => {
        if (overlay.hidden) return;
        const target = (opts.first && opts.first(overlay)) || overlay.querySelector("button");
        if (target) target.focus();
      };
      if (opts.delay === undefined) focus();
      else setTimeout(focus, opts.delay);
    }

    // Hides the overlay and gives the focus back to where it was when the overlay opened;
    // when that element is gone, the focus stays inside the overlay below, if any.
    function close(id) {
      const overlay = $(id);
      if (!overlay || overlay.hidden || !mayClose(id)) return;
      overlay.hidden = true;
      modal();
      const was = back.pop();
      if (was && was.isConnected && typeof was.focus === "function") was.focus();
      const over = top();
      if (over && !over.contains(document.activeElement)) {
        const first = tabbables(over)[0];
        if (first) first.focus();
      }
    }

    // Tab (without Ctrl, Alt or Meta) and Escape: Tab goes round inside the top overlay,
    // Escape closes it. Gives true when the key was the dialogs' own.
    function key(e) {
      if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        const over = top();
        if (over) cycleTab(over, e);
        return true;
      }
      if (e.key !== "Escape") return false;
      const over = top();
      if (!over || !mayClose(over.id)) return false;
      close(over.id);
      e.preventDefault();
      return true;
    }

    // A click inside an element with data-close closes the overlay that it names; a click
    // on an overlay itself (its backdrop, beside the dialog) closes that overlay. Gives true
    // when the click was the dialogs' own.
    function click(e) {
      const target = e.target instanceof Element ? e.target : null;
      if (!target) return false;
      const closer = target.closest("[data-close]");
      if (closer) {
        close(closer.getAttribute("data-close"));
        return true;
      }
      if (!target.classList.contains("overlay")) return false;
      if (!(opts.stays || []).includes(target.id)) close(target.id);
      return true;
    }

    return { open, close, top, key, click };
  }

  // The keyboard of every page: a shortcut is a Latin letter, and the Hebrew letter on the
  // same key of the Hebrew layout counts as that letter (so do the letters of any other layout
  // whose key the browser names).
  const HEBREW_LETTERS = "קראטוןםפשדגכעיחלךףזסבהנמצתץ";
  const LATIN_LETTERS = "ertyuiopasdfghjkl;zxcvbnm,.";
  const HEBREW_KEYS = Object.fromEntries(Array.from(HEBREW_LETTERS, (h, i) => [h, LATIN_LETTERS[i]]));

  // The key of a key event in lower case, a letter as its Latin letter whatever the layout:
  // "s" for S and for ד, " " for Space, "enter", "escape", "tab".
  function keyOf(e) {
    const key = text(e && e.key);
    if (Object.prototype.hasOwnProperty.call(HEBREW_KEYS, key)) return HEBREW_KEYS[key];
    if (/^\p{L}$/u.test(key) && !/^[a-z]$/i.test(key)) {
      const code = /^Key([A-Z])$/.exec(text(e.code));
      if (code) return code[1].toLowerCase();
    }
    return key.toLowerCase();
  }

  // The one key listener of a page: every module adds its handler `fn(k, e)` here, with k the
  // key as `keyOf` gives it. Handlers run in the order they were added; one that gives true
  // has taken the key, and those after it do not see it.
  const keyHandlers = [];
  function onKey(fn) {
    if (!keyHandlers.length) {
      document.addEventListener("keydown", (e) => {
        const k = keyOf(e);
        for (const handler of keyHandlers.slice()) if (handler(k, e) === true) return;
      });
    }
    keyHandlers.push(fn);
  }

  // The credit of the signature footer opens to its measured width: a width moves
  // smoothly only towards a length.
  function sigWidth() {
    const span = document.querySelector("footer.sig span");
    if (!span) return;
    const measure = () => {
      const text = Math.max(0, ...Array.from(span.children, (c) => c.scrollWidth));
      // The open credit's side padding (12px and 14px) and a pixel for rounding.
      if (text > 0) span.style.setProperty("--sigw", Math.min(260, text + 27) + "px");
    };
    measure();
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(measure, () => {});
  }

  return {
    THEMES,
    themeId,
    themeOf,
    text,
    esc,
    str,
    int,
    rng,
    shuffle,
    newSeed,
    pack,
    unpack,
    art,
    themeVars,
    R,
    tabbables,
    cycleTab,
    sigWidth,
    $,
    keepAlive,
    GONE,
    dialogs,
    keyOf,
    onKey,
  };
})();
