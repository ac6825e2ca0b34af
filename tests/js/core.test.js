"use strict";
// Tests of the card module: the game document, its checks, the rules and the print kit.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { load, plain } = require("./lib");

const FIX = path.join(__dirname, "fixtures", "core");

// The modules run in their own realm, as in a page. Every result of a Core function is
// handed back as a JSON copy, so that deep comparisons see plain values of this realm.
const loaded = load(["common", "core"]);
const Common = loaded.Common;
const RawCore = loaded.Core;
const Core = Object.fromEntries(
  Object.entries(RawCore).map(([k, v]) => [k, typeof v === "function" ? (...a) => plain(v(...a)) : v])
);

const SAMPLE_CARDS = JSON.parse(fs.readFileSync(path.join(FIX, "sample-cards.json"), "utf8"));

// A normalised document with n playable cards and the given settings.
function game(n, over = {}) {
  const cards = [];
  for (let i = 1; i <= n; i++) cards.push({ w: `מילה${i}`, x: `אסורה${i}א, אסורה${i}ב` });
  return Core.normalize({ title: "משחק", cards, ...over });
}

const BLANK = {
  v: 1,
  kind: "mirvo",
  title: "",
  audience: "",
  theme: "chanukah",
  teams: ["קבוצה א", "קבוצה ב"],
  seconds: 60,
  turns: 3,
  skips: 2,
  penalty: true,
  cards: [],
};

test("blank is a fresh new document on every call", () => {
  const a = Core.blank();
  assert.deepEqual(a, BLANK);
  assert.deepEqual(Object.keys(a), Object.keys(BLANK));
  a.teams.push("x");
  a.cards.push({ w: "a", x: "b" });
  assert.deepEqual(Core.blank(), BLANK);
});

test("LIMITS", () => {
  assert.deepEqual(plain(Core.LIMITS), { cards: 200, w: 30, x: 140, banned: 6, teams: 4 });
});

test("normalize of a value that is not an object gives a new document", () => {
  for (const v of [null, undefined, 5, "טקסט", true, {}, []]) {
    assert.deepEqual(Core.normalize(v), BLANK, `value ${JSON.stringify(v)}`);
  }
});

test("normalize keeps exactly the document keys, in order, and drops the rest", () => {
  const d = Core.normalize({
    cards: [{ w: "א", x: "ב", extra: 1 }],
    _summary: "s",
    _app: "Qelvorastimba",
    foo: 1,
    kind: "other",
    v: 7,
    title: "כותרת",
  });
  assert.equal(
    JSON.stringify(d),
    '{"v":1,"kind":"mirvo","title":"כותרת","audience":"","theme":"chanukah",' +
      '"teams":["קבוצה א","קבוצה ב"],"seconds":60,"turns":3,"skips":2,"penalty":true,' +
      '"cards":[{"w":"א","x":"ב"}]}'
  );
});

test("normalize: text rule for title, audience and card texts", () => {
  const long = "א".repeat(100);
  const d = Core.normalize({
    title: long,
    audience: "  לכולם  ",
    cards: [{ w: "ב".repeat(35), x: "ג".repeat(150) }, { w: 5, x: null }, null, undefined, 7, "x"],
  });
  assert.equal(d.title, "א".repeat(90));
  assert.equal(d.audience, "  לכולם  ", "nothing is trimmed");
  assert.deepEqual(d.cards, [
    { w: "ב".repeat(30), x: "ג".repeat(140) },
    { w: "5", x: "" },
    { w: "", x: "" },
    { w: "", x: "" },
    { w: "", x: "" },
    { w: "", x: "" },
  ]);
  assert.equal(Core.normalize({ title: 12 }).title, "12");
});

test("normalize: teams", () => {
  const cases = [
    [undefined, ["קבוצה א", "קבוצה ב"]],
    ["צוות", ["קבוצה א", "קבוצה ב"]],
    [[], ["קבוצה 1", "קבוצה 2"]],
    [
      ["", "נמרים"],
      ["קבוצה 1", "נמרים"],
    ],
    [["נמרים"], ["נמרים", "קבוצה 2"]],
    [
      ["א", "ב", "ג", "ד", "ה"],
      ["א", "ב", "ג", "ד"],
    ],
    [
      ["ש".repeat(40), null],
      ["ש".repeat(30), "קבוצה 2"],
    ],
    [
      ["   ", "ב"],
      ["   ", "ב"],
    ],
    [
      [7, "ב", ""],
      ["7", "ב", "קבוצה 3"],
    ],
  ];
  for (const [teams, want] of cases) {
    assert.deepEqual(Core.normalize({ teams }).teams, want, JSON.stringify(teams));
  }
});

test("normalize: seconds, turns and skips", () => {
  const cases = [
    ["seconds", "90", 90],
    ["seconds", 75, 60],
    ["seconds", 30, 30],
    ["seconds", 120, 120],
    ["seconds", "שישים", 60],
    ["seconds", null, 60],
    ["seconds", [45], 60],
    ["turns", 2.7, 2],
    ["turns", 0, 1],
    ["turns", "בלי", 3],
    ["turns", "7 turns", 7],
    ["turns", " 4", 4],
    ["turns", 99, 10],
    ["turns", null, 3],
    ["skips", -1, 0],
    ["skips", 12, 9],
    ["skips", "3.9", 3],
    ["skips", undefined, 2],
  ];
  for (const [key, value, want] of cases) {
    assert.equal(Core.normalize({ [key]: value })[key], want, `${key} ${JSON.stringify(value)}`);
  }
});

test("normalize: penalty is off only for the boolean false", () => {
  const cases = [
    [false, false],
    [true, true],
    ["false", true],
    [0, true],
    [null, true],
    [undefined, true],
  ];
  for (const [value, want] of cases) {
    assert.equal(Core.normalize({ penalty: value }).penalty, want, JSON.stringify(value));
  }
});

test("normalize: theme", () => {
  const cases = [
    ["purim", "purim"],
    ["general", "general"],
    ["xmas", "chanukah"],
    ["toString", "chanukah"],
    ["PURIM", "chanukah"],
    [null, "chanukah"],
  ];
  for (const [value, want] of cases) assert.equal(Core.normalize({ theme: value }).theme, want);
});

test("normalize: cards list", () => {
  const many = Array.from({ length: 250 }, (_, i) => ({ w: `w${i}`, x: "a" }));
  const d = Core.normalize({ cards: many });
  assert.equal(d.cards.length, 200);
  assert.equal(d.cards[199].w, "w199");
  assert.deepEqual(Core.normalize({ cards: "not a list" }).cards, []);
  // eslint-disable-next-line no-sparse-arrays
  assert.deepEqual(Core.normalize({ cards: [, { w: "a", x: "b" }] }).cards, [
    { w: "", x: "" },
    { w: "a", x: "b" },
  ]);
});

test("normalize never fails and never touches its input", () => {
  const odd = Object.create(null);
  const input = {
    title: odd,
    audience: { a: 1 },
    teams: [odd, [1, 2]],
    cards: [{ w: odd, x: odd }],
    seconds: odd,
    turns: odd,
    skips: {},
    theme: odd,
  };
  const before = JSON.stringify({ ...input, title: 1, teams: 1, cards: 1, seconds: 1, turns: 1, theme: 1 });
  const d = Core.normalize(input);
  assert.equal(d.title, "");
  assert.equal(d.audience, "[object Object]");
  assert.deepEqual(d.teams, ["קבוצה 1", "1,2"]);
  assert.deepEqual(d.cards, [{ w: "", x: "" }]);
  assert.equal(d.seconds, 60);
  assert.equal(d.turns, 3);
  assert.equal(JSON.stringify({ ...input, title: 1, teams: 1, cards: 1, seconds: 1, turns: 1, theme: 1 }), before);
  const again = Core.normalize(d);
  assert.deepEqual(again, d);
  assert.notEqual(again.teams, d.teams);
  assert.notEqual(again.cards[0], d.cards[0]);
});

test("banned splits, trims and keeps six words", () => {
  const cases = [
    [" א ,, ב;ג\n\nד ،ה ; ו,ז ", ["א", "ב", "ג", "ד", "ה", "ו"]],
    [" , ;\n ، ,", []],
    ["", []],
    [undefined, []],
    ["נר,  נר", ["נר", "נר"]],
    ["אש\r\nמים", ["אש", "מים"]],
    ["שמן זית, גפרור", ["שמן זית", "גפרור"]],
  ];
  for (const [x, want] of cases) assert.deepEqual(Core.banned({ w: "w", x }), want, JSON.stringify(x));
  assert.deepEqual(Core.banned(null), []);
  assert.deepEqual(Core.banned({ x: 5 }), ["5"]);
});

test("playable keeps complete cards in order, trimmed", () => {
  const d = Core.normalize({
    cards: [
      { w: "  סביבון ", x: "נס, גדול" },
      { w: "ריק", x: " , " },
      { w: "   ", x: "א" },
      { w: "נר", x: "נר, אש" },
      { w: "סביבון", x: "מסתובב" },
    ],
  });
  assert.deepEqual(Core.playable(d), [
    { w: "סביבון", x: ["נס", "גדול"] },
    { w: "נר", x: ["נר", "אש"] },
    { w: "סביבון", x: ["מסתובב"] },
  ]);
});

test("problems: messages in order with marks by card position", () => {
  const cases = [
    {
      name: "empty title, an empty row and a card without forbidden words",
      doc: {
        title: "",
        cards: [
          { w: "", x: "" },
          { w: "חנוכייה", x: "" },
        ],
      },
      list: ["למשחק אין שם.", "כרטיס 2 (חנוכייה): חסרות מילים אסורות.", "צריך לפחות 8 כרטיסים מלאים (יש 0)."],
      marks: { 1: { x: "חסרות מילים אסורות" } },
    },
    {
      name: "a title of blanks and a card without its word",
      doc: { title: "   ", cards: [{ w: " ", x: "א, ב" }] },
      list: ["למשחק אין שם.", "כרטיס 1: חסרה המילה.", "צריך לפחות 8 כרטיסים מלאים (יש 0)."],
      marks: { 0: { w: "חסרה המילה" } },
    },
    {
      name: "the same word on cards 1, 3 and 4",
      doc: {
        title: "ת",
        cards: [
          { w: "נס", x: "א" },
          { w: "אור", x: "ב" },
          { w: "נס", x: "ג" },
          { w: " נס ", x: "ד" },
        ],
      },
      list: [
        'כרטיס 3: "נס" כבר מופיע בכרטיס 1.',
        'כרטיס 4: "נס" כבר מופיע בכרטיס 1.',
        "צריך לפחות 8 כרטיסים מלאים (יש 4).",
      ],
      marks: { 2: { w: "כפול" }, 3: { w: "כפול" } },
    },
    {
      name: "the word among its own forbidden words",
      doc: { title: "ת", cards: [{ w: "נר", x: "נר, אש" }] },
      list: ["כרטיס 1: המילה עצמה כתובה ברשימת האסורות.", "צריך לפחות 8 כרטיסים מלאים (יש 1)."],
      marks: { 0: { x: "המילה עצמה ברשימה" } },
    },
    {
      name: "a repeated word without forbidden words gets two messages",
      doc: {
        title: "ת",
        cards: [
          { w: "נס", x: "א" },
          { w: "נס", x: "" },
        ],
      },
      list: [
        "כרטיס 2 (נס): חסרות מילים אסורות.",
        'כרטיס 2: "נס" כבר מופיע בכרטיס 1.',
        "צריך לפחות 8 כרטיסים מלאים (יש 1).",
      ],
      marks: { 1: { x: "חסרות מילים אסורות", w: "כפול" } },
    },
    {
      name: "words compare exactly, without folding final letters",
      doc: {
        title: "ת",
        cards: [
          { w: "שלום", x: "א" },
          { w: "שלומ", x: "ב" },
          { w: "Ab", x: "ג" },
          { w: "ab", x: "ד" },
        ],
      },
      list: ["צריך לפחות 8 כרטיסים מלאים (יש 4)."],
      marks: {},
    },
  ];
  for (const c of cases) {
    const r = Core.problems(Core.normalize(c.doc));
    assert.deepEqual(r.list, c.list, c.name);
    assert.deepEqual({ ...r.marks }, c.marks, c.name);
  }
});

test("problems: vowel points do not make another word", () => {
  const d = Core.normalize({
    title: "ת",
    cards: [
      { w: "סביבון", x: "סְבִיבוֹן, מסתובב" },
      { w: "סְבִיבוֹן", x: "נס" },
      { w: "שׁ\u05B8לוֹם", x: "א" },
      { w: "\uFB2Aָלוֹם", x: "ב" },
    ],
  });
  assert.deepEqual(Core.problems(d).list, [
    "כרטיס 1: המילה עצמה כתובה ברשימת האסורות.",
    'כרטיס 2: "סְבִיבוֹן" כבר מופיע בכרטיס 1.',
    'כרטיס 4: "\uFB2Aָלוֹם" כבר מופיע בכרטיס 3.',
    "צריך לפחות 8 כרטיסים מלאים (יש 4).",
  ]);
  // The limits count the text as written, points included; a pointed word of 30 letters is cut.
  const long = "בּ".repeat(20);
  assert.equal(Core.normalize({ cards: [{ w: long }] }).cards[0].w.length, Core.LIMITS.w);
});

// The sameness rule: [a, b, same] for sameWord, or [f, w, "away"] for givesAway.
const SAMENESS = [
  // Points, cantillation, final letters, acronym marks and the geresh.
  ["סְבִיבוֹן", "סביבון", true],
  ["בְּרֵאשִׁ֖ית", "בראשית", true],
  ["נתב״ג", 'נתב"ג', true],
  ["ג'ירפה", "ג׳ירפה", true],
  ["כהן גדול", "כהנ גדול", true],
  // Front letters, one or two, leaving three letters.
  ["והמגילה", "מגילה", true],
  ["הבית", "בית", true],
  ["ספר התורה", "ספר תורה", true],
  ["הנר", "נר", false],
  ["כלב", "לב", false],
  ["מים", "ים", false],
  ["מלך", "הלך", false],
  ["משה", "שה", false],
  ["שמונה", "ממונה", false],
  // Endings: plural, dual, construct, and the irregular plurals.
  ["ילדים", "ילד", true],
  ["שולחנות", "שולחן", true],
  ["ברכות", "ברכה", true],
  ["מילים", "מילה", true],
  ["סופגניות", "סופגנייה", true],
  ["רגליים", "רגל", true],
  ["יוונים", "יווני", true],
  ["שנים", "שנה", true],
  ["בשיניים", "שיניים", true],
  ["ברכות", "ברכים", false],
  ["תורה", "תור", false],
  ["מספריים", "ספר", false],
  ["הילדים", "ילד", false],
  ["המכבים", "מכבי", true],
  ["מספריים", "מספרה", false],
  ["שינה", "שיניים", false],
  ["שן", "שנה", false],
  ["מכבים", "חשמונאים", false],
  ["מלכים", "מכבים", false],
  ["בונים", "לבנים", false],
  ["בית כנסת", "בית", false],
  ["", "", false],
  // Each of the five final letters, as the plain letter once an ending follows it.
  ["מלך", "מלכים", true],
  ["מֶלֶךְ", "מלכים", true],
  ["עולם", "עולמות", true],
  ["חלון", "חלונות", true],
  ["חוף", "חופים", true],
  ["ארץ", "ארצות", true],
  ["מלכים", "מלך", "away"],
  ["עולמות", "בריאת העולם", "away"],
  ["חלונות", "חלון", "away"],
  ["חופים", "חוף הים", "away"],
  ["ארצות", "ארץ ישראל", "away"],
  // A dagesh in a consonant ו or י is the doubled letter of full spelling; a ו with a dagesh
  // alone is a vowel, and a י after a front letter, or beside a ו that is a vowel, stays one.
  ["טַיָּס", "טייס", true],
  ["צַוָּאר", "צוואר", true],
  ["מְצֻוֶּה", "מצווה", true],
  ["שַׁיָּךְ", "שייך", true],
  ["הוּלֶּדֶת", "הולדת", true],
  ["הַיָּם", "הים", true],
  ["שֶׁיָּצָא", "שיצא", true],
  ["טִיּוּל", "טיול", true],
  ["חַיּוֹת", "חיות", true],
  ["טַיָּס", "טיס", false],
  ["טייסים", "טַיָּס", "away"],
  ["צווארון", "צַוָּאר", false],
  // A forbidden word that is the card's word, or one of its words, in another form.
  ["מכבים", "יהודה המכבי", "away"],
  ["זיתים", "שמן זית", "away"],
  ["פרסום", "פרסומי ניסא", "away"],
  ["שיניים", "שן נופלת", "away"],
  ["מכונה", "מכונת כביסה", "away"],
  ["בית המקדש", "המקדש", "away"],
  // Pieces of a word are clues; so is an unrelated word and a small word that a text shares.
  ["סל", "כדורסל", false],
  ["מר", "מרור", false],
  ["כסף", "כספומט", false],
  ["עיתון", "עיתונאי", false],
  ["מכבים", "חשמונאים", false],
  ["שבת", "בית כנסת", false],
  ["על האש", "על הנסים", false],
];

test("sameness of Hebrew words: sameWord and givesAway", () => {
  for (const [a, b, want] of SAMENESS) {
    if (want === "away") assert.equal(RawCore.givesAway(a, b), true, `${a} gives ${b} away`);
    else {
      assert.equal(RawCore.sameWord(a, b), want, `${a} / ${b}`);
      assert.equal(RawCore.sameWord(b, a), want, `${b} / ${a}`);
      if (!want && !(a + b).includes(" ")) assert.equal(RawCore.givesAway(a, b), false, `${a} does not give ${b} away`);
    }
  }
});

test("hints: a forbidden word in another form and two cards of one word, never a problem", () => {
  const d = Core.normalize({
    title: "ת",
    cards: [
      { w: "שמן זית", x: "זיתים, בקבוק" },
      { w: "ילד", x: "קטן" },
      { w: "חנוכיות", x: "נרות" },
      { w: "ילדים", x: "גן" },
      { w: "נר", x: "נר, נרות" },
      { w: "ילד", x: "קטן" },
      { w: "חנוכייה", x: "שמש" },
      { w: "", x: "ילדים" },
    ],
  });
  assert.deepEqual(Core.hints(d), {
    list: [
      'כרטיס 1: "זיתים" היא בעצם המילה "שמן זית" בצורה אחרת. כדאי לבחור במקומה רמז אחר.',
      'כרטיס 4: "ילדים" הוא כמעט "ילד" שבכרטיס 2.',
      'כרטיס 7: "חנוכייה" הוא כמעט "חנוכיות" שבכרטיס 3.',
    ],
    marks: { 0: { x: "כמעט המילה עצמה" }, 3: { w: "דומה לכרטיס 2" }, 6: { w: "דומה לכרטיס 3" } },
  });
  // The word itself among its forbidden words and an exact repeat stay the problems' own.
  assert.deepEqual(
    Core.problems(d).list.filter((m) => !m.startsWith("צריך")),
    ["כרטיס 5: המילה עצמה כתובה ברשימת האסורות.", 'כרטיס 6: "ילד" כבר מופיע בכרטיס 2.', "כרטיס 8: חסרה המילה."]
  );
  assert.deepEqual(Core.hints(game(12)), { list: [], marks: {} });
});

test("problems: eight complete cards are enough", () => {
  assert.deepEqual(Core.problems(game(8)), { list: [], marks: {} });
  assert.deepEqual(Core.problems(game(7)).list, ["צריך לפחות 8 כרטיסים מלאים (יש 7)."]);
});

test("the sample game passes every check", () => {
  assert.equal(SAMPLE_CARDS.length, 48);
  assert.deepEqual(SAMPLE_CARDS.slice(0, 3), [
    { w: "סביבון", x: "מסתובב, נס, גדול, היה, פה" },
    { w: "סופגנייה", x: "ריבה, מטוגן, בצק, אוכלים, אבקת סוכר" },
    { w: "חנוכייה", x: "נרות, מדליקים, שמונה, שמש, חלון" },
  ]);
  const d = Core.normalize({ ...Core.blank(), title: "קומברית: חנוכה", audience: "לכל המשפחה", cards: SAMPLE_CARDS });
  assert.deepEqual(d.cards, SAMPLE_CARDS, "normalising changes nothing");
  assert.deepEqual(Core.problems(d), { list: [], marks: {} });
  for (const c of SAMPLE_CARDS) {
    assert.equal(c.x.split(", ").length, 5, c.w);
    assert.deepEqual(Core.banned(c), c.x.split(", "), c.w);
  }
  assert.equal(Math.max(...SAMPLE_CARDS.map((c) => c.w.length)), 11);
  assert.equal(Math.max(...SAMPLE_CARDS.map((c) => c.x.length)), 45);
  assert.equal(Core.summary(d), "48 כרטיסים · 2 קבוצות · 60 שניות לתור");
  assert.equal(Core.advice(d), "");
});

test("advice threshold", () => {
  const text8 =
    "יש 8 כרטיסים. למשחק של 2 קבוצות, 3 תורות ו-60 שניות כדאי בערך 36. אם הכרטיסים ייגמרו, המשחק פשוט ייגמר מוקדם.";
  const cases = [
    [8, {}, text8],
    [7, {}, ""],
    [
      35,
      {},
      "יש 35 כרטיסים. למשחק של 2 קבוצות, 3 תורות ו-60 שניות כדאי בערך 36. אם הכרטיסים ייגמרו, המשחק פשוט ייגמר מוקדם.",
    ],
    [36, {}, ""],
    [40, {}, ""],
    [
      8,
      { seconds: 45, teams: ["א", "ב", "ג"], turns: 1 },
      "יש 8 כרטיסים. למשחק של 3 קבוצות, 1 תורות ו-45 שניות כדאי בערך 15. אם הכרטיסים ייגמרו, המשחק פשוט ייגמר מוקדם.",
    ],
    [15, { seconds: 45, teams: ["א", "ב", "ג"], turns: 1 }, ""],
    [9, { seconds: 30, turns: 1 }, ""],
  ];
  for (const [n, over, want] of cases) assert.equal(Core.advice(game(n, over)), want, `${n} ${JSON.stringify(over)}`);
});

test("summary", () => {
  assert.equal(Core.summary(Core.blank()), "0 כרטיסים · 2 קבוצות · 60 שניות לתור");
  const d = game(12, { teams: ["א", "ב", "ג"], seconds: 90 });
  d.cards.push({ w: "חסר", x: "" });
  assert.equal(Core.summary(d), "12 כרטיסים · 3 קבוצות · 90 שניות לתור");
});

test("pack and unpack with the game kind", () => {
  const d = Core.normalize({ title: 'משחק "חנוכה" <b>', cards: SAMPLE_CARDS });
  const p = Core.pack(d);
  assert.deepEqual(Object.keys(p).sort(), ["n", "packed"]);
  assert.equal(p.n, JSON.stringify(d).length);
  assert.ok(!p.packed.includes("סביבון"));
  assert.deepEqual(Core.unpack(p), d);
  assert.deepEqual(p, plain(Common.pack(d, "mirvo")));
  // Another kind word scrambles with another key.
  let other;
  try {
    other = plain(Common.unpack(Common.pack(d, "other"), "mirvo"));
  } catch (e) {
    other = e;
  }
  assert.notDeepEqual(other, d);
  assert.deepEqual(Core.unpack({ title: "שם", junk: 1 }), { ...BLANK, title: "שם" });
  assert.deepEqual(Core.unpack(null), BLANK);
  assert.deepEqual(Core.unpack({ packed: "", title: "ש" }), { ...BLANK, title: "ש" });
  assert.throws(() => Core.unpack({ packed: Buffer.from("no json here").toString("base64"), n: 3 }));
});

test("pass-throughs of the shared kit", () => {
  assert.equal(RawCore.THEMES, Common.THEMES);
  assert.equal(RawCore.esc, Common.esc);
  assert.equal(RawCore.art, Common.art);
});

// ---- Rules and print kit ----

test("PARTS and CREDIT", () => {
  assert.deepEqual(
    plain(Core.PARTS).map((p) => [p.id, p.name, p.hint]),
    [
      ["cards", "כרטיסים לגזירה", "9 בכל דף"],
      ["list", "רשימה למנחה", "כל הכרטיסים בטבלה"],
      ["score", "טבלת ניקוד", "לכל התורות"],
      ["guide", "הוראות המשחק", "איך משחקים"],
    ]
  );
  assert.equal(Core.CREDIT, 'הוכן בחינם בתוכנה "קומברית" של תמרוגל · qelvorastimba.example');
});

test("rules follow the settings", () => {
  const r = Core.rules(game(8, { teams: ["א", "ב", "ג"], seconds: 45, turns: 4, skips: 3 }));
  assert.equal(r.length, 8);
  assert.equal(r[0], 'מתחלקים ל-3 קבוצות. בכל תור אחד מהקבוצה הוא "המסביר", ושאר הקבוצה מנחשת.');
  assert.equal(
    r[1],
    "המסביר רואה כרטיס עם מילה ומתחת לה מילים אסורות. צריך להסביר את המילה בלי להגיד אותה ובלי להגיד אף אחת מהמילים האסורות."
  );
  assert.equal(r[2], 'אסור גם: לעשות תנועות או קולות, להגיד "נשמע כמו", לאיית, או לתרגם לשפה אחרת.');
  assert.equal(r[3], "בכל ניחוש נכון: נקודה לקבוצה, ועוברים לכרטיס הבא. לתור יש 45 שניות.");
  assert.equal(r[6], "על המסך: הקבוצה שמנחשת יושבת עם הגב למסך. המסביר והקבוצה השנייה רואים את הכרטיס.");
  assert.equal(r[7], "כל קבוצה מקבלת 4 תורות. בסוף מנצחת הקבוצה עם הכי הרבה נקודות.");
  const variants = [
    [{ skips: 0 }, 5, "אסור לדלג על כרטיסים."],
    [{ skips: 1 }, 5, "מותר לדלג על עד 1 כרטיסים בכל תור."],
    [{ skips: 3 }, 5, "מותר לדלג על עד 3 כרטיסים בכל תור."],
    [{ skips: 8 }, 5, "מותר לדלג על עד 8 כרטיסים בכל תור."],
    [{ skips: 9 }, 5, "מותר לדלג על כרטיס קשה כמה פעמים שרוצים."],
    [{ penalty: true }, 4, 'אמרו מילה אסורה? הקבוצה השנייה צועקת "אסור!", הקבוצה מפסידה נקודה, ועוברים לכרטיס הבא.'],
    [{ penalty: false }, 4, 'אמרו מילה אסורה? הקבוצה השנייה צועקת "אסור!", והכרטיס נפסל בלי נקודה.'],
  ];
  for (const [over, i, want] of variants) assert.equal(Core.rules(Core.normalize(over))[i], want, JSON.stringify(over));
});

test("kitCSS: page, credit and theme colours", () => {
  const css = Core.kitCSS(Core.normalize({ theme: "purim" }));
  assert.match(
    css,
    /@page\{size:A4;margin:10mm 10mm 14mm;@bottom-center\{content:"הוכן בחינם בתוכנה \\"קומברית\\" של תמרוגל · qelvorastimba\.example";font:8\.5pt "Segoe UI",Arial,sans-serif;color:#7a7a86;direction:rtl\}\}/
  );
  assert.match(css, /print-color-adjust:exact/);
  assert.match(css, /\.sec\+\.sec\{break-before:page/);
  assert.match(css, /\.head\{[^}]*background:#3b0f5c/);
  assert.match(css, /\.head h1\{[^}]*color:#ff8a3d/);
  assert.match(css, /\.cards\{display:grid;grid-template-columns:repeat\(3,1fr\)/);
  assert.match(css, /\.cards:not\(:last-child\)\{break-after:page/);
  assert.match(css, /\.card\{height:86mm;border:1px dashed #9aa/);
  assert.match(css, /\.card \.w\{[^}]*background:#3b0f5c;color:#ff8a3d/);
  assert.match(css, /\.card \.f\{[^}]*font-size:7pt;color:#888\}/);
  assert.match(css, /h2\{[^}]*color:#3b0f5c;[^}]*border-bottom:2px solid #ff8a3d/);
  // Balanced braces: the sheet is one well-formed text.
  assert.equal((css.match(/\{/g) || []).length, (css.match(/\}/g) || []).length);
});

// The part names of the sections of a kit body, in order.
function sectionsOf(body) {
  return body.split("\n").map((s) => {
    assert.match(s, /^<section class="sec">.*<\/section>$/s);
    if (s.includes('class="cards"') || s === '<section class="sec"></section>') return "cards";
    if (s.includes('class="tb sc"')) return "score";
    if (s.includes('class="tb"')) return "list";
    if (s.includes("<ol>")) return "guide";
    return "?";
  });
}

test("kitParts: sections in table order whatever the selection", () => {
  const d = game(10);
  const cases = [
    [undefined, ["cards", "list", "score", "guide"]],
    [null, ["cards", "list", "score", "guide"]],
    [[], ["cards", "list", "score", "guide"]],
    [["score"], ["score"]],
    [
      ["guide", "cards"],
      ["cards", "guide"],
    ],
    [
      ["guide", "bogus", "list", "list"],
      ["list", "guide"],
    ],
    [["bogus"], ["cards", "list", "score", "guide"]],
  ];
  for (const [parts, want] of cases) {
    const k = Core.kitParts(d, parts);
    assert.deepEqual(sectionsOf(k.body), want, JSON.stringify(parts));
  }
});

test("kitParts: card sheets of nine, list, score table and guide", () => {
  const k = Core.kitParts(game(10, { teams: ["א", "ב", "ג", "ד"], turns: 5, audience: "לכיתה" }));
  assert.equal(k.title, "משחק");
  assert.equal(k.css, Core.kitCSS(game(10)));
  const [cards, list, score, guide] = k.body.split("\n");
  const sheets = cards.split('<div class="cards">').slice(1);
  assert.deepEqual(
    sheets.map((s) => (s.match(/<div class="card">/g) || []).length),
    [9, 1]
  );
  assert.match(
    cards,
    /^<section class="sec"><div class="cards"><div class="card"><div class="w">מילה1<\/div><ul><li>אסורה1א<\/li><li>אסורה1ב<\/li><\/ul><div class="f"><span>קומברית<\/span><svg/
  );
  assert.ok(!cards.includes('class="head"'), "the cards have no banner");

  assert.match(
    list,
    /<div class="head"><div><h1>משחק<\/h1><p>רשימת הכרטיסים · לכיתה · 10 כרטיסים · 4 קבוצות · 60 שניות לתור<\/p><\/div><div class="art"><svg[^>]*width="58"/
  );
  assert.match(list, /<tr><th>#<\/th><th>המילה<\/th><th>מילים אסורות<\/th><\/tr>/);
  assert.match(list, /<tr><td class="n">10<\/td><td class="w">מילה10<\/td><td>אסורה10א · אסורה10ב<\/td><\/tr>/);
  assert.equal((list.match(/<tr>/g) || []).length, 11);

  assert.match(score, /<p>טבלת ניקוד<\/p>/);
  const rows = score.match(/<tr>.*?<\/tr>/g);
  assert.equal(rows.length, 7);
  assert.equal(rows[0], "<tr><th>תור</th><th>א</th><th>ב</th><th>ג</th><th>ד</th></tr>");
  assert.equal(rows[1], "<tr><td>תור 1</td><td></td><td></td><td></td><td></td></tr>");
  assert.equal(rows[6], "<tr><td>סה\u05F4כ</td><td></td><td></td><td></td><td></td></tr>");

  assert.match(
    guide,
    /<p>הוראות המשחק<\/p>.*<h2>איך משחקים<\/h2><ol>(<li>[^<]*<\/li>){8}<\/ol><h2>טיפים<\/h2><ul class="g">(<li>[^<]*<\/li>){4}<\/ul>/
  );
  assert.ok(
    guide.includes("<li>בקבוצה השנייה שמים &quot;שופט&quot; אחד שמחזיק כרטיס ובודק שלא אומרים מילה אסורה.</li>")
  );
});

test("kitParts: the audience line is left out when it is blank", () => {
  const list = Core.kitParts(game(8, { audience: "  " }), ["list"]).body;
  assert.match(list, /<p>רשימת הכרטיסים · 8 כרטיסים · 2 קבוצות/);
});

test("kitParts escapes every game text", () => {
  const evil = '<img src=x onerror="f()">&\'';
  const safe = "&lt;img src=x onerror=&quot;f()&quot;&gt;&amp;&#39;";
  const d = {
    title: evil,
    audience: evil,
    teams: [evil, "ב"],
    cards: [{ w: evil, x: `${evil}, <script>x</script>` }],
  };
  const k = Core.kitParts(d);
  assert.equal(k.title, Core.normalize(d).title, "the title itself is plain text");
  assert.ok(!k.body.includes("<img"));
  assert.ok(!k.body.includes("<script"));
  assert.ok(k.body.includes(`<div class="w">${safe}</div>`));
  assert.ok(k.body.includes(`<h1>${safe}</h1>`));
  assert.ok(k.body.includes(`<th>${safe}</th>`));
  assert.ok(k.body.includes(`<li>${safe}</li><li>&lt;script&gt;x&lt;/script&gt;</li>`));
});

test("kitParts: no playable card gives an empty cards section; no title gives the product name", () => {
  const k = Core.kitParts({ cards: [{ w: "רק מילה" }] });
  assert.equal(k.title, "קומברית");
  const [cards, list] = k.body.split("\n");
  assert.equal(cards, '<section class="sec"></section>');
  assert.match(list, /<h1>קומברית<\/h1>/);
  assert.equal((list.match(/<tr>/g) || []).length, 1);
});

// The blocks of a Word kit, checked against the member types the host's reader accepts
// (a member of the wrong JSON type fails the whole Word export).
const DOC_TYPES = {
  block: {
    t: "text",
    runs: "list",
    rows: "list",
    head: "bool",
    widths: "list",
    height: "int",
    border: "text",
    space: "int",
    center: "bool",
  },
  run: { text: "text", b: "bool", color: "text", size: "int" },
  cell: { paras: "list" },
};
function typed(kind, o) {
  const is = {
    text: (v) => typeof v === "string",
    bool: (v) => typeof v === "boolean",
    int: (v) => Number.isInteger(v),
    list: Array.isArray,
  };
  for (const [k, v] of Object.entries(o)) {
    assert.ok(k in DOC_TYPES[kind], `${kind} member ${k} is not part of the model`);
    assert.ok(is[DOC_TYPES[kind][k]](v), `${kind} member ${k} = ${JSON.stringify(v)}`);
  }
}
function checkDoc(doc) {
  assert.deepEqual(Object.keys(doc), ["title", "credit", "blocks"]);
  assert.equal(doc.credit, Core.CREDIT);
  for (const b of doc.blocks) {
    typed("block", b);
    assert.ok(["p", "h1", "break", "table"].includes(b.t), b.t);
    (b.runs || []).forEach((r) => typed("run", r));
    (b.widths || []).forEach((w) => assert.ok(Number.isInteger(w)));
    for (const row of b.rows || []) {
      for (const cell of row) {
        typed("cell", cell);
        cell.paras.forEach((p) => p.forEach((r) => typed("run", r)));
      }
    }
  }
}

const texts = (cell) => cell.paras.map((p) => p.map((r) => r.text).join(""));

test("kitDoc: block order, page breaks and title pairs", () => {
  const doc = Core.kitDoc(game(10, { theme: "pesach" }));
  checkDoc(doc);
  assert.equal(doc.title, "משחק");
  assert.deepEqual(
    doc.blocks.map((b) => b.t),
    [
      "h1",
      "p",
      "table",
      "break",
      "h1",
      "p",
      "table",
      "break",
      "h1",
      "p",
      "table",
      "break",
      "h1",
      "p",
      "p",
      "p",
      "p",
      "p",
      "p",
      "p",
      "p",
      "p",
    ]
  );
  assert.deepEqual(doc.blocks[0], { t: "h1", runs: [{ color: "5a1020", text: "משחק" }] });
  assert.deepEqual(
    doc.blocks.filter((b, i) => doc.blocks[i - 1] && doc.blocks[i - 1].t === "h1").map((b) => b.runs[0]),
    ["כרטיסים לגזירה", "רשימת הכרטיסים", "טבלת ניקוד", "הוראות המשחק"].map((text) => ({ color: "555555", text }))
  );
  const rules = Core.rules(game(10));
  assert.deepEqual(
    doc.blocks.slice(14),
    rules.map((r, i) => ({ t: "p", runs: [{ text: `${i + 1}. ${r}` }], space: 3 }))
  );
});

test("kitDoc: the card table in rows of three", () => {
  const doc = Core.kitDoc(game(10), ["cards"]);
  checkDoc(doc);
  assert.equal(doc.blocks.length, 3);
  const t = doc.blocks[2];
  assert.equal(t.height, 220);
  assert.equal(t.border, "dashed");
  assert.equal(t.center, true);
  assert.equal(t.rows.length, 4);
  assert.ok(t.rows.every((r) => r.length === 3));
  assert.deepEqual(t.rows[0][0].paras, [
    [{ b: true, size: 18, color: "0b1d49", text: "מילה1" }],
    [{ color: "A3122A", text: "אסורה1א" }],
    [{ color: "A3122A", text: "אסורה1ב" }],
  ]);
  assert.deepEqual(t.rows[3].map(texts), [["מילה10", "אסורה10א", "אסורה10ב"], [""], [""]]);
  assert.deepEqual(t.rows[3][2], { paras: [[{ text: "" }]] });

  const none = Core.kitDoc({ cards: [{ w: "מילה" }] }, ["cards"]);
  assert.deepEqual(none.blocks[2].rows, []);
  assert.equal(none.title, "קומברית");
  assert.equal(none.blocks[0].runs[0].text, "קומברית");
});

test("kitDoc: the list and the score table", () => {
  const doc = Core.kitDoc(game(2, { teams: ["א", "ב", "ג", "ד"], turns: 5 }), ["score", "list"]);
  checkDoc(doc);
  assert.deepEqual(
    doc.blocks.map((b) => b.t),
    ["h1", "p", "table", "break", "h1", "p", "table"]
  );
  const list = doc.blocks[2];
  assert.equal(list.head, true);
  assert.deepEqual(list.widths, [8, 28, 64]);
  assert.deepEqual(
    list.rows.map((r) => r.map(texts).flat()),
    [
      ["#", "המילה", "מילים אסורות"],
      ["1", "מילה1", "אסורה1א · אסורה1ב"],
      ["2", "מילה2", "אסורה2א · אסורה2ב"],
    ]
  );
  assert.ok(list.rows[0].every((c) => c.paras[0][0].b === true));
  assert.equal(list.rows[1][1].paras[0][0].b, true);
  assert.equal(list.rows[1][2].paras[0][0].b, undefined);

  const score = doc.blocks[6];
  assert.equal(score.head, true);
  assert.equal(score.height, 30);
  assert.equal(score.rows.length, 7);
  assert.ok(score.rows.every((r) => r.length === 5));
  assert.deepEqual(
    score.rows.map((r) => r[0].paras[0][0].text),
    ["תור", "תור 1", "תור 2", "תור 3", "תור 4", "תור 5", "סה\u05F4כ"]
  );
  assert.deepEqual(
    score.rows[0].map((c) => c.paras[0][0]),
    ["תור", "א", "ב", "ג", "ד"].map((text) => ({ b: true, text }))
  );
  assert.equal(score.rows[6][0].paras[0][0].b, true);
  assert.deepEqual(score.rows[3].slice(1), Array(4).fill({ paras: [[{ text: "" }]] }));

  const only = Core.kitDoc(game(2), ["score"]);
  assert.deepEqual(
    only.blocks.map((b) => b.t),
    ["h1", "p", "table"]
  );
});

test("kitDoc carries plain, unescaped texts", () => {
  const doc = Core.kitDoc({ title: "A & <B>", cards: [{ w: '"x"', x: "<y>, it's" }] }, ["list"]);
  assert.equal(doc.title, "A & <B>");
  assert.deepEqual(doc.blocks[2].rows[1].map(texts).flat(), ["1", '"x"', "<y> · it's"]);
});
