"use strict";
// The ready-made decks of the new-game dialog: each a complete game that is ready to play, and
// cards that are good to play: five forbidden words that a player reaches for, none of them the
// card's word in another form, no two cards of one word, one spelling for a word in every deck.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { load, plain, ROOT } = require("./lib");

// The decks script runs after the bundle, as it does in the editor page, and takes in the cards
// that the host serves.
const loaded = load(["common", "core"]);
loaded.run(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.js"), "utf8"));
const { Common, Core } = loaded;
const Decks = loaded.run("Decks");
const SAMPLE_ONLY = plain(Decks.LIST);
const READY_BEFORE = Decks.ready();
const SERVED = JSON.parse(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.json"), "utf8"));
Decks.fill(SERVED);
const DECKS = plain(Decks.LIST);
const SAMPLE_CARDS = JSON.parse(fs.readFileSync(path.join(__dirname, "fixtures", "core", "sample-cards.json"), "utf8"));
const byTheme = (theme) => DECKS.find((k) => k.theme === theme);

const POINT = /[\u0591-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7]/;
const LETTER = /[\u05D0-\u05EA]/;

// A word fully pointed: it carries points, and no three letters in a row go without one (a
// letter that only lengthens a vowel, as י in "סִיר", may stand bare, and so may a last letter).
function unpointedRun(word) {
  if (!POINT.test(word)) return true;
  let run = 0;
  for (let i = 0; i < word.length; i++) {
    if (!LETTER.test(word[i])) continue;
    let j = i + 1;
    let marked = false;
    while (j < word.length && !LETTER.test(word[j])) marked = POINT.test(word[j++]) || marked;
    run = marked ? 0 : run + 1;
    if (run >= 3) return true;
  }
  return false;
}

test("full points: a word without points, or with three bare letters in a row, is caught", () => {
  for (const [word, bad] of [
    ["סְבִיבוֹן", false],
    ["תִּינוֹק", false],
    ["חֲבֵרִים", false],
    ["סביבון", true],
    ["סְביבון", true],
  ])
    assert.equal(unpointedRun(word), bad, word);
});

// ---- every deck ----

test("one deck for each theme, in the picker's order, each a new game that is ready to play", () => {
  assert.deepEqual(
    DECKS.map((k) => k.theme),
    Object.keys(Common.THEMES)
  );
  assert.equal(new Set(DECKS.map((k) => k.icon)).size, DECKS.length, "each deck its own icon");
  const blank = plain(Core.blank());
  for (const deck of DECKS) {
    const name = deck.theme;
    const count = 96;
    assert.equal(deck.count, count, name);
    assert.equal(deck.title, "קומברית: " + Common.THEMES[name].name, name);
    assert.match(deck.label, /^משחק מוכן ל\S/, name);
    assert.ok(deck.audience.trim() !== "" && deck.audience.length <= 90, name);
    assert.equal(deck.cards.length, count, name);

    const d = plain(Decks.game(name));
    assert.deepEqual(d, { ...blank, title: deck.title, audience: deck.audience, theme: name, cards: d.cards }, name);
    assert.deepEqual(
      d.cards,
      deck.cards.map(([w, x]) => ({ w, x })),
      name
    );
    assert.deepEqual(plain(Core.normalize(d)), d, `${name} stays itself when normalised: within the limits`);
    assert.deepEqual(plain(Core.problems(d)), { list: [], marks: {} }, name);
    assert.deepEqual(plain(Core.hints(d)), { list: [], marks: {} }, `${name}: no hint of the editor`);
    assert.equal(Core.playable(d).length, count, name);

    // A new document on every call: changing one leaves the deck as it was.
    d.cards[0].w = "שונה";
    assert.notEqual(Decks.game(name).cards[0].w, "שונה", name);
  }
  // The sample game is the first 48 cards of the Chanukah deck, and all the page carries
  // before the host's cards are in.
  assert.deepEqual(
    DECKS[0].cards.slice(0, 48).map(([w, x]) => ({ w, x })),
    SAMPLE_CARDS
  );
  assert.deepEqual(plain(Decks.sample()), { ...plain(Decks.game("chanukah")), cards: SAMPLE_CARDS });
  assert.equal(READY_BEFORE, false);
  assert.deepEqual(
    SAMPLE_ONLY.map((k) => k.cards.length),
    [48, 0, 0, 0, 0, 0]
  );
  // "חנוכה" is forbidden where a player reaches for it first.
  const chanukah = DECKS[0].cards.filter(([, x]) => x.split(", ").includes("חנוכה")).map(([w]) => w);
  assert.ok(chanukah.length >= 8, chanukah.join());
});

test("the host's cards: a deck that is not whole is not taken in, and loading asks once", async () => {
  const fresh = load(["common", "core"]);
  fresh.run(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.js"), "utf8"));
  const D = fresh.run("Decks");
  const cut = { ...SERVED, purim: SERVED.purim.slice(1) };
  D.fill(cut);
  assert.equal(D.ready(), false);
  assert.equal(D.LIST[1].cards.length, 0, "a short deck stays empty");
  assert.equal(D.LIST[2].cards.length, 96);
  let asked = 0;
  await assert.rejects(
    D.load(() => {
      asked++;
      return cut;
    }),
    { message: "חלק מהמשחקים המוכנים לא נטענו. נסו לפתוח שוב את החלון של משחק חדש." }
  );
  await assert.rejects(
    D.load(() => {
      asked++;
      throw new Error("אין חיבור");
    })
  );
  const get = () => {
    asked++;
    return Promise.resolve(SERVED);
  };
  await Promise.all([D.load(get), D.load(get)]);
  assert.equal(asked, 3, "asked again after each failure, then once for two calls");
  assert.equal(D.ready(), true);
  await D.load(get);
  assert.equal(asked, 3, "not asked once all is in");
});

// Words that the sameness rule takes for one but that are two words: a card of each may stand
// in two decks.
const TWO_WORDS = [
  ["משכן", "שכנים"],
  ["שמיטה", "מִיטָּה"],
];

test("no card word in two decks, by the sameness rule", () => {
  const known = new Set(TWO_WORDS.flatMap(([a, b]) => [a + "/" + b, b + "/" + a]));
  const faults = [];
  DECKS.forEach((k, i) =>
    DECKS.slice(i + 1).forEach((o) => {
      for (const [a] of k.cards)
        for (const [b] of o.cards)
          if (Core.sameWord(a, b) && !known.has(a + "/" + b)) faults.push(`${k.theme} "${a}" / ${o.theme} "${b}"`);
    })
  );
  assert.deepEqual(faults, []);
});

test("every card: one word, five forbidden words, none of them the word in another form or twice", () => {
  const faults = [];
  for (const deck of DECKS) {
    const seen = [];
    deck.cards.forEach(([w, x], i) => {
      const at = `${deck.theme} ${i + 1} "${w}"`;
      const banned = plain(Core.banned({ w, x }));
      if (w !== w.trim() || w === "" || w.length > Core.LIMITS.w) faults.push(`${at}: the word`);
      if (x.length > Core.LIMITS.x) faults.push(`${at}: forbidden words too long`);
      if (banned.length !== 5 || x !== banned.join(", ")) faults.push(`${at}: not five words written "a, b, c, d, e"`);
      const twin = seen.find((s) => Core.sameWord(s.w, w));
      if (twin) faults.push(`${at}: the same word as card ${twin.n} "${twin.w}"`);
      seen.push({ w, n: i + 1 });
      for (const f of banned) if (Core.givesAway(f, w)) faults.push(`${at}: "${f}" is the word in another form`);
      // One word twice, or a one-word clue inside a longer one ("ספרים" and "בית ספר").
      const one = (s) => !s.includes(" ");
      banned.forEach((a, j) =>
        banned.slice(j + 1).forEach((b) => {
          if (Core.sameWord(a, b) || (one(a) && Core.givesAway(a, b)) || (one(b) && Core.givesAway(b, a)))
            faults.push(`${at}: "${a}" and "${b}" are one word`);
        })
      );
    });
  }
  assert.deepEqual(faults, []);
});

test("the rule lets a piece of the word stand as a forbidden word and refuses the word in another form", () => {
  // The clues a player reaches for first: a piece of the card's word.
  for (const [f, w] of [
    ["מר", "מרור"],
    ["גדי", "חד גדיא"],
    ["כסף", "כספומט"],
    ["קר", "מקרר"],
    ["סל", "כדורסל"],
    ["סופר", "סופרמרקט"],
    ["עיתון", "עיתונאי"],
  ])
    assert.equal(Core.givesAway(f, w), false, `${f} on ${w}`);
  for (const [f, w] of [
    ["שיניים", "שן נופלת"],
    ["מכבים", "יהודה המכבי"],
    ["זיתים", "שמן זית"],
    ["פרסום", "פרסומי ניסא"],
  ])
    assert.equal(Core.givesAway(f, w), true, `${f} on ${w}`);
});

// Modern spelling doubles a consonant ו or י inside a word (מטרייה, טלוויזיה); a word found
// both with the double letter and with a single one is written two ways. The pairs below are
// two different words.
const DIFFERENT_WORDS = [
  ["חוה", "חווה"],
  ["מצות", "מצוות"],
];
// Spellings that vary in everyday writing, and the one that every deck uses: the full spelling.
const ONE_SPELLING = {
  כהן: "כוהן",
  אהרן: "אהרון",
  כתונת: "כותונת",
  אשה: "אישה",
  אמהות: "אימהות",
  שבולים: "שיבולים",
  צפורה: "ציפורה",
  הדברות: "הדיברות",
  מסיכה: "מסכה",
  סיסמא: "סיסמה",
  תאטרון: "תיאטרון",
  מוסיקה: "מוזיקה",
  סוכריה: "סוכרייה",
  עשיו: "עשו",
  ראיון: "ריאיון",
  ראיונות: "ריאיונות",
  אמנות: "אומנות",
  שריפה: "שרפה",
  שריפות: "שרפות",
  גזירה: "גזרה",
  גזירות: "גזרות",
  אסיפה: "אספה",
  אסיפות: "אספות",
  אמא: "אימא",
};
// The sample game's card words "כהן גדול" and "סוכריה" stay as they are; its forbidden words and
// the other decks write "כוהן" and double the י.
const SAMPLE_SPELLING = ["כהן גדול", "סוכריה"];

test("plain modern Hebrew, points on every kids card and nowhere else, one spelling for a word", () => {
  const LETTERS = "[א-ת׳״]+";
  const POINTED = "[א-ת׳״\u0591-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7]+";
  const shape = (re) => new RegExp(`^${re}( ${re})*$`);
  const faults = [];
  for (const deck of DECKS) {
    const kids = deck.theme === "kids";
    for (const [w, x] of deck.cards) {
      for (const s of [w, ...plain(Core.banned({ w, x }))]) {
        if (!shape(kids ? POINTED : LETTERS).test(s)) faults.push(`${deck.theme} "${s}": letters and single spaces`);
        if (kids && s.split(" ").some(unpointedRun)) faults.push(`kids "${s}": not fully pointed`);
      }
    }
    for (const line of [deck.title, deck.audience, deck.label])
      if (/[A-Za-z\u0591-\u05C7]/.test(line)) faults.push(`${deck.theme} "${line}": Latin letters or points`);
  }
  assert.deepEqual(faults, []);

  const words = DECKS.flatMap((k) => k.cards.flatMap(([w, x]) => [w, ...plain(Core.banned({ w, x }))]));
  const single = new Set(words.flatMap((s) => Core.bare(s).split(" ")));
  const known = new Set(DIFFERENT_WORDS.map((p) => p.join("/")));
  const twice = [];
  for (const long of single) {
    for (let i = 1; i < long.length - 1; i++) {
      if ((long[i] !== "ו" && long[i] !== "י") || long[i + 1] !== long[i]) continue;
      const short = long.slice(0, i) + long.slice(i + 1);
      if (single.has(short) && !known.has(`${short}/${long}`)) twice.push(`${short}/${long}`);
    }
  }
  const allowed = new Set(SAMPLE_SPELLING.flatMap((s) => s.split(" ")));
  for (const s of words)
    for (const word of Core.bare(s).split(" "))
      if (word in ONE_SPELLING && !(SAMPLE_SPELLING.includes(s) && allowed.has(word)))
        twice.push(`${word}/${ONE_SPELLING[word]}`);
  assert.deepEqual([...new Set(twice)], []);
});

// ---- the Torah deck: every book, and the weekly portions ----

// The Torah deck's cards by the book they come from.
const TORAH_BOOKS = require("./fixtures/decks/torah-books.json");
const PORTIONS = new Set(
  (
    "בראשית|נח|לך לך|וירא|חיי שרה|תולדות|ויצא|וישלח|וישב|מקץ|ויגש|ויחי|שמות|וארא|בא|בשלח|יתרו|משפטים|תרומה|" +
    "תצווה|כי תשא|ויקהל|פקודי|ויקרא|צו|שמיני|תזריע|מצורע|אחרי מות|קדושים|אמור|בהר|בחוקותיי|" +
    "במדבר|נשא|בהעלותך|שלח לך|קורח|חוקת|בלק|פינחס|מטות|מסעי|דברים|ואתחנן|עקב|ראה|שופטים|" +
    "כי תצא|כי תבוא|ניצבים|וילך|האזינו|וזאת הברכה"
  ).split("|")
);

test("Torah: cards from every book, at least 12 from each of the last three, and 12 weekly portions", () => {
  assert.equal(PORTIONS.size, 54);
  const words = new Set(byTheme("torah").cards.map(([w]) => w));
  const { books, portions } = TORAH_BOOKS;
  assert.deepEqual(Object.keys(books), ["בראשית", "שמות", "ויקרא", "במדבר", "דברים"]);
  const placed = Object.values(books).flat();
  assert.equal(new Set(placed).size, placed.length, "a card from one book");
  assert.deepEqual(
    placed.filter((w) => !words.has(w)),
    [],
    "cards of the deck"
  );
  for (const [book, list] of Object.entries(books))
    assert.ok(list.length >= (["בראשית", "שמות"].includes(book) ? 1 : 12), `${book}: ${list.length} cards`);
  assert.ok(portions.length >= 12, `${portions.length} portions`);
  assert.deepEqual(
    portions.filter((w) => !words.has(w) || !PORTIONS.has(w)),
    [],
    "portions by their names, as cards"
  );
});

// ---- a game from several decks ----

test("a game from several decks: that many cards, all from those decks, no two the same", () => {
  const from = plain(Core.normalize({ teams: ["א", "ב", "ג"], seconds: 90, turns: 2, skips: 0, penalty: false }));
  for (const [themes, count] of [
    [["purim", "kids"], 54],
    [["chanukah", "torah", "general"], 200],
    [["pesach"], 8],
  ]) {
    const d = plain(Decks.mix(themes, count, Common.rng(7), from));
    const pool = new Set(DECKS.filter((k) => themes.includes(k.theme)).flatMap((k) => k.cards.map((c) => c.join(":"))));
    assert.equal(d.cards.length, count, themes.join());
    for (const c of d.cards) assert.ok(pool.has(c.w + ":" + c.x), `${c.w} from ${themes}`);
    d.cards.forEach((c, i) =>
      d.cards.slice(i + 1).forEach((o) => assert.equal(Core.sameWord(c.w, o.w), false, `${c.w} / ${o.w}`))
    );
    assert.deepEqual(plain(Core.problems(d)).list, []);
    assert.equal(d.title, "קומברית: " + Decks.names(themes));
    assert.equal(d.theme, themes[0]);
    for (const k of ["teams", "seconds", "turns", "skips", "penalty"]) assert.deepEqual(d[k], from[k], k);
    assert.deepEqual(plain(Core.normalize(d)), d);
  }
  assert.equal(Decks.names(["chanukah", "purim", "pesach"]), "חנוכה, פורים ופסח");
  assert.equal(Decks.names(["kids"]), "ילדים");

  // Drawn at random: another seed, another draw; the same seed, the same one.
  const draw = (seed) => plain(Decks.mix(["purim", "general"], 40, Common.rng(seed))).cards.map((c) => c.w);
  assert.deepEqual(draw(3), draw(3));
  assert.notDeepEqual(draw(3), draw(4));

  // Decks that share words give each word once: all of two decks, fewer than their sum.
  const twins = [
    ["שמש", "x, y"],
    ["השמש", "z, w"],
  ];
  const withTwins = loaded.run(
    "(c) => { const k = Decks.LIST[0]; const old = k.cards; k.cards = old.concat(c); return old; }"
  );
  const old = withTwins(twins);
  try {
    const all = plain(Decks.mix(["chanukah"], 200, Common.rng(1)));
    assert.equal(all.cards.length, 96, "the sample already holds שמש");
  } finally {
    loaded.run("(o) => { Decks.LIST[0].cards = o; }")(old);
  }
});

// ---- the same card, when decks are mixed ----

// Pairs of cards that are one card in a mixed game, and pairs that are two.
const NEAR = [
  [["משה", "פרעה, סנה, תיבה, מטה, מצרים"], ["משה רבנו", "תיבה, הר סיני, לוחות, פרעה, מנהיג"], "a name and its title"],
  [["אהרון", "אח, משה, כוהן, מטה, דיבר"], ["אהרון הכוהן", "אח, משה, שלום, עגל, מטה"], "a name and its title"],
  [["מרים", "אחות, משה, תוף, שירה, באר"], ["מרים הנביאה", "אחות, משה, תוף, שירה, באר"], "the same five"],
  [["יהושע", "משה, יריחו, מנהיג, מרגלים, שופר"], ["יהושע בן נון", "יריחו, משה, מרגלים, כלב, מנהיג"], "a father's name"],
  [["הסנה הבוער", "משה, אש, שיח, נעליים, לא נשרף"], ["סנה", "משה, שיח, אש, נעליים, לא נשרף"], "the same five"],
  [["פיראט", "שודד ים, ספינה, אוצר, רטייה, תוכי"], ["שׁוֹדֵד יָם", "אוֹצָר, סְפִינָה, תּוּכִּי, רְטִיָּה, פִּירָאט"], "four of five"],
  [["שמש", "נר, מדליקים, באמצע, שמיים, חם"], ["שֶׁמֶשׁ", "חַם, צָהוֹב, יוֹם, קַיִץ, אוֹר"], "the same letters"],
  [["בלונים", "מנפחים, צבעוניים, מסיבה, אוויר, מתפוצצים"], ["בָּלוֹן", "חוּט, עָף, אֲוִויר, יוֹם הוּלֶּדֶת, אָדוֹם"], "a plural"],
  [["טַיָּס", "מָטוֹס, שָׁמַיִים, כְּנָפַיִים, חֲלִיפָה, כּוֹבַע"], ["טייס", "קברניט, חיל האוויר, מטוס, מדים, המראה"], "a dagesh"],
];
const TWO = [
  [["כלב", "נובח, זנב, עצם, טיול, חתול"], ["כלב בן יפונה", "מרגלים, יהושע, חברון, נאמן, שבט יהודה"], "two people"],
  [["נח", "תיבה, מבול, חיות, יונה, קשת"], ["תיבת גומא", "משה, יאור, תינוק, בת פרעה, סל"], "two stories"],
  [["טייס", "קברניט, חיל האוויר, מטוס, מדים, המראה"], ["מטוס", "עף, טייס, שמיים, כנפיים, נוסעים"], "two things"],
];

test("the same card: a name with or without its title, the same forbidden words, the same word", () => {
  for (const [a, b, why] of NEAR) {
    assert.equal(Decks.same(a, b), true, `${a[0]} / ${b[0]}: ${why}`);
    assert.equal(Decks.same(b, a), true, `${b[0]} / ${a[0]}: ${why}`);
  }
  for (const [a, b, why] of TWO) assert.equal(Decks.same(a, b), false, `${a[0]} / ${b[0]}: ${why}`);
  // Within a deck no two cards are one.
  const faults = [];
  for (const k of DECKS)
    k.cards.forEach((a, i) =>
      k.cards.slice(i + 1).forEach((b) => Decks.same(a, b) && faults.push(`${k.theme}: ${a[0]} / ${b[0]}`))
    );
  assert.deepEqual(faults, []);
});

test("a game of all six decks at 200 cards: no card twice, none that repeats another", () => {
  const themes = DECKS.map((k) => k.theme);
  for (const seed of [1, 2, 3, 4, 5]) {
    const d = plain(Decks.mix(themes, 200, Common.rng(seed)));
    assert.equal(d.cards.length, 200, `seed ${seed}`);
    const near = [];
    d.cards.forEach((a, i) =>
      d.cards.slice(i + 1).forEach((b) => {
        if (Decks.same(a, b) || Core.sameWord(Decks.named(a.w), Decks.named(b.w))) near.push(`${a.w} / ${b.w}`);
      })
    );
    assert.deepEqual(near, [], `seed ${seed}`);
    assert.deepEqual(plain(Core.problems(d)).list, [], `seed ${seed}`);
  }
  // Cards that meet in a mix give way to others: a deck and its near copies still fill the count.
  const near = NEAR.flatMap(([a, b]) => [a, b]);
  const grow = loaded.run(
    "(c) => { const k = Decks.LIST[1]; const old = k.cards; k.cards = old.concat(c); return old; }"
  );
  const old = grow(near);
  try {
    for (const seed of [6, 7, 8]) {
      const d = plain(Decks.mix(["purim"], 100, Common.rng(seed)));
      assert.equal(d.cards.length, 100, `seed ${seed}`);
      for (const [a, b] of NEAR) {
        const has = (c) => d.cards.some((x) => x.w === c[0]);
        assert.ok(!(has(a) && has(b)), `${a[0]} and ${b[0]} in one game`);
      }
    }
  } finally {
    loaded.run("(o) => { Decks.LIST[1].cards = o; }")(old);
  }
});
