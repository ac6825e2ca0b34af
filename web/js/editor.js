// The word-card editor page: the game's own parts that the editor shell (UIKit) runs with
// (the sample, the form of the game's settings, its card rows, the preview card, the clean
// copy and the advice), and the dialog that makes one game from several ready games. The
// editor page takes this module in after the ready games (Decks) and calls `Editor.start`.
const Editor = (() => {
  "use strict";

  const LIM = Core.LIMITS;
  const $ = Common.$;

  // The document being edited, as the shell holds it; null until the shell fills the form.
  let D = null;
  // The shell's handle, which the page tells of each change of the user's.
  let shell = null;
  // The full card in the preview, and what the preview box was last written with.
  let cur = 0;
  let shownPreview = "";
  let shownTheme = "";

  // The sample game: a new copy of the first 48 cards of the ready Chanukah game on every call.
  function SAMPLE() {
    return Decks.sample();
  }

  // A quick-paste line: "word: forbidden, words" or tab-separated pieces.
  function parseLine(line) {
    const p = String(line).split(/[:\t]/);
    if (p.length < 2) return null;
    return { w: p[0].trim().slice(0, LIM.w), x: p.slice(1).join(",").trim().slice(0, LIM.x) };
  }

  function clean(d) {
    const n = Core.normalize(d);
    n.cards = n.cards.filter((c) => c.w.trim() !== "" && Core.banned(c).length > 0);
    return n;
  }

  // The advice on the number of cards, then the first hint about the words, with a count of the
  // others: both only suggest.
  function advice(d) {
    const h = Core.hints(d).list;
    const more = h.length > 1 ? " (ועוד " + (h.length - 1) + ")" : "";
    return [Core.advice(d), h.length ? h[0] + more : ""].filter(Boolean).join(" ");
  }

  // ---- the form ----

  function fill(d) {
    D = d;
    cur = 0;
    $("title").value = d.title;
    $("audience").value = d.audience;
    UIKit.themes($("themes"), d.theme);
    for (const name of ["seconds", "turns", "skips"]) {
      for (const r of document.querySelectorAll('input[type=radio][name="' + name + '"]'))
        r.checked = Number(r.value) === d[name];
    }
    $("penalty").checked = d.penalty;
    showPrint(d);
    Edit.teams($("teamsBox"), { list: () => D.teams, min: 2, max: LIM.teams, onChange: () => shell.update() });
    Edit.rows($("cards"), {
      frame: Base,
      list: () => D.cards,
      limit: LIM.cards,
      noun: "כרטיס",
      cols: [
        { f: "w", ph: "המילה", max: LIM.w, flex: 1, label: "המילה" },
        { f: "x", ph: "מילים אסורות, עם פסיק ביניהן", max: LIM.x, flex: 2.4, label: "מילים אסורות" },
      ],
      marks: () => Core.problems(D).marks,
      hints: () => Core.hints(D).marks,
      onChange: () => shell.update(),
      paste: {
        help: "כל כרטיס בשורה: המילה, נקודתיים, והמילים האסורות עם פסיק. למשל: סביבון: מסתובב, נס, גדול",
        ph: "סביבון: מסתובב, נס, גדול, היה, פה\nסופגנייה: ריבה, מטוגן, בצק",
        parse: parseLine,
      },
    });
  }

  // ---- the print choices ----
  // The radio groups and boxes of the print panel, by the member of `print` they set.
  const PRINT_RADIOS = { pLayout: "layout", pFlip: "flip", pBack: "back", pSize: "size" };
  const PRINT_BOXES = { pMarks: "marks", pLines: "lines" };
  const LAYOUT_HINTS = {
    front: "כל כרטיס לבד, בלי גב.",
    fold: "מדפיסים על צד אחד, מקפלים כל פס לאורך הקו שבאמצע וגוזרים: כרטיס כפול עם גב, בלי הדפסה דו-צדדית.",
    duplex: "אחרי כל דף של כרטיסים בא דף של גבים. מדפיסים משני צדי הדף, וכל גב נופל מאחורי הכרטיס שלו.",
  };

  // Draws the print choices of `d` into the panel, with what the Word file cannot hold of them.
  function showPrint(d) {
    const p = { ...Core.PRINT, ...(d.print || {}) };
    for (const [name, key] of Object.entries(PRINT_RADIOS))
      for (const r of document.querySelectorAll('input[type=radio][name="' + name + '"]'))
        r.checked = r.value === p[key];
    for (const [id, key] of Object.entries(PRINT_BOXES)) $(id).checked = p[key];
    $("pLayoutHint").textContent = LAYOUT_HINTS[p.layout];
    $("pFlipBox").hidden = p.layout !== "duplex";
    $("pBackBox").hidden = p.layout === "front";
    // The cards' part box tells how many cards a sheet holds in this layout and size.
    const box = document.querySelector('#parts input[value="cards"]');
    const small = box && box.closest("label").querySelector("small");
    if (small) small.textContent = Core.sheetHint(d);
    const limit = Core.docLimits(d);
    $("docxNoteText").textContent = limit;
    $("docxNote").hidden = limit === "";
  }

  // Sets one print choice; the document keeps `print` only while a choice differs from the
  // defaults.
  function setPrint(key, value) {
    const p = Core.normalize({ print: { ...Core.PRINT, ...(D.print || {}), [key]: value } }).print;
    if (p) D.print = p;
    else delete D.print;
    showPrint(D);
  }

  // The Word button, when the Word file cannot hold the chosen layout: the reason, and the PDF
  // instead. Runs before the shell's own handler of the button.
  function wordLimit(e) {
    const b = e.target instanceof Element ? e.target.closest("#docxBtn") : null;
    if (!b || !D || !(D.print && D.print.layout === "duplex" && D.print.flip === "short")) return;
    e.stopImmediatePropagation();
    Base.toast(Core.docLimits(D), [{ label: "לשמירה כ-PDF", run: () => $("pdfBtn").click() }], true);
  }

  // The title and the audience as they are typed.
  function typed(e) {
    const t = e.target;
    if (!D || (t.id !== "title" && t.id !== "audience")) return;
    D[t.id] = t.value;
    shell.update();
  }

  // The penalty box, the theme and the rules' radio buttons.
  function picked(e) {
    const t = e.target;
    if (!D) return;
    if (t.id === "penalty") D.penalty = t.checked;
    else if (t.type === "radio" && t.name === "theme") D.theme = t.value;
    else if (t.type === "radio" && (t.name === "seconds" || t.name === "turns" || t.name === "skips"))
      D[t.name] = Number(t.value);
    else if (t.type === "radio" && Object.prototype.hasOwnProperty.call(PRINT_RADIOS, t.name))
      setPrint(PRINT_RADIOS[t.name], t.value);
    else if (Object.prototype.hasOwnProperty.call(PRINT_BOXES, t.id)) setPrint(PRINT_BOXES[t.id], t.checked);
    else return;
    shell.update();
  }

  // ---- the preview ----

  function preview(d) {
    const box = $("prev");
    if (d.theme !== shownTheme) {
      shownTheme = d.theme;
      Common.themeVars(box, d.theme);
    }
    const P = Core.playable(d);
    const count = "(" + P.length + " מלאים)";
    if ($("cnt").textContent !== count) $("cnt").textContent = count;
    if (cur >= P.length) cur = 0;
    let h =
      '<div class="pt">' + Common.art(d.theme, 26) + "<span>" + Common.esc(d.title || "קומברית") + "</span></div>";
    if (P.length) {
      const c = P[cur];
      h +=
        `<div class="pv"><div class="card"><div class="w">${Common.esc(c.w)}</div>` +
        `<ul>${c.x.map((x) => "<li>" + Common.esc(x) + "</li>").join("")}</ul></div>` +
        '<div class="pnav"><button type="button" data-pv="-1" aria-label="הכרטיס הקודם">→</button>' +
        `<span>כרטיס ${cur + 1} מתוך ${P.length}</span>` +
        '<button type="button" data-pv="1" aria-label="הכרטיס הבא">←</button></div></div>';
    } else {
      h += '<p class="pempty">עוד אין כרטיסים מלאים.</p>';
    }
    // Most keystrokes leave the preview as it was; rewriting it would cost a layout each time.
    if (h !== shownPreview || !box.firstChild) {
      shownPreview = h;
      box.innerHTML = h;
    }
  }

  // The preview's arrows walk the full cards around; the focus stays on the arrow pressed.
  function previewStep(e) {
    const b = e.target.closest("[data-pv]");
    if (!b || !D) return;
    const n = Core.playable(D).length;
    if (!n) return;
    const step = Number(b.dataset.pv);
    cur = (cur + step + n) % n;
    preview(D);
    const again = $("prev").querySelector('[data-pv="' + step + '"]');
    if (again) again.focus();
  }

  // ---- a game of cards from several ready games ----
  // The tile before the empty game opens its own dialog on top of the new-game dialog; the game is
  // made only by that dialog's button, so closing it in any way leaves everything as it was. The
  // button then hands the made game to the shell, which loads it the way every new game is
  // loaded, with its own message.
  const MIX = {
    icon: "🎲",
    label: "משחק מכמה משחקים מוכנים",
    small: "בוחרים נושאים וכמה כרטיסים",
    open: () => mixOpen(),
    decks: true,
  };
  // The dialog's box of ready games, one choice each; set by `start`.
  let mixDecks = null;

  const mixDecksHTML = () =>
    Decks.LIST.map(
      (deck) =>
        `<label class="check"><input type="checkbox" value="${Common.esc(deck.theme)}"> ` +
        `${Common.esc(Common.THEMES[deck.theme].name)} <small>(${deck.count})</small></label>`
    ).join("");

  // What the advice asks for with the teams, turns and seconds of `d`, within the limits.
  function mixNeed(d) {
    const need = d.teams.length * d.turns * Math.round(d.seconds / 10);
    return Math.min(LIM.cards, Math.max(Core.MIN_CARDS, need));
  }

  const mixChosen = () => Array.from(mixDecks.querySelectorAll("input:checked"), (b) => b.value);

  function mixHint() {
    const themes = mixChosen();
    const have = Decks.LIST.filter((k) => themes.includes(k.theme)).reduce((n, k) => n + k.count, 0);
    $("mixHint").textContent = themes.length
      ? `במשחקים שנבחרו יש ${have} כרטיסים. למשחק של ${D.teams.length} קבוצות, ${D.turns} תורות ` +
        `ו-${D.seconds} שניות כדאי בערך ${mixNeed(D)}.`
      : "בחרו משחק מוכן אחד או יותר.";
  }

  function mixOpen() {
    for (const b of mixDecks.querySelectorAll("input")) b.checked = false;
    $("mixCount").value = String(mixNeed(D));
    mixHint();
    Base.open("mixDlg");
  }

  // The message of a made game of `got` cards from the ready games `themes`, of `want` asked for.
  const mixMessage = (got, want, themes) =>
    `נפתח משחק עם ${got} כרטיסים מ${Decks.names(themes)}.` +
    (got < want ? " אין בהם יותר כרטיסים שונים." : "") +
    " אפשר לשנות בו הכול.";

  function mixGo() {
    const themes = mixChosen();
    if (!themes.length) {
      Base.toast("בחרו לפחות משחק מוכן אחד.", null, true);
      mixDecks.querySelector("input").focus();
      return;
    }
    const want = Common.int($("mixCount").value, Core.MIN_CARDS, LIM.cards, mixNeed(D));
    const made = Decks.mix(themes, want, Common.rng(Common.newSeed()), D);
    Base.close("mixDlg");
    shell.load(made, mixMessage(made.cards.length, want, themes));
  }

  // ---- the ready games' cards ----
  // The page carries the sample's cards only; the rest come from the host once the page has
  // painted. Until they are in, the tiles of the ready games and of the game from several are
  // shown but cannot be pressed (the choices marked `decks`); if the host does not give them,
  // the new-game dialog asks again when it opens and says why they are missing.
  function deckTiles(ready) {
    const options = newOptions();
    for (const b of $("newPick").querySelectorAll("[data-new]"))
      if ((options[Number(b.dataset.new)] || {}).decks) {
        b.disabled = !ready;
        b.setAttribute("aria-busy", ready ? "false" : "true");
      }
  }

  function loadDecks(tell) {
    if (Decks.ready()) return;
    deckTiles(false);
    Decks.load(() => Base.api("/api/decks")).then(
      () => deckTiles(true),
      (e) => {
        if (tell) Base.toast(String((e && e.message) || e), null, true);
      }
    );
  }

  // ---- the page ----

  // The choices of the new-game dialog: the ready games, one for each theme, then the game from
  // several of them, then the empty game.
  const newOptions = () => [
    ...Decks.LIST.map((deck) => ({
      icon: deck.icon,
      label: deck.label,
      small: deck.count + " כרטיסים. אפשר לשנות הכול.",
      make: () => Decks.game(deck.theme),
      msg: "נפתח " + deck.label + ". אפשר לשנות בו הכול.",
      decks: true,
    })),
    MIX,
    {
      icon: "📝",
      label: "משחק ריק",
      small: "כותבים כרטיסים משלכם",
      make: () => {
        const d = Core.blank();
        for (let i = 0; i < 12; i++) d.cards.push({ w: "", x: "" });
        return d;
      },
    },
  ];

  const minReady = (d) =>
    Core.playable(d).length >= Core.MIN_CARDS ? "" : "צריך לפחות " + Core.MIN_CARDS + " כרטיסים מלאים.";

  const ABOUT =
    'כותבים כרטיסים: מילה שצריך להסביר, ומילים שאסור להגיד. משחקים על המסך בקבוצות עם שעון: נכון, דילוג, או "אסור!", והניקוד מתעדכן לבד. יש גם כרטיסים להדפסה ולגזירה, רשימה למנחה, וקובץ משחק לשליחה.';

  // Wires the page's own controls, then hands the game's parts to the shell, which loads the
  // start state. Gives the shell's handle.
  function start() {
    $("prev").addEventListener("click", previewStep);
    document.addEventListener("input", typed);
    document.addEventListener("change", picked);

    mixDecks = $("mixDecks");
    mixDecks.innerHTML = mixDecksHTML();
    mixDecks.addEventListener("change", mixHint);
    $("mixGo").addEventListener("click", mixGo);
    $("actions").addEventListener("click", wordLimit, true);
    $("docxPdf").addEventListener("click", () => $("pdfBtn").click());

    const cssEl = document.createElement("style");
    cssEl.textContent = Edit.CSS;
    document.head.appendChild(cssEl);

    // Asked for as soon as the first paint is on the screen, so that the new-game dialog has
    // them by the time it is opened; a window that opens hidden paints nothing, so a timer
    // asks for them too.
    $("newBtn").addEventListener("click", () => loadDecks(true));
    requestAnimationFrame(() => setTimeout(() => loadDecks(false), 0));
    setTimeout(() => loadDecks(false), 1000);

    shell = UIKit.run({
      frame: Base,
      kind: "mirvo",
      appId: "__APPID__",
      folder: "קומברית",
      noun: "קומברית",
      mine: "המשחקים שלי",
      sample: SAMPLE,
      normalize: Core.normalize,
      clean,
      pack: Core.pack,
      kitDoc: Core.kitDoc,
      parts: Core.PARTS,
      fill,
      preview,
      problems: Core.problems,
      advice,
      summary: Core.summary,
      minReady,
      exportWhat: "קובץ המשחק",
      newOptions: newOptions(),
      about: ABOUT,
    });
    deckTiles(Decks.ready());
    return shell;
  }

  return { SAMPLE, parseLine, clean, advice, mixNeed, mixMessage, start };
})();
