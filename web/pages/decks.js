// ---- the ready-made games of the new-game dialog ----
// One deck for each theme, in the order of the theme picker. The editor page carries only what
// its first paint needs: each deck's name and size and the sample game's 48 cards, which are
// the first cards of the Chanukah deck. The rest of the cards are web/pages/decks.json, which
// the host serves at "/api/decks"; the page asks for them once, after its first paint
// (`Decks.load`), and the new-game dialog's ready games wait for them.
//
// Each card is the word to explain and its five forbidden words, written as one text with a
// comma and a space between them. No card word is in two decks. The kids deck is written in
// full spelling (כתיב מלא, as in "מִיטָּה", "שָׁמַיִים", "עִיפָּרוֹן") and fully pointed, so that a
// child reads it alone: every letter but one that only lengthens a vowel carries its points,
// a consonant ו or י is doubled where full spelling doubles it, and it carries its dagesh
// only once ("צַוָּאר" is written צוואר, "טַיָּס" טייס), as the sameness rule reads it.
//
// `Decks.game(theme)` makes a new game document of a deck, `Decks.mix` one of cards drawn from
// several decks, no two of them the same card (`Decks.same`).
const Decks = (() => {
  "use strict";

  // The sample game's cards: the first 48 of the Chanukah deck.
  const SAMPLE = [
    ["סביבון", "מסתובב, נס, גדול, היה, פה"],
    ["סופגנייה", "ריבה, מטוגן, בצק, אוכלים, אבקת סוכר"],
    ["חנוכייה", "נרות, מדליקים, שמונה, שמש, חלון"],
    ["שמש", "נר, מדליקים, באמצע, שמיים, חם"],
    ["לביבה", "תפוחי אדמה, מטוגן, שמן, מחבת, חנוכה"],
    ["פך השמן", "כד, נס, חותם, כוהן גדול, מקדש"],
    ["מתתיהו", "אבא, כוהן, בנים, מודיעין, חשמונאי"],
    ["יהודה המכבי", "מתתיהו, גיבור, פטיש, מלחמה, יוונים"],
    ["המקדש", "בית, ירושלים, טיהור, מזבח, כוהנים"],
    ["יוונים", "אנטיוכוס, צבא, פילים, אתונה, אויבים"],
    ["דמי חנוכה", "כסף, מתנה, סבא, ילדים, מטבעות"],
    ["מעוז צור", "שיר, ישועתי, הדלקה, חנוכה, מנגינה"],
    ["הנרות הללו", "קודש, שיר, מדליקים, רשות, להשתמש"],
    ["על הנסים", "תפילה, ברכת המזון, בימים ההם, נפלאות, הגבורות"],
    ["הלל", "תפילה, שירה, מזמורים, בוקר, חג"],
    ["פתילה", "חוט, נר, בוערת, שמן, מדליקים"],
    ["שמן זית", "בית בד, ירוק, בקבוק, סלט, פך"],
    ["גפרור", "אש, קופסה, מדליקים, מקל, שורף"],
    ["נס", "פלא, קרה, גדול, הפתעה, לא הגיוני"],
    ["חלון", "זכוכית, בית, פתוח, מסתכלים, וילון"],
    ["מטבע שוקולד", "זהב, עטיפה, מתוק, חנוכה, אוכלים"],
    ["אנטיוכוס", "מלך, יווני, רשע, גזרות, צבא"],
    ["חשמונאים", "מכבים, מתתיהו, משפחה, כוהנים, מרד"],
    ["מנורה", "מקדש, זהב, שבעה קנים, סמל, מדינה"],
    ["כהן גדול", "מקדש, יום כיפור, בגדים, אהרון, קורבן"],
    ["בית כנסת", "תפילה, מניין, ספר תורה, רב, שבת"],
    ["ספר תורה", "קלף, גלילה, בית כנסת, עולים, פרשה"],
    ["ראש חודש", "ירח, מולד, לבנה, התחלה, טבת"],
    ["זאת חנוכה", "אחרון, שמיני, סוף, כל הנרות, יום"],
    ["פרסומי ניסא", "חלון, רחוב, לכולם, להראות, חנוכייה"],
    ["ברכה", "אמן, ברוך, לפני, תודה, שהכול"],
    ["חוליה", "שרשרת, עמוד שדרה, גב, טבעת, חלק"],
    ["ישיבה", "לומדים, תורה, גמרא, אספה, פגישה"],
    ["שולחן שבת", "מפה, חלות, נרות, קידוש, משפחה"],
    ["סבתא", "נכדים, סבא, אימא של אימא, עוגיות, מפנקת"],
    ["חורף", "קר, גשם, עונה, מעיל, סתיו"],
    ["שלג", "לבן, קר, חרמון, כדור, פתיתים"],
    ["מגבעת", "כובע, ראש, שחור, שוליים, חובשים"],
    ["טלית", "תפילה, ציציות, לבן, פסים, עוטפים"],
    ["ציצית", "חוטים, ארבע, כנפות, טלית, קשרים"],
    ["משקפיים", "עיניים, רואים, עדשות, אף, מסגרת"],
    ["שעון עצר", "סטופר, זמן, שניות, ריצה, מודדים"],
    ["סוכריה", "מתוק, סוכר, מוצצים, עטיפה, שיניים"],
    ["ירושלים", "בירה, עיר, הכותל, זהב, ציון"],
    ["הכותל", "אבנים, פתקים, מערבי, מתפללים, ירושלים"],
    ["שמונה", "מספר, שבע, תשע, ימים, נרות"],
    ["בית חשמונאי", "מלכים, שושלת, מכבים, מתתיהו, כוהנים"],
    ["אור", "חושך, מנורה, נר, שמש, מאיר"],
  ];

  const deck = (theme, icon, label, title, audience) => ({ theme, icon, label, title, audience, count: 96, cards: [] });
  const LIST = [
    deck("chanukah", "🕎", "משחק מוכן לחנוכה", "קומברית: חנוכה", "לכל המשפחה"),
    deck("purim", "🎭", "משחק מוכן לפורים", "קומברית: פורים", "למסיבת פורים, לגדולים ולילדים"),
    deck("pesach", "🍷", "משחק מוכן לפסח", "קומברית: פסח", "לליל הסדר ולחול המועד"),
    deck("torah", "📜", "משחק מוכן לתורה ולפרשה", "קומברית: תורה ופרשה", "לשולחן השבת, לכיתה ולשיעור"),
    deck("kids", "🧸", "משחק מוכן לילדים", "קומברית: ילדים", "לילדים מגיל שבע ומעלה"),
    deck("general", "💡", "משחק מוכן לכל אחד", "קומברית: כללי", "לנוער ולמבוגרים"),
  ];
  LIST[0].cards = SAMPLE;

  // Takes in the host's cards (decks.json: each theme's cards, the Chanukah deck's after the
  // sample's). A deck whose cards are not all there keeps what it had.
  function fill(data) {
    for (const k of LIST) {
      const more = data && Array.isArray(data[k.theme]) ? data[k.theme] : [];
      const cards = (k.theme === "chanukah" ? SAMPLE : []).concat(more);
      if (cards.length === k.count && cards.every((c) => Array.isArray(c) && c.length === 2)) k.cards = cards;
    }
    return LIST;
  }

  const ready = () => LIST.every((k) => k.cards.length === k.count);
  const MISSING = "חלק מהמשחקים המוכנים לא נטענו. נסו לפתוח שוב את החלון של משחק חדש.";

  // Asks the host for the decks once (`get` gives a promise of the answer); a failed request is
  // asked again on the next call.
  let asked = null;
  function load(get) {
    if (ready()) return Promise.resolve(LIST);
    if (!asked)
      asked = Promise.resolve()
        .then(get)
        .then(fill)
        .then((list) => {
          if (!ready()) throw new Error(MISSING);
          return list;
        })
        .finally(() => {
          if (!ready()) asked = null;
        });
    return asked;
  }

  function gameOf(k, cards) {
    const d = Core.blank();
    d.title = k.title;
    d.audience = k.audience;
    d.theme = k.theme;
    d.cards = cards.map(([w, x]) => ({ w, x }));
    return d;
  }

  // A new game document of the sample: a new copy on every call.
  const sample = () => gameOf(LIST[0], SAMPLE);

  // A new game document of the deck of that theme: the defaults of a new game with the
  // deck's title, audience, theme and cards.
  function game(theme) {
    const k = LIST.find((d) => d.theme === theme);
    return gameOf(k, k.cards);
  }

  // The names of some decks for a title: "חנוכה, פורים ופסח".
  function names(themes) {
    const list = themes.map((t) => Common.THEMES[t].name);
    return list.length < 2 ? list.join("") : list.slice(0, -1).join(", ") + " ו" + list[list.length - 1];
  }

  // ---- the same card ----
  // Two cards are the same card when their words are the same word by Core's rule, or the same
  // name once a title or an epithet is dropped ("משה" and "משה רבנו", "יהושע" and "יהושע בן נון"),
  // or when they forbid (nearly) the same words: four of the five. Names that are one only once
  // a title is dropped but are two people or things ("כלב" and "כלב בן יפונה") are two cards
  // when no forbidden word of one is a forbidden word of the other. Words of the same letters
  // are always one card, whatever they mean, since a game never holds one word twice.
  const TITLES = new Set(
    "רבנו אבינו אמנו אימנו הכוהן הכהן הנביא הנביאה המלך המלכה המכבי החשמונאי הצדיק הגדול הזקן".split(" ")
  );
  const SON = new Set(["בן", "בת"]);

  // The words of a name without its titles, and without a last "בן" or "בת" and what follows.
  function named(w) {
    let t = Core.bare(w).split(" ");
    const at = t.findIndex((s, i) => i > 0 && SON.has(s));
    if (at > 0) t = t.slice(0, at);
    const left = t.filter((s) => !TITLES.has(s));
    return left.length ? left.join(" ") : t.join(" ");
  }

  const card = (c) => (Array.isArray(c) ? { w: c[0], x: c[1] } : c);

  function shared(a, b) {
    const xa = Core.banned(a);
    const xb = Core.banned(b);
    return { n: xa.filter((f) => xb.some((g) => Core.sameWord(f, g))).length, least: Math.min(xa.length, xb.length) };
  }

  function same(c1, c2) {
    const a = card(c1);
    const b = card(c2);
    const { n, least } = shared(a, b);
    if (least > 0 && n >= Math.min(4, least)) return true;
    if (Core.sameWord(a.w, b.w)) return true;
    return Core.sameWord(named(a.w), named(b.w)) && n > 0;
  }

  // A new game of up to `count` cards drawn at random (generator r) from the decks of the given
  // themes, no two of them the same card; when two meet, the first drawn stays and another card
  // takes the other's place. Its title names the decks. The rules of the game `from` (teams,
  // seconds, turns, skips, penalty) stay.
  function mix(themes, count, r, from) {
    const decks = LIST.filter((k) => themes.includes(k.theme));
    const d = Core.blank();
    if (from) for (const k of ["teams", "seconds", "turns", "skips", "penalty"]) d[k] = from[k];
    d.title = "קומברית: " + names(decks.map((k) => k.theme));
    d.audience = decks.length === 1 ? decks[0].audience : "";
    d.theme = decks.length ? decks[0].theme : d.theme;
    const pool = Common.shuffle(
      decks.flatMap((k) => k.cards),
      r
    );
    const taken = [];
    for (const [w, x] of pool) {
      if (taken.length >= count) break;
      const c = { w, x };
      if (!taken.some((t) => same(t, c))) taken.push(c);
    }
    d.cards = taken;
    return d;
  }

  return { LIST, fill, load, ready, sample, game, mix, names, same, named };
})();
