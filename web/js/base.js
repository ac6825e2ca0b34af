// Page frame of a program window: the token, the API call, messages, dialogs and the start.
var TOKEN = "__TOKEN__";
const Base = (() => {
  "use strict";

  const GONE = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
  const FAILED = "משהו לא הצליח. נסו שוב.";
  const NO_CHECK = "לא הצלחנו לבדוק עכשיו.";

  const $ = Common.$;

  let toastTimer = 0;
  let toastButtons = [];
  let news = null; // the last answer of "/api/news"
  let shownAd = null;
  let askRun = null;
  let startDone = null;
  let aliveTimer = 0;
  // Once the program is gone: the message and its buttons, shown again whenever another
  // message's time is over, until the user closes it.
  let goneMessage = null;
  const goneHooks = [];
  // True from the moment the terms are asked for until the user accepts them.
  let termsPending = false;

  // The maker's site address lives in one place in the page: the signature footer's link.
  const siteURL = () => {
    const a = document.querySelector("footer.sig a[href]");
    return a ? a.getAttribute("href") : "";
  };

  const text = Common.text;

  // A failure of `api`: an Error whose message, and whose text form, is the sentence for the user.
  const failure = (sentence) => {
    const e = new Error(sentence);
    e.toString = () => sentence;
    return e;
  };

  // The headers of every call to the host's API.
  const headers = () => ({ "X-Token": TOKEN, "Content-Type": "application/json" });

  async function api(path, body) {
    const init = {
      method: body === undefined ? "GET" : "POST",
      headers: headers(),
      cache: "no-store",
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    let answer;
    let raw;
    try {
      answer = await fetch(path, init);
      raw = await answer.text();
    } catch (e) {
      throw failure(GONE);
    }
    let value = {};
    if (raw !== "") {
      try {
        value = JSON.parse(raw);
      } catch (e) {
        value = {};
      }
    }
    if (answer.status < 200 || answer.status > 299) {
      const err = value !== null && typeof value === "object" ? value.error : undefined;
      throw failure(typeof err === "string" && err !== "" ? err : FAILED);
    }
    return value;
  }

  // Requests whose outcome nobody waits for.
  const quietly = (path, body) => api(path, body).catch(() => {});
  const openLink = (url) => quietly("/api/link", { url: text(url) });

  function hideToast() {
    clearTimeout(toastTimer);
    toastTimer = 0;
    const strip = $("toast");
    if (strip) strip.hidden = true;
  }

  // The strip's own time is over: back to the message of a program that is gone, if any.
  function toastTimeUp() {
    if (goneMessage) showGone();
    else hideToast();
  }

  // The program is gone: the message strip says so, in red, for as long as the window is
  // open (the user may close it), with the buttons the page's hooks give (the editor's own
  // download of the game). Each hook is told once.
  function showGone() {
    toast(goneMessage.text, goneMessage.buttons, true);
    clearTimeout(toastTimer);
    toastTimer = 0;
  }

  function programGone() {
    if (goneMessage) return;
    const buttons = [];
    let more = "";
    for (const hook of goneHooks) {
      const r = hook() || {};
      if (r.text) more += " " + r.text;
      if (Array.isArray(r.buttons)) buttons.push(...r.buttons);
    }
    goneMessage = { text: Common.GONE + more, buttons };
    showGone();
  }

  // `hook` is called once when the program is gone; it may give { text, buttons } for the
  // message.
  const whenGone = (hook) => {
    if (typeof hook === "function") goneHooks.push(hook);
  };
  const isGone = () => goneMessage !== null;

  function toast(message, buttons, bad) {
    const strip = $("toast");
    if (!strip) return;
    toastButtons = Array.isArray(buttons) ? buttons.filter(Boolean) : [];
    $("toastText").textContent = text(message);
    const holder = $("toastBtns");
    holder.textContent = "";
    toastButtons.forEach((b, i) => {
      const el = document.createElement("button");
      el.type = "button";
      el.className = "btn";
      el.dataset.i = String(i);
      el.textContent = text(b.label);
      holder.appendChild(el);
    });
    strip.classList.toggle("bad", !!bad);
    // Hide and show again so that a replacing message enters like a new one.
    strip.hidden = true;
    void strip.offsetWidth;
    strip.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(toastTimeUp, toastButtons.length ? 12000 : 5000);
  }

  function busy(message) {
    const veil = $("busy");
    if (!veil) return;
    $("busyText").textContent = message ? text(message) : "רגע...";
    veil.hidden = !message;
  }

  // The first field or button of a dialog, not its close button, takes the focus 30 ms after
  // it opens (whether it is visible does not matter).
  const FOCUSABLE = 'input:not([type="hidden"]), textarea, select, button:not(.x)';

  // The message strip and the busy veil lie above the overlays and stay usable. The terms
  // are left only through the start button; a click beside the about box never closes it.
  const dialogs = Common.dialogs({
    first: (overlay) => overlay.querySelector(FOCUSABLE),
    delay: 30,
    keep: (el) => el.id === "toast" || el.id === "busy",
    mayClose: (id) => !(id === "about" && termsPending),
    stays: ["about"],
  });
  const { open, close } = dialogs;

  function ask(title, message, yes, run) {
    if (typeof yes === "function" && run === undefined) {
      run = yes;
      yes = undefined;
    }
    $("askTitle").textContent = text(title);
    $("askText").textContent = text(message);
    $("askYes").textContent = yes ? text(yes) : "כן";
    askRun = typeof run === "function" ? run : null;
    open("askDlg");
  }

  function showAbout(first) {
    // Until the terms are accepted the box opens only in its first-run mode.
    if (first) termsPending = true;
    first = first || termsPending;
    $("firstRun").hidden = !first;
    $("aboutX").hidden = !!first;
    $("startBtn").disabled = !$("agree").checked;
    open("about");
  }

  function showAd() {
    const bar = $("news");
    const ads = news && Array.isArray(news.ads) ? news.ads : [];
    if (!bar) return;
    if (!ads.length) {
      shownAd = null;
      bar.hidden = true;
      return;
    }
    const ad = ads[0] && typeof ads[0] === "object" ? ads[0] : {};
    shownAd = ad;
    bar.textContent = "";
    const icon = document.createElement("span");
    icon.style.fontSize = "22px";
    icon.textContent = "📣";
    const p = document.createElement("p");
    if (text(ad.title) !== "") {
      const b = document.createElement("b");
      b.textContent = text(ad.title);
      p.append(b, " ");
    }
    p.append(text(ad.text));
    bar.append(icon, p);
    if (text(ad.link) !== "") {
      const more = document.createElement("button");
      more.type = "button";
      more.className = "btn btn--gold";
      more.dataset.ad = "link";
      more.textContent = text(ad.label) || "לפרטים";
      bar.append(more);
    }
    const x = document.createElement("button");
    x.type = "button";
    x.className = "x";
    x.dataset.ad = "close";
    x.setAttribute("aria-label", "סגירת ההודעה");
    x.textContent = "×";
    bar.append(x);
    // The bar may come into the page after the frame starts, so it takes its handler here.
    bar.onclick = adClick;
    bar.hidden = false;
  }

  function adClick(e) {
    const b = e.target instanceof Element ? e.target.closest("[data-ad]") : null;
    const ad = shownAd;
    if (!b || !ad) return;
    if (b.dataset.ad === "link") {
      openLink(ad.link);
      return;
    }
    quietly("/api/adseen", { id: ad.id });
    if (news && Array.isArray(news.ads) && news.ads[0] === ad) news.ads.shift();
    showAd();
  }

  async function checkUpdates(quiet) {
    const out = $("updText");
    if (!quiet && out) {
      out.textContent = "בודקים...";
      out.hidden = false;
    }
    try {
      const answer = await api("/api/news");
      news = answer;
      const newer = !!answer && answer.newer === true;
      if (!quiet && out) {
        const notes = text(answer.notes);
        out.dataset.url = newer ? text(answer.url) : "";
        if (answer.error === true) out.textContent = "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.";
        else if (newer) out.textContent = "יש גרסה חדשה: " + text(answer.latest) + (notes !== "" ? ". " + notes : "");
        else out.textContent = "יש לכם את הגרסה החדשה ביותר.";
        if (newer) {
          const get = document.createElement("button");
          get.type = "button";
          get.className = "btn btn--gold";
          get.dataset.dl = "1";
          get.textContent = "⬇ להורדת הגרסה החדשה";
          out.append(document.createElement("br"), get);
        }
      } else if (newer) {
        const url = answer.url;
        toast("יש גרסה חדשה של התוכנה (" + text(answer.latest) + "). העבודות השמורות יישארו.", [
          { label: "⬇ להורדה", run: () => openLink(url) },
        ]);
      }
      showAd();
    } catch (e) {
      if (!quiet && out) {
        out.textContent = NO_CHECK;
        out.hidden = false;
      }
    }
  }

  function start(aboutText, onReady) {
    const about = $("aboutText");
    if (about) about.textContent = text(aboutText);
    if (!aliveTimer) aliveTimer = Common.keepAlive(programGone);
    return api("/api/state").then((state) => {
      startDone = () => {
        termsPending = false;
        quietly("/api/accept", {});
        close("about");
        if (onReady && typeof onReady.firstRunDone === "function") onReady.firstRunDone();
      };
      const prefs = state && typeof state === "object" ? state.prefs : null;
      if (!prefs || prefs.accepted !== true) showAbout(true);
      setTimeout(() => checkUpdates(true), 1500);
      return state;
    });
  }

  // The page's one click listener: the overlays' close buttons and backdrops, which other
  // modules' dialogs share, and the https links anywhere in the page.
  function onClick(e) {
    if (dialogs.click(e)) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    const link = target.closest("a[href]");
    if (link && link.href.startsWith("https://")) {
      e.preventDefault();
      openLink(link.href);
    }
  }

  // Tab and Escape for the dialogs; Escape with no dialog to close hides the message strip.
  // An Escape that closed a dialog goes no further.
  function onKey(k, e) {
    const theirs = dialogs.key(e);
    if (theirs && k === "escape") {
      e.stopImmediatePropagation();
      return true;
    }
    if (theirs || k !== "escape") return false;
    const strip = $("toast");
    if (strip && !strip.hidden) hideToast();
    return false;
  }

  function wire() {
    Common.sigWidth();
    document.addEventListener("click", onClick);
    Common.onKey(onKey);
    const on = (id, type, fn) => {
      const el = $(id);
      if (el) el.addEventListener(type, fn);
    };
    on("toastX", "click", hideToast);
    on("toastBtns", "click", (e) => {
      const b = e.target instanceof Element ? e.target.closest("[data-i]") : null;
      if (!b) return;
      const entry = toastButtons[Number(b.dataset.i)];
      toastTimeUp();
      if (entry && typeof entry.run === "function") entry.run();
    });
    on("askYes", "click", () => {
      const run = askRun;
      askRun = null;
      close("askDlg");
      if (run) run();
    });
    on("aboutX", "click", () => close("about"));
    on("agree", "change", () => {
      $("startBtn").disabled = !$("agree").checked;
    });
    on("startBtn", "click", () => {
      if (!$("agree").checked) return;
      if (startDone) startDone();
      else {
        termsPending = false;
        close("about");
      }
    });
    on("updBtn", "click", () => checkUpdates(false));
    on("siteBtn", "click", () => openLink(siteURL()));
    on("updText", "click", (e) => {
      const b = e.target instanceof Element ? e.target.closest("[data-dl]") : null;
      if (b) openLink($("updText").dataset.url);
    });
  }

  if (typeof document !== "undefined") wire();

  return { $, api, headers, toast, busy, open, close, ask, showAbout, start, whenGone, isGone };
})();
