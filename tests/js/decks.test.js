"use strict";
// The ready-made decks of the new-game dialog: each a complete game that is ready to play, and
// cards that are good to play: no forbidden word that gives the card away, none repeated,
// one spelling for a word in every deck.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { load, plain, ROOT } = require("./lib");

// The decks script runs after the bundle, as it does in the editor page.
const loaded = load(["common", "core"]);
loaded.run(fs.readFileSync(path.join(ROOT, "web", "pages", "decks.js"), "utf8"));
const { Common, Core } = loaded;
const Decks = loaded.run("Decks");
const DECKS = plain(Decks.LIST);
const SAMPLE_CARDS = JSON.parse(fs.readFileSync(path.join(__dirname, "fixtures", "core", "sample-cards.json"), "utf8"));

// ---- the rules of a fair card ----

// Letters that Hebrew writes in front of a word: the article, "and", in, to, from, that, as.
const PREFIX = "הובלמשכ";
const FINAL = { ך: "כ", ם: "מ", ן: "נ", ף: "פ", ץ: "צ" };
const fold = (s) => s.replace(/[ךםןףץ]/g, (c) => FINAL[c]);

// A word as written, and without one or two prefix letters at its start when at least two
// letters remain ("והמגילה", "המגילה", "מגילה"); final letters folded, so that "כוהן" is
// found inside "כוהנים".
function forms(word, most = 2) {
  const out = [word];
  for (let i = 0; i < most && word.length - i > 2 && PREFIX.includes(word[i]); i++) out.push(word.slice(i + 1));
  return out.map(fold);
}

// Whether the forbidden word f gives away the card's word w: it stands inside w as written, it
// holds w (with or without its prefix letters), or it is one of w's words with other prefix
// letters ("במקדש" for "בית המקדש"). The card's own words are taken as written or without
// one prefix letter, since they are written in their plain form.
function givesAway(f, w) {
  const word = fold(w);
  const parts = w.split(" ").flatMap((part) => forms(part, 1));
  return word.includes(fold(f)) || forms(f).some((s) => s.includes(word) || parts.includes(s));
}

// Whether two forbidden words of one card are the same word (one of them with a prefix).
const sameWord = (a, b) => forms(a).some((s) => forms(b).includes(s));

test("the fairness rules catch a word given away or repeated, and only that", () => {
  const cases = [
    ["והמגילה", "מגילה", true],
    ["מגילה", "מגילה", true],
    ["נסים", "נס", true],
    ["מקדש", "המקדש", true],
    ["כוהן", "כוהנים", true],
    ["כוהנים", "כוהן", true],
    ["רעש", "רעשן", true],
    ["במקדש", "בית המקדש", true],
    ["שבת", "בית כנסת", false],
    ["מכבים", "חשמונאים", false],
    ["מושיט", "שרביט", false],
    ["בונים", "לבנים", false],
    ["מלכה", "כתר", false],
    ["שמש", "חנוכייה", false],
  ];
  for (const [f, w, hit] of cases) assert.equal(givesAway(f, w), hit, `${f} / ${w}`);
  assert.equal(sameWord("נר", "הנר"), true);
  assert.equal(sameWord("מלכים", "מכבים"), false);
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
    assert.equal(deck.title, "קומברית: " + Common.THEMES[name].name, name);
    assert.match(deck.label, /^משחק מוכן ל\S/, name);
    assert.ok(deck.audience.trim() !== "" && deck.audience.length <= 90, name);
    assert.equal(deck.cards.length, 48, name);

    const d = plain(Decks.game(name));
    assert.deepEqual(d, { ...blank, title: deck.title, audience: deck.audience, theme: name, cards: d.cards }, name);
    assert.deepEqual(
      d.cards,
      deck.cards.map(([w, x]) => ({ w, x })),
      name
    );
    assert.deepEqual(plain(Core.normalize(d)), d, `${name} stays itself when normalised`);
    assert.deepEqual(plain(Core.problems(d)), { list: [], marks: {} }, name);
    assert.equal(Core.advice(d), "", name);
    assert.equal(Core.playable(d).length, 48, name);

    // A new document on every call: changing one leaves the deck as it was.
    d.cards[0].w = "שונה";
    assert.notEqual(Decks.game(name).cards[0].w, "שונה", name);
  }
  // The sample game's cards are the Chanukah deck, unchanged.
  assert.deepEqual(
    DECKS[0].cards.map(([w, x]) => ({ w, x })),
    SAMPLE_CARDS
  );
});

// The sample game's card "פרסומי ניסא" forbids "פרסום", which stands inside its word.
const SAMPLE_FAULTS = ['chanukah 30 "פרסומי ניסא": "פרסום" gives the word away'];

test("every card: one word, five forbidden words, none of which gives the word away", () => {
  const faults = [];
  for (const deck of DECKS) {
    const seen = new Map();
    deck.cards.forEach(([w, x], i) => {
      const at = `${deck.theme} ${i + 1} "${w}"`;
      const banned = plain(Core.banned({ w, x }));
      if (w !== w.trim() || w === "" || w.length > Core.LIMITS.w) faults.push(`${at}: the word`);
      if (x.length > Core.LIMITS.x) faults.push(`${at}: forbidden words too long`);
      if (banned.length !== 5 || x !== banned.join(", ")) faults.push(`${at}: not five words written "a, b, c, d, e"`);
      if (seen.has(w)) faults.push(`${at}: the same word as card ${seen.get(w)}`);
      seen.set(w, i + 1);
      for (const f of banned) if (givesAway(f, w)) faults.push(`${at}: "${f}" gives the word away`);
      banned.forEach((a, j) =>
        banned.slice(j + 1).forEach((b) => sameWord(a, b) && faults.push(`${at}: "${a}" and "${b}" are one word`))
      );
    });
  }
  assert.deepEqual(faults, SAMPLE_FAULTS);
});

// Modern spelling doubles a consonant ו or י inside a word (מטרייה, טלוויזיה); a word found
// both with the double letter and with a single one is written two ways. The pairs below are
// two different words.
const DIFFERENT_WORDS = [
  ["חוה", "חווה"],
  ["מצות", "מצוות"],
];
// Spellings that vary in everyday writing, and the one that every deck uses.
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
};
// The sample game writes "כהן גדול" and "סוכריה" while its other cards, and the other decks,
// write "כוהן" and double the ו or י.
const SAMPLE_SPELLING = ["כהן", "סוכריה"];

test("plain modern Hebrew without vowel points or Latin letters, one spelling for a word in every deck", () => {
  const words = DECKS.flatMap((k) => k.cards.flatMap(([w, x]) => [w, ...plain(Core.banned({ w, x }))]));
  assert.deepEqual(
    words.filter((s) => !/^[א-ת׳״]+( [א-ת׳״]+)*$/.test(s)),
    [],
    "Hebrew letters and single spaces only"
  );
  const lines = DECKS.flatMap((k) => [k.title, k.audience, k.label]);
  assert.deepEqual(
    lines.filter((s) => /[A-Za-z\u0591-\u05C7]/.test(s)),
    [],
    "no Latin letters or vowel points"
  );

  const single = new Set(words.flatMap((s) => s.split(" ")));
  const known = new Set(DIFFERENT_WORDS.map((p) => p.join("/")));
  const twice = [];
  for (const long of single) {
    for (let i = 1; i < long.length - 1; i++) {
      if ((long[i] !== "ו" && long[i] !== "י") || long[i + 1] !== long[i]) continue;
      const short = long.slice(0, i) + long.slice(i + 1);
      if (single.has(short) && !known.has(`${short}/${long}`)) twice.push(`${short}/${long}`);
    }
  }
  for (const word of single)
    if (word in ONE_SPELLING && !SAMPLE_SPELLING.includes(word)) twice.push(`${word}/${ONE_SPELLING[word]}`);
  assert.deepEqual([...new Set(twice)], []);
});
