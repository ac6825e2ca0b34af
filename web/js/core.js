// The word-card game: the game document with its checks and summary, the rules, and
// the print kit as page markup and as a Word document model. Every member is a pure
// function of its arguments or a constant; the module relies on Common at run time.
const Core = (() => {
  "use strict";

  const KIND = "mirvo";
  const PRODUCT = "קומברית";

  // Host name of the maker's site: the host fills it in from its site address.
  const SITE_HOST = "__SITEHOST__";

  const LIMITS = Object.freeze({ cards: 200, w: 30, x: 140, banned: 6, teams: 4 });
  const TITLE_MAX = 90;
  const TEAM_MAX = 30;
  const SECONDS = [30, 45, 60, 90, 120];
  const DEFAULT_THEME = "chanukah";
  const DEFAULT_TEAMS = ["קבוצה א", "קבוצה ב"];
  // The fewest playable cards a game needs to go out of the editor.
  const MIN_CARDS = 8;
  const DOT = " · ";
  // Separators of forbidden words: comma, Arabic comma, semicolon and line feed.
  const SEPARATORS = /[,\u060C;\n]+/;

  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // The text rule: null and undefined give "", anything else its string form, cut to max.
  // A value without a usable string form (an object with no prototype) also gives "".
  function text(v, max) {
    try {
      return Common.str(v, max);
    } catch (e) {
      return "";
    }
  }

  // The string form of a value, uncut, for readers that take documents not yet normalised.
  function plain(v) {
    try {
      return v === null || v === undefined ? "" : String(v);
    } catch (e) {
      return "";
    }
  }

  // The integer rule, through the shared kit's lenient reader.
  function integer(v, lo, hi, def) {
    try {
      return Common.int(v, lo, hi, def);
    } catch (e) {
      return def;
    }
  }

  function blank() {
    return {
      v: 1,
      kind: KIND,
      title: "",
      audience: "",
      theme: DEFAULT_THEME,
      teams: DEFAULT_TEAMS.slice(),
      seconds: 60,
      turns: 3,
      skips: 2,
      penalty: true,
      cards: [],
    };
  }

  function normTheme(v) {
    return typeof v === "string" && has(Common.THEMES, v) ? v : DEFAULT_THEME;
  }

  function normSeconds(v) {
    const n = typeof v === "number" || typeof v === "string" ? Number(v) : NaN;
    return SECONDS.includes(n) ? n : 60;
  }

  function normTeams(v) {
    if (!Array.isArray(v)) return DEFAULT_TEAMS.slice();
    const teams = [];
    for (let i = 0; i < Math.min(v.length, LIMITS.teams); i++) {
      const name = text(v[i], TEAM_MAX);
      teams.push(name === "" ? `קבוצה ${i + 1}` : name);
    }
    while (teams.length < 2) teams.push(`קבוצה ${teams.length + 1}`);
    return teams;
  }

  function normCard(c) {
    const o = c !== null && typeof c === "object" ? c : {};
    return { w: text(o.w, LIMITS.w), x: text(o.x, LIMITS.x) };
  }

  function normCards(v) {
    if (!Array.isArray(v)) return [];
    const cards = [];
    // An index loop, so that holes in a sparse list become empty cards too.
    for (let i = 0; i < Math.min(v.length, LIMITS.cards); i++) cards.push(normCard(v[i]));
    return cards;
  }

  function normalize(d) {
    const o = d !== null && typeof d === "object" ? d : {};
    const doc = {
      v: 1,
      kind: KIND,
      title: text(o.title, TITLE_MAX),
      audience: text(o.audience, TITLE_MAX),
      theme: normTheme(o.theme),
      teams: normTeams(o.teams),
      seconds: normSeconds(o.seconds),
      turns: integer(o.turns, 1, 10, 3),
      skips: integer(o.skips, 0, 9, 2),
      penalty: o.penalty !== false,
      cards: normCards(o.cards),
    };
    const print = normPrint(o);
    if (print) doc.print = print;
    return doc;
  }

  // ---- print choices ----
  // How the cards are printed: the layout (fronts only, fold-over, or two-sided with the
  // backs flipped on the long or the short edge), the look of the backs, crop marks, the
  // dashed cutting lines and the card size. A document keeps the member `print` only when a
  // choice differs from the defaults, which give the kit as it always was.
  const PRINT = Object.freeze({ layout: "front", flip: "long", back: "full", marks: false, lines: true, size: "std" });
  const LAYOUTS = ["front", "fold", "duplex"];

  function normPrint(o) {
    let v;
    try {
      v = o.print;
    } catch (e) {
      return null;
    }
    if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
    const p = {
      layout: LAYOUTS.includes(v.layout) ? v.layout : PRINT.layout,
      flip: v.flip === "short" ? "short" : "long",
      back: v.back === "light" ? "light" : "full",
      marks: v.marks === true,
      lines: v.lines !== false,
      size: v.size === "large" ? "large" : "std",
    };
    return Object.keys(PRINT).every((k) => p[k] === PRINT[k]) ? null : p;
  }

  // The print choices of a normalised document, the defaults filled in.
  function printOf(d) {
    return d.print ? { ...PRINT, ...d.print } : { ...PRINT };
  }

  // The forbidden words of a card: its `x` split at commas (Latin and Arabic), semicolons
  // and line feeds, trimmed, empty pieces dropped, the first six kept.
  function banned(card) {
    const x = card !== null && typeof card === "object" ? plain(card.x) : "";
    const words = [];
    if (x === "") return words;
    for (const piece of x.split(SEPARATORS)) {
      const w = piece.trim();
      if (w !== "" && words.push(w) === LIMITS.banned) break;
    }
    return words;
  }

  function word(card) {
    return card !== null && typeof card === "object" ? plain(card.w).trim() : "";
  }

  function playable(d) {
    const out = [];
    for (const card of d.cards) {
      const w = word(card);
      if (w === "") continue;
      const x = banned(card);
      if (x.length) out.push({ w, x });
    }
    return out;
  }

  // ---- sameness of Hebrew words ----
  // Two words are "the same" when one is the other in another form: with or without vowel
  // points and cantillation, with final letters written as their plain forms, with one or two
  // of the letters that Hebrew writes in front of a word (ו ה ב כ ל מ ש), or in the singular,
  // the plural, the dual or the construct state. The letters taken off must leave at least
  // three (four when one word loses both), and at most one of the two words may lose its front
  // letters and at most one its ending, so that short words and unrelated words that only collide once stripped stay
  // apart ("מים" is not "ים", "ברכות" is not "ברכים").

  // Points and cantillation (the maqaf, U+05BE, and the punctuation marks among them stay).
  const POINTS = /[\u0591-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7\u034F\u200C\u200D]/g;
  // Text that may hold points, or letters with points built in (the presentation forms).
  const MARKED = /[\u0591-\u05C7\u034F\uFB1D-\uFB4F\u200C\u200D]/;
  const FINALS = { ך: "כ", ם: "מ", ן: "נ", ף: "פ", ץ: "צ" };
  const FRONT = "והבכלמש";
  // Two front letters go together as "and", "that" or "when" before another one, or as "from the".
  const FRONT_PAIR = /^(?:[וש][הבכלמש]|מה|כש)/;
  const ROOM = 3;
  // Words that do not join the sentence's meaning on their own: a shared one is no give-away.
  const SMALL = new Set(["של", "על", "את", "עם", "אל", "או", "גמ", "כל", "לא", "זה", "זו", "כי", "אמ"]);
  // Plurals that no ending rule reaches, with their singular (final letters plain).
  const IRREGULAR = new Map([
    ["שיניימ", "שנ"],
    ["ידיימ", "יד"],
    ["ימימ", "יומ"],
    ["יומיימ", "יומ"],
    ["בתימ", "בית"],
    ["אנשימ", "איש"],
    ["נשימ", "אישה"],
    ["ערימ", "עיר"],
    ["בנימ", "בנ"],
    ["בנות", "בת"],
    ["אבות", "אב"],
    ["אחימ", "אח"],
    ["אחיות", "אחות"],
    ["שנימ", "שנה"],
    ["כלימ", "כלי"],
  ]);

  // A consonant ו or י with a dagesh inside a word is the doubled letter of full spelling
  // (טַיָּס is טייס, צַוָּאר is צוואר); a ו whose only point is the dagesh is the vowel ("הוּלֶּדֶת").
  // A י just after a front letter that starts the word keeps one letter, as full spelling keeps
  // it ("הַיָּם" is הים), and so does a letter already written twice ("טַייָּס") or one before
  // a ו.
  const LETTER = /[\u05D0-\u05EA]/;
  const MARK = /[\u0591-\u05BD\u05BF-\u05C2\u05C4\u05C5\u05C7]/;
  const VOWEL = /[\u05B0-\u05BB\u05C7]/;
  // A front letter as it is pointed before a doubled letter: ה ו ב כ ל, מ with hiriq or tsere,
  // ש with segol (שַׁיָּךְ is a word of its own, שֶׁיָּצָא a front letter).
  function frontLetter(c, marks) {
    if (c === "\u05DE") return /[\u05B4\u05B5]/.test(marks);
    if (c === "\u05E9") return marks.includes("\u05B6");
    return "הובכל".includes(c);
  }
  function doubled(t) {
    if (!t.includes("\u05BC")) return t;
    let out = "";
    // The letter before this one in the word, its points, and whether it starts the word.
    let before = "";
    let beforeMarks = "";
    let first = false;
    for (let i = 0; i < t.length;) {
      const c = t[i];
      let j = i + 1;
      while (j < t.length && MARK.test(t[j])) j++;
      const marks = t.slice(i + 1, j);
      let letter = c;
      if ((c === "\u05D5" || c === "\u05D9") && before !== "" && before !== c && marks.includes("\u05BC")) {
        const consonant = c === "\u05D9" || VOWEL.test(marks);
        const front = c === "\u05D9" && first && frontLetter(before, beforeMarks);
        // Beside a ו that is a vowel, full spelling writes the letter once (טִיּוּל, חַיּוֹת, צִוּוּי).
        const vowelNext = t.slice(j).match(/^\u05D5/) !== null;
        if (consonant && !front && !vowelNext) letter = c + c;
      }
      out += letter + marks;
      first = LETTER.test(c) && before === "";
      before = LETTER.test(c) ? c : "";
      beforeMarks = marks;
      i = j;
    }
    return out;
  }

  // The text as written without its points and cantillation: pointed and plain text are one word.
  function unpointed(s) {
    const t = plain(s);
    return MARKED.test(t) ? doubled(t.normalize("NFD")).replace(POINTS, "") : t;
  }

  // The text without points and cantillation, with the acronym marks dropped and the apostrophe
  // as the Hebrew geresh: the form in which Core compares words as written.
  function bare(s) {
    const t = plain(s);
    return (MARKED.test(t) ? doubled(t.normalize("NFKD")).replace(POINTS, "") : t)
      .replace(/["\u05F4\u201D\u201C]/g, "")
      .replace(/['\u2019\u2018]/g, "\u05F3")
      .trim()
      .replace(/\s+/g, " ");
  }

  // The words of a text, bare, final letters plain; the maqaf and hyphens part words.
  const tokenCache = new Map();
  function tokens(s) {
    const text = plain(s);
    let t = tokenCache.get(text);
    if (t === undefined) {
      if (tokenCache.size >= 4000) tokenCache.clear();
      t = split(text);
      tokenCache.set(text, t);
    }
    return t;
  }

  function split(s) {
    return bare(s)
      .replace(/[\u05BE\-–]/g, " ")
      .split(" ")
      .filter((t) => t !== "")
      .map((t) => t.replace(/[ךםןףץ]/g, (c) => FINALS[c]));
  }

  // The singular forms that a plural, dual or construct ending may stand for.
  function singulars(t) {
    const out = [];
    const add = (s, n) => n >= ROOM && out.push(s);
    const irregular = IRREGULAR.get(t);
    if (irregular) out.push(irregular);
    if (t.endsWith("יימ")) {
      const stem = t.slice(0, -3);
      add(stem, stem.length); // the dual: רגליים, רגל
      add(stem + "י", stem.length); // adjectives in -י: חשמליים, חשמלי
    }
    if (t.endsWith("ימ")) {
      const stem = t.slice(0, -2);
      add(stem, stem.length); // ילדים, ילד
      add(stem + "ה", stem.length); // מילים, מילה
      if (!stem.endsWith("י")) add(stem + "י", stem.length); // מכבים, מכבי
    }
    if (t.endsWith("ות")) {
      const stem = t.slice(0, -2);
      add(stem, stem.length); // שולחנות, שולחן
      add(stem + "ה", stem.length); // ברכות, ברכה
      add(stem + "ת", stem.length); // מרפסות, מרפסת
      if (stem.endsWith("י")) add(stem + "יה", stem.length); // סופגניות, סופגנייה
    }
    if (t.endsWith("י")) add(t.slice(0, -1), t.length - 1); // פרסומי ניסא, פרסום
    if (t.endsWith("ת") && !t.endsWith("ות")) add(t.slice(0, -1) + "ה", t.length - 1); // מכונת, מכונה
    return out;
  }

  // Every form of one word, each with whether front letters (p) or an ending (s) were taken off.
  function forms(t) {
    const bases = [{ t, p: false }];
    if (FRONT.includes(t[0]) && t.length - 1 >= ROOM) bases.push({ t: t.slice(1), p: true });
    if (FRONT_PAIR.test(t) && t.length - 2 >= ROOM) bases.push({ t: t.slice(2), p: true });
    const out = [];
    for (const b of bases) {
      out.push({ t: b.t, p: b.p, s: false });
      // Both ends taken off one word must leave four letters ("מספריים" is not "ספר").
      for (const s of singulars(b.t)) if (!b.p || s.length > ROOM) out.push({ t: s, p: b.p, s: true });
    }
    return out;
  }

  // The words and forms of the texts seen lately are kept: the checks run on every keystroke
  // over up to 200 cards, and the texts of a game change little between two runs.
  const formCache = new Map();
  function formsOf(t) {
    let f = formCache.get(t);
    if (f === undefined) {
      if (formCache.size >= 4000) formCache.clear();
      f = forms(t);
      formCache.set(t, f);
    }
    return f;
  }

  // The forms of a word by their text, for lookups.
  const formMaps = new Map();
  function formMap(t) {
    let m = formMaps.get(t);
    if (m === undefined) {
      if (formMaps.size >= 4000) formMaps.clear();
      m = new Map();
      for (const f of formsOf(t)) {
        if (!m.has(f.t)) m.set(f.t, []);
        m.get(f.t).push(f);
      }
      formMaps.set(t, m);
    }
    return m;
  }

  function sameToken(a, b) {
    if (a === b) return true;
    const mb = formMap(b);
    for (const x of formsOf(a)) {
      const ys = mb.get(x.t);
      if (ys && ys.some((y) => !(x.p && y.p) && !(x.s && y.s))) return true;
    }
    return false;
  }

  function sameTokens(ta, tb) {
    return ta.length > 0 && ta.length === tb.length && ta.every((t, i) => sameToken(t, tb[i]));
  }

  // Whether two texts are the same word or words by the rule above, word by word.
  function sameWord(a, b) {
    return sameTokens(tokens(a), tokens(b));
  }

  // Whether the words tf are the words tw, or hold one of tw's words that count (big).
  function holds(tf, tw, big = tw.filter((t) => !SMALL.has(t))) {
    if (sameTokens(tf, tw)) return true;
    return tf.some((a) => !SMALL.has(a) && big.some((b) => sameToken(a, b)));
  }

  // Whether the forbidden word f gives the card's word w away: it is w, or holds one of w's
  // words, in some form. A piece of a word ("סל" of "כדורסל") is a clue, not the word.
  function givesAway(f, w) {
    return holds(tokens(f), tokens(w));
  }

  // Hints beside the advice, never blocking: forbidden words that are the card's word in
  // another form, and cards whose words are the same by the rule. The same shape as problems;
  // what problems already reports (the word itself among its forbidden words, the same word
  // on two cards) is left to it.
  function hints(d) {
    const list = [];
    const marks = {};
    // The earlier cards by every form of each of their words, per count of words and position:
    // a card is compared only with those that share a form where fewest do.
    const byForm = new Map();
    const keys = new Set();
    const slot = (n, p) => {
      const k = n + ":" + p;
      if (!byForm.has(k)) byForm.set(k, new Map());
      return byForm.get(k);
    };
    const firstTwin = (tw) => {
      let fewest = null;
      let least = Infinity;
      tw.forEach((t, p) => {
        const m = slot(tw.length, p);
        const lists = formsOf(t)
          .map((f) => m.get(f.t))
          .filter(Boolean);
        const count = lists.reduce((a, l) => a + l.length, 0);
        if (count < least) [least, fewest] = [count, lists];
      });
      let best;
      for (const list of fewest || [])
        for (const e of list) if ((best === undefined || e.n < best.n) && sameTokens(e.tw, tw)) best = e;
      return best;
    };
    d.cards.forEach((card, i) => {
      const n = i + 1;
      const w = word(card);
      if (w === "") return;
      const mark = {};
      const key = unpointed(w);
      const x = banned(card);
      const tw = tokens(w);
      const big = tw.filter((t) => !SMALL.has(t));
      const given = x.find((f) => unpointed(f) !== key && holds(tokens(f), tw, big));
      if (given !== undefined && !x.some((f) => unpointed(f) === key)) {
        mark.x = "כמעט המילה עצמה";
        list.push(`כרטיס ${n}: "${given}" היא בעצם המילה "${w}" בצורה אחרת. כדאי לבחור במקומה רמז אחר.`);
      }
      const twin = keys.has(key) || !tw.length ? undefined : firstTwin(tw);
      if (twin) {
        mark.w = "דומה לכרטיס " + twin.n;
        list.push(`כרטיס ${n}: "${w}" הוא כמעט "${twin.w}" שבכרטיס ${twin.n}.`);
      }
      if (!keys.has(key)) {
        keys.add(key);
        const entry = { w, n, tw };
        tw.forEach((t, p) => {
          const m = slot(tw.length, p);
          for (const f of new Set(formsOf(t).map((x) => x.t))) {
            if (!m.has(f)) m.set(f, []);
            m.get(f).push(entry);
          }
        });
      }
      if (mark.w !== undefined || mark.x !== undefined) marks[i] = mark;
    });
    return { list, marks };
  }

  function problems(d) {
    const list = [];
    const marks = {};
    const seen = new Map();
    let k = 0;
    if (plain(d.title).trim() === "") list.push("למשחק אין שם.");
    d.cards.forEach((card, i) => {
      const n = i + 1;
      const w = word(card);
      const x = banned(card);
      if (w === "" && x.length === 0) return;
      const mark = {};
      if (w === "") {
        mark.w = "חסרה המילה";
        list.push(`כרטיס ${n}: חסרה המילה.`);
      } else if (x.length === 0) {
        mark.x = "חסרות מילים אסורות";
        list.push(`כרטיס ${n} (${w}): חסרות מילים אסורות.`);
      } else {
        k++;
        if (x.some((f) => unpointed(f) === unpointed(w))) {
          mark.x = "המילה עצמה ברשימה";
          list.push(`כרטיס ${n}: המילה עצמה כתובה ברשימת האסורות.`);
        }
      }
      if (w !== "") {
        const key = unpointed(w);
        if (seen.has(key)) {
          mark.w = "כפול";
          list.push(`כרטיס ${n}: "${w}" כבר מופיע בכרטיס ${seen.get(key)}.`);
        } else {
          seen.set(key, n);
        }
      }
      if (mark.w !== undefined || mark.x !== undefined) marks[i] = mark;
    });
    if (k < MIN_CARDS) list.push(`צריך לפחות ${MIN_CARDS} כרטיסים מלאים (יש ${k}).`);
    return { list, marks };
  }

  function advice(d) {
    const k = playable(d).length;
    const teams = d.teams.length;
    const need = teams * d.turns * Math.round(d.seconds / 10);
    if (k < MIN_CARDS || k >= need) return "";
    return (
      `יש ${k} כרטיסים. למשחק של ${teams} קבוצות, ${d.turns} תורות ו-${d.seconds} שניות ` +
      `כדאי בערך ${need}. אם הכרטיסים ייגמרו, המשחק פשוט ייגמר מוקדם.`
    );
  }

  function summary(d) {
    return `${playable(d).length} כרטיסים${DOT}${d.teams.length} קבוצות${DOT}${d.seconds} שניות לתור`;
  }

  // The game window and the game file play the game; the print choices stay with the editor.
  function pack(d) {
    if (d !== null && typeof d === "object" && has(d, "print")) {
      const rest = { ...d };
      delete rest.print;
      return Common.pack(rest, KIND);
    }
    return Common.pack(d, KIND);
  }

  function unpack(p) {
    return normalize(Common.unpack(p, KIND));
  }

  // ---- Rules and print kit ----

  const PARTS = Object.freeze(
    [
      { id: "cards", name: "כרטיסים לגזירה", hint: "9 בכל דף" },
      { id: "list", name: "רשימה למנחה", hint: "כל הכרטיסים בטבלה" },
      { id: "score", name: "טבלת ניקוד", hint: "לכל התורות" },
      { id: "guide", name: "הוראות המשחק", hint: "איך משחקים" },
    ].map(Object.freeze)
  );

  const CREDIT = `הוכן בחינם בתוכנה "${PRODUCT}" של תמרוגל${DOT}${SITE_HOST}`;

  // Titles of the parts in the Word document, by part id.
  const DOC_TITLES = {
    cards: "כרטיסים לגזירה",
    list: "רשימת הכרטיסים",
    score: "טבלת ניקוד",
    guide: "הוראות המשחק",
  };

  const TIPS = [
    "בלי מחשב: מדפיסים את הכרטיסים, גוזרים לאורך הקווים, ומשתמשים בשעון עצר של הטלפון.",
    'בקבוצה השנייה שמים "שופט" אחד שמחזיק כרטיס ובודק שלא אומרים מילה אסורה.',
    "אפשר לשלוח את קובץ המשחק למסביר, והוא פותח אותו בטלפון ורואה את הכרטיסים רק לעצמו.",
    "קבוצה קטנה? משחקים כולם ביחד, וכל אחד בתורו מסביר.",
  ];

  const TOTAL = "סה\u05F4כ";
  const CARDS_PER_SHEET = 9;
  const CARDS_PER_ROW = 3;

  function rules(d) {
    const skips =
      d.skips >= 9
        ? "מותר לדלג על כרטיס קשה כמה פעמים שרוצים."
        : d.skips > 0
          ? `מותר לדלג על עד ${d.skips} כרטיסים בכל תור.`
          : "אסור לדלג על כרטיסים.";
    return [
      `מתחלקים ל-${d.teams.length} קבוצות. בכל תור אחד מהקבוצה הוא "המסביר", ושאר הקבוצה מנחשת.`,
      "המסביר רואה כרטיס עם מילה ומתחת לה מילים אסורות. צריך להסביר את המילה בלי להגיד אותה ובלי להגיד אף אחת מהמילים האסורות.",
      'אסור גם: לעשות תנועות או קולות, להגיד "נשמע כמו", לאיית, או לתרגם לשפה אחרת.',
      `בכל ניחוש נכון: נקודה לקבוצה, ועוברים לכרטיס הבא. לתור יש ${d.seconds} שניות.`,
      d.penalty
        ? 'אמרו מילה אסורה? הקבוצה השנייה צועקת "אסור!", הקבוצה מפסידה נקודה, ועוברים לכרטיס הבא.'
        : 'אמרו מילה אסורה? הקבוצה השנייה צועקת "אסור!", והכרטיס נפסל בלי נקודה.',
      skips,
      "על המסך: הקבוצה שמנחשת יושבת עם הגב למסך. המסביר והקבוצה השנייה רואים את הכרטיס.",
      `כל קבוצה מקבלת ${d.turns} תורות. בסוף מנצחת הקבוצה עם הכי הרבה נקודות.`,
    ];
  }

  // A quoted style-sheet string.
  function cssString(s) {
    return '"' + s.replace(/[\\"]/g, "\\$&").replace(/\n/g, "\\a ") + '"';
  }

  function kitCSS(d) {
    const t = Common.themeOf(d.theme);
    const sans = '"Segoe UI",Arial,sans-serif';
    return [
      `@page{size:A4;margin:10mm 10mm 14mm;@bottom-center{content:${cssString(CREDIT)};` +
        `font:8.5pt ${sans};color:#7a7a86;direction:rtl}}`,
      "*{box-sizing:border-box;-webkit-print-color-adjust:exact;print-color-adjust:exact}",
      "html,body{margin:0;background:#fff}",
      `body{font:11pt/1.45 ${sans};color:#15161c;direction:rtl}`,
      ".sec+.sec{break-before:page;page-break-before:always}",
      `.head{display:flex;align-items:center;gap:14px;padding:10px 16px;border-radius:12px;` +
        `background:${t.b};color:#fff;margin-bottom:12px}`,
      `.head h1{margin:0;font:700 22pt/1.1 David,serif;color:${t.a}}`,
      ".head p{margin:2px 0 0;font-size:10.5pt;color:#dfe4f2}",
      ".head .art{margin-inline-start:auto;line-height:0}",
      ".cards{display:grid;grid-template-columns:repeat(3,1fr);gap:0}",
      ".cards:not(:last-child){break-after:page;page-break-after:always}",
      ".card{height:86mm;border:1px dashed #9aa;padding:4mm;display:flex;flex-direction:column;" +
        "break-inside:avoid}",
      `.card .w{padding:4mm 2mm;border-radius:3mm;background:${t.b};color:${t.a};` +
        `font:800 17pt/1.15 ${sans};text-align:center}`,
      ".card ul{list-style:none;margin:3mm 0 0;padding:0;flex:1;display:flex;" +
        "flex-direction:column;justify-content:flex-start;gap:1.6mm}",
      ".card li{padding:1.2mm 2mm;border-bottom:1px solid #e3e3ea;text-align:center;" +
        "font-size:12pt;font-weight:700;color:#a3122a}",
      ".card .f{display:flex;justify-content:space-between;align-items:center;font-size:7pt;color:#888}",
      ".tb{width:100%;border-collapse:collapse}",
      ".tb th,.tb td{border:1px solid #bbb;padding:4px 8px}",
      `.tb th{background:${t.b};color:#fff;padding:5px 8px;font-size:10.5pt}`,
      ".tb .n{width:34px;color:#888;text-align:center}",
      ".tb .w{font-weight:800;width:30%}",
      ".sc th,.sc td{height:11mm}",
      ".sc th:first-child,.sc td:first-child{width:80px;font-weight:700;text-align:center}",
      `h2{font:700 15pt/1.2 David,serif;color:${t.ink};margin:14px 0 6px;` +
        `border-bottom:2px solid ${t.a};padding-bottom:3px}`,
      "ol,ul.g{margin:0 0 8px;padding-inline-start:22px}",
      "ol li,ul.g li{margin-bottom:4px}",
    ]
      .concat(d.print ? sheetCSS(d) : [])
      .join("\n");
  }

  // ---- card sheets ----
  // With print choices other than the defaults, the cards are laid out on whole A4 sheets
  // (a page of their own, without margins) at places given in millimetres, so that crop
  // marks, fold lines and the backs of two-sided sheets land where they are meant to.
  const SHEET = Object.freeze({ w: 210, h: 297 });
  const SIZES = Object.freeze({
    std: Object.freeze({ w: 190 / 3, h: 86, cols: 3, rows: 3 }),
    large: Object.freeze({ w: 90, h: 127, cols: 2, rows: 2 }),
  });
  // Crop marks: their distance from the cards, their length and their thickness.
  const CROP = Object.freeze({ gap: 1.5, len: 4, thick: 0.25 });
  // The frame inside every back, and its width.
  const FRAME = Object.freeze({ inset: 2.5, thick: 0.3 });

  // The sheets of `n` cards with the choices `p`: for each sheet its side ("front", "back" or
  // "fold"), its boxes (card index, side, x, y, w, h in mm from the sheet's top left), the crop
  // marks as rectangles and, on fold-over sheets, the fold line's height.
  function sheets(n, p) {
    const z = SIZES[p.size];
    const out = [];
    const fold = p.layout === "fold";
    const per = fold ? z.cols : z.cols * z.rows;
    const gw = z.cols * z.w;
    const x0 = (SHEET.w - gw) / 2;
    const y0 = fold ? SHEET.h / 2 - z.h : (SHEET.h - z.rows * z.h) / 2;
    // Card slots fill right to left, then downwards, as the page reads.
    const slot = (s) => ({
      x: x0 + gw - ((s % z.cols) + 1) * z.w,
      y: y0 + Math.floor(s / z.cols) * z.h,
      w: z.w,
      h: z.h,
    });
    const mirror = (b, edge) => (edge === "long" ? { ...b, x: SHEET.w - b.x - b.w } : { ...b, y: SHEET.h - b.y - b.h });
    for (let first = 0; first < n; first += per) {
      const count = Math.min(per, n - first);
      const fronts = [];
      for (let s = 0; s < count; s++) fronts.push({ card: first + s, side: "front", ...slot(s) });
      if (fold) {
        const backs = fronts.map((b) => ({ ...mirror(b, "short"), side: "back" }));
        out.push(withMarks({ side: "fold", boxes: fronts.concat(backs), fold: SHEET.h / 2 }));
      } else {
        out.push(withMarks({ side: "front", boxes: fronts }));
        if (p.layout === "duplex")
          out.push(withMarks({ side: "back", boxes: fronts.map((b) => ({ ...mirror(b, p.flip), side: "back" })) }));
      }
    }
    return out;
  }

  // Crop marks in the margin around the sheet's cards, one at each end of every cutting line.
  function withMarks(sheet) {
    const b = sheet.boxes;
    const top = Math.min(...b.map((x) => x.y));
    const bottom = Math.max(...b.map((x) => x.y + x.h));
    const left = Math.min(...b.map((x) => x.x));
    const right = Math.max(...b.map((x) => x.x + x.w));
    const uniq = (list) => Array.from(new Set(list.map((v) => Math.round(v * 1000) / 1000))).sort((a, c) => a - c);
    const xs = uniq(b.flatMap((x) => [x.x, x.x + x.w]));
    const ys = uniq(b.flatMap((x) => [x.y, x.y + x.h])).filter((y) => sheet.fold === undefined || y !== sheet.fold);
    const { gap, len, thick } = CROP;
    const marks = [];
    for (const x of xs) {
      marks.push({ x: x - thick / 2, y: top - gap - len, w: thick, h: len });
      marks.push({ x: x - thick / 2, y: bottom + gap, w: thick, h: len });
    }
    for (const y of ys) {
      marks.push({ x: left - gap - len, y: y - thick / 2, w: len, h: thick });
      marks.push({ x: right + gap, y: y - thick / 2, w: len, h: thick });
    }
    return { ...sheet, marks, bounds: { top, bottom, left, right } };
  }

  // The sheets of a normalised document's playable cards, for the page and for its readers.
  function kitSheets(d) {
    const p = printOf(d);
    return { sheet: { ...SHEET }, size: { ...SIZES[p.size] }, sheets: sheets(playable(d).length, p) };
  }

  function sheetCSS(d) {
    const t = Common.themeOf(d.theme);
    const p = printOf(d);
    const z = SIZES[p.size];
    const sans = '"Segoe UI",Arial,sans-serif';
    const mm = (v) => Math.round(v * 1000) / 1000 + "mm";
    const rules = [
      "@page sheet{size:A4;margin:0;@bottom-center{content:none}}",
      ".sheets{page:sheet}",
      ".sheet{position:relative;width:210mm;height:297mm;overflow:hidden;break-inside:avoid}",
      ".sheet:not(:last-child){break-after:page;page-break-after:always}",
      `.sheet .card,.sheet .back{position:absolute;width:${mm(z.w)};height:${mm(z.h)}}`,
      ".sheet .back{overflow:hidden}",
      `.back .bk{position:absolute;inset:${FRAME.inset}mm;border:${FRAME.thick}mm solid ${t.a};display:flex;` +
        "flex-direction:column;align-items:center;justify-content:center;gap:3mm;padding:3mm;text-align:center}",
      `.back b{font:700 16pt/1.2 David,serif;color:${t.a};overflow-wrap:anywhere}`,
      `.back span{font:700 9pt ${sans};color:#dfe4f2;letter-spacing:.08em}`,
      `.sheet .back{background:${t.b}}`,
      ".sheet .cm{position:absolute;background:#000}",
      ".sheet .fm{position:absolute;height:0;border-top:.3mm dashed #444}",
      ".sheet .fl{position:absolute;font:7pt " + sans + ";color:#444;text-align:center}",
      `.sheet .cr{position:absolute;left:0;right:0;top:285mm;text-align:center;font:8.5pt ${sans};` +
        "color:#7a7a86;direction:rtl}",
      // Fold-over backs are upside down on the sheet, so that they read upright once the
      // folded card is turned over sideways; the frame stays put, its contents turn.
      ".fold .back .bk{flex-direction:column-reverse}",
      ".fold .back .bk>*{transform:rotate(180deg)}",
    ];
    if (!p.lines) rules.push(".sheet .card{border-color:transparent}");
    if (p.back === "light") {
      rules.push(
        `.light .sheet .back{background:#fff;border:1px ${p.lines ? "dashed #9aa" : "solid transparent"}}`,
        `.light .back .bk{border-color:${t.b};inset:calc(${FRAME.inset}mm - 1px)}`,
        `.light .back b{color:${t.ink}}`,
        ".light .back span{color:#777}"
      );
    }
    if (p.size === "large") {
      rules.push(
        ".big .card{padding:5.9mm}",
        ".big .card .w{padding:5.9mm 3mm;border-radius:4.4mm;font-size:25pt}",
        ".big .card ul{margin-top:4.4mm;gap:2.4mm}",
        ".big .card li{padding:1.8mm 3mm;font-size:17.5pt}",
        ".big .card .f{font-size:10pt}",
        ".big .back b{font-size:23pt}",
        ".big .back span{font-size:13pt}"
      );
    }
    return rules;
  }

  // The ids of a selection in table order; a missing selection, or one with no known id,
  // means every part.
  function selected(parts) {
    const want = Array.isArray(parts) ? parts : [];
    const ids = PARTS.map((p) => p.id).filter((id) => want.includes(id));
    return ids.length ? ids : PARTS.map((p) => p.id);
  }

  function nameOf(d) {
    return d.title === "" ? PRODUCT : d.title;
  }

  function subOf(d) {
    return (d.audience.trim() !== "" ? d.audience + DOT : "") + summary(d);
  }

  function banner(d, name, subtitle) {
    const esc = Common.esc;
    return (
      `<div class="head"><div><h1>${esc(name)}</h1><p>${esc(subtitle)}</p></div>` +
      `<div class="art">${Common.art(d.theme, 58)}</div></div>`
    );
  }

  function cardsHTML(d, P) {
    const esc = Common.esc;
    const foot = `<div class="f"><span>${PRODUCT}</span>${Common.art(d.theme, 16)}</div>`;
    const out = [];
    for (let i = 0; i < P.length; i += CARDS_PER_SHEET) {
      out.push('<div class="cards">');
      for (const c of P.slice(i, i + CARDS_PER_SHEET)) {
        out.push(`<div class="card"><div class="w">${esc(c.w)}</div><ul>`);
        for (const s of c.x) out.push(`<li>${esc(s)}</li>`);
        out.push("</ul>", foot, "</div>");
      }
      out.push("</div>");
    }
    return out.join("");
  }

  function sheetsHTML(d, P) {
    const esc = Common.esc;
    const p = printOf(d);
    const big = p.size === "large";
    const mm = (v) => Math.round(v * 1000) / 1000 + "mm";
    const at = (b) => `left:${mm(b.x)};top:${mm(b.y)}`;
    const foot = `<div class="f"><span>${PRODUCT}</span>${Common.art(d.theme, big ? 24 : 16)}</div>`;
    const back =
      `<div class="bk">${Common.art(d.theme, big ? 130 : 90)}<b>${esc(nameOf(d))}</b>` +
      `<span>${PRODUCT}</span></div>`;
    const out = [];
    for (const sheet of sheets(P.length, p)) {
      out.push('<div class="sheet">');
      for (const b of sheet.boxes) {
        if (b.side === "back") {
          out.push(`<div class="back" style="${at(b)}">${back}</div>`);
          continue;
        }
        const c = P[b.card];
        out.push(`<div class="card" style="${at(b)}"><div class="w">${esc(c.w)}</div><ul>`);
        for (const s of c.x) out.push(`<li>${esc(s)}</li>`);
        out.push("</ul>", foot, "</div>");
      }
      if (p.marks)
        for (const m of sheet.marks) out.push(`<i class="cm" style="${at(m)};width:${mm(m.w)};height:${mm(m.h)}"></i>`);
      if (sheet.fold !== undefined) {
        // The fold line, in both side margins, with its name.
        const { left, right } = sheet.bounds;
        const y = sheet.fold - 0.15;
        out.push(
          `<i class="fm" style="left:2mm;top:${mm(y)};width:${mm(left - 3)}"></i>`,
          `<i class="fm" style="left:${mm(right + 1)};top:${mm(y)};width:${mm(SHEET.w - right - 3)}"></i>`,
          `<span class="fl" style="left:0;width:${mm(left)};top:${mm(y - 4)}">קיפול</span>`,
          `<span class="fl" style="left:${mm(right)};width:${mm(SHEET.w - right)};top:${mm(y - 4)}">קיפול</span>`
        );
      }
      out.push(`<div class="cr">${esc(CREDIT)}</div></div>`);
    }
    return out.join("");
  }

  // The classes of the cards section on sheets.
  function sheetsClass(d) {
    const p = printOf(d);
    return ["sec", "sheets", p.layout, p.size === "large" ? "big" : "", p.back === "light" ? "light" : ""]
      .filter(Boolean)
      .join(" ");
  }

  function listHTML(d, P, name) {
    const esc = Common.esc;
    const rows = P.map(
      (c, i) => `<tr><td class="n">${i + 1}</td><td class="w">${esc(c.w)}</td>` + `<td>${esc(c.x.join(DOT))}</td></tr>`
    ).join("");
    return (
      banner(d, name, `רשימת הכרטיסים${DOT}${subOf(d)}`) +
      '<table class="tb"><thead><tr><th>#</th><th>המילה</th><th>מילים אסורות</th></tr></thead>' +
      `<tbody>${rows}</tbody></table>`
    );
  }

  function scoreHTML(d, name) {
    const esc = Common.esc;
    const empty = d.teams.map(() => "<td></td>").join("");
    let rows = "";
    for (let r = 1; r <= d.turns; r++) rows += `<tr><td>תור ${r}</td>${empty}</tr>`;
    rows += `<tr><td>${TOTAL}</td>${empty}</tr>`;
    return (
      banner(d, name, "טבלת ניקוד") +
      '<table class="tb sc"><thead><tr><th>תור</th>' +
      d.teams.map((t) => `<th>${esc(t)}</th>`).join("") +
      `</tr></thead><tbody>${rows}</tbody></table>`
    );
  }

  function guideHTML(d, name) {
    const esc = Common.esc;
    return (
      banner(d, name, "הוראות המשחק") +
      "<h2>איך משחקים</h2><ol>" +
      rules(d)
        .map((s) => `<li>${esc(s)}</li>`)
        .join("") +
      '</ol><h2>טיפים</h2><ul class="g">' +
      TIPS.map((s) => `<li>${esc(s)}</li>`).join("") +
      "</ul>"
    );
  }

  function kitParts(doc, parts) {
    const d = normalize(doc);
    const name = nameOf(d);
    const P = playable(d);
    const build = {
      cards: () => cardsHTML(d, P),
      list: () => listHTML(d, P, name),
      score: () => scoreHTML(d, name),
      guide: () => guideHTML(d, name),
    };
    if (d.print) build.cards = () => sheetsHTML(d, P);
    const body = selected(parts)
      .map((id) => `<section class="${id === "cards" && d.print ? sheetsClass(d) : "sec"}">${build[id]()}</section>`)
      .join("\n");
    return { title: name, css: kitCSS(d), body };
  }

  function kitDoc(doc, parts) {
    const d = normalize(doc);
    const name = nameOf(d);
    const P = playable(d);
    const R = Common.R;
    const ink = Common.themeOf(d.theme).ink.replace(/^#/, "").toLowerCase();
    const cell = (s, o) => ({ paras: [[R(s, o)]] });
    const emptyCell = () => cell("");
    const bold = (s) => cell(s, { b: true });

    const build = {
      cards() {
        const rows = [];
        for (let i = 0; i < P.length; i += CARDS_PER_ROW) {
          const row = P.slice(i, i + CARDS_PER_ROW).map((c) => ({
            paras: [[R(c.w, { b: true, size: 18, color: ink })], ...c.x.map((s) => [R(s, { color: "A3122A" })])],
          }));
          while (row.length < CARDS_PER_ROW) row.push(emptyCell());
          rows.push(row);
        }
        return [{ t: "table", rows, height: 220, border: "dashed", center: true }];
      },
      list() {
        const rows = [[bold("#"), bold("המילה"), bold("מילים אסורות")]];
        P.forEach((c, i) => rows.push([cell(i + 1), cell(c.w, { b: true }), cell(c.x.join(DOT))]));
        return [{ t: "table", rows, head: true, widths: [8, 28, 64] }];
      },
      score() {
        const empty = () => d.teams.map(emptyCell);
        const rows = [[bold("תור"), ...d.teams.map(bold)]];
        for (let r = 1; r <= d.turns; r++) rows.push([cell(`תור ${r}`), ...empty()]);
        rows.push([bold(TOTAL), ...empty()]);
        return [{ t: "table", rows, head: true, height: 30 }];
      },
      guide() {
        return rules(d).map((s, i) => ({ t: "p", runs: [R(`${i + 1}. ${s}`)], space: 3 }));
      },
    };

    // Cards in another layout or size are sheets that begin at the top of a page, without the
    // title pair, so that fronts and backs stand at the same places on their pages.
    const sheeted = docSheets(d);
    const blocks = [];
    selected(parts).forEach((id, i) => {
      if (i > 0) blocks.push({ t: "break" });
      if (id === "cards" && sheeted) {
        blocks.push(...cardSheets(d, P, ink));
        return;
      }
      blocks.push({ t: "h1", runs: [R(name, { color: ink })] });
      blocks.push({ t: "p", runs: [R(DOC_TITLES[id], { color: "555555" })] });
      blocks.push(...build[id]());
    });
    return { title: name, credit: CREDIT, blocks };
  }

  // The Word file's cards: the large card is 90 mm wide (two of the table's 180 mm) and 127 mm
  // (360 pt) high; the standard one is the Word kit's card of a third of the width and 220 pt.
  const DOC_SIZES = { std: { cols: 3, rows: 3, height: 220 }, large: { cols: 2, rows: 2, height: 360 } };

  // Whether the Word file's cards differ from the kit's default table.
  function docSheets(d) {
    const p = printOf(d);
    return p.layout !== "front" || p.size !== "std";
  }

  // How many cards a sheet holds with the print choices of `d`, as the cards part's hint.
  function sheetHint(d) {
    const p = printOf(d);
    const z = SIZES[p.size];
    if (p.layout === "fold") return `${z.cols} בכל דף, עם גב`;
    if (p.layout === "duplex") return `${z.cols * z.rows} בכל דף, עם דף של גבים`;
    return `${z.cols * z.rows} בכל דף`;
  }

  // What the Word file cannot hold of the print choices, as a sentence for the editor, or "".
  // Word places a table from the top margin down, so a back can stand behind its front when the
  // sheet turns on its long edge, but not when it turns on its short edge; crop marks lie
  // outside the table, where Word has nothing to draw them with.
  function docLimits(d) {
    const p = printOf(d);
    if (p.layout === "duplex" && p.flip === "short")
      return "ב-Word אפשר להדפיס דו-צדדי רק בהיפוך על הצד הארוך. להיפוך על הצד הקצר שומרים PDF.";
    if (p.marks) return "בקובץ Word אין סימני חיתוך, רק קווי גזירה מקווקווים. סימני חיתוך יש ב-PDF.";
    return "";
  }

  function cardSheets(d, P, ink) {
    const R = Common.R;
    const p = printOf(d);
    const t = Common.themeOf(d.theme);
    const z = DOC_SIZES[p.size];
    const big = p.size === "large";
    const hex = (c) => c.replace(/^#/, "").toUpperCase();
    const front = (c) => ({
      paras: [
        [R(c.w, { b: true, size: big ? 26 : 18, color: ink })],
        ...c.x.map((s) => [R(s, { color: "A3122A", size: big ? 16 : 11 })]),
      ],
    });
    const light = p.back === "light";
    const back = () => ({
      paras: [
        [R(nameOf(d), { b: true, size: big ? 24 : 16, color: light ? hex(t.ink) : hex(t.a) })],
        [R(PRODUCT, { size: big ? 13 : 9, color: light ? "777777" : "DFE4F2" })],
      ],
      ...(light ? {} : { shade: hex(t.b) }),
    });
    const empty = () => ({ paras: [[R("")]] });
    const table = (rows) => ({ t: "table", rows, height: z.height, border: "dashed", center: true, align: "center" });
    // A row of cards from the right, filled up with empty cells.
    const row = (cards, make) => {
      const cells = cards.map(make);
      while (cells.length < z.cols) cells.push(empty());
      return cells;
    };
    const blocks = [];
    const per = p.layout === "fold" ? z.cols : z.cols * z.rows;
    if (p.layout === "front") return [table(chunks(P, z.cols).map((r) => row(r, front)))];
    chunks(P, per).forEach((group, i) => {
      if (i > 0) blocks.push({ t: "break" });
      const rows = chunks(group, z.cols);
      if (p.layout === "fold") {
        // The fronts' row, and under it, across the fold, the row of their backs.
        blocks.push(table([row(rows[0], front), row(rows[0], back)]));
        return;
      }
      // Two-sided: the backs' page mirrors the fronts' across the long edge, so every row of
      // backs runs the other way.
      blocks.push(table(rows.map((r) => row(r, front))));
      blocks.push({ t: "break" });
      blocks.push(table(rows.map((r) => row(r, back).reverse())));
    });
    return blocks;
  }

  function chunks(list, n) {
    const out = [];
    for (let i = 0; i < list.length; i += n) out.push(list.slice(i, i + n));
    return out;
  }

  return {
    LIMITS,
    MIN_CARDS,
    blank,
    normalize,
    banned,
    playable,
    problems,
    hints,
    bare,
    sameWord,
    givesAway,
    advice,
    summary,
    pack,
    unpack,
    THEMES: Common.THEMES,
    esc: Common.esc,
    art: Common.art,
    PARTS,
    CREDIT,
    rules,
    kitCSS,
    kitParts,
    kitDoc,
    PRINT,
    kitSheets,
    docLimits,
    sheetHint,
  };
})();
