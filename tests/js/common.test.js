"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { load, plain } = require("./lib");

const { Common } = load(["common"]);

const take = (r, count) => Array.from({ length: count }, () => r());

test("rng gives the published Mulberry32 sequence", () => {
  assert.deepEqual(take(Common.rng(1), 3), [0.6270739405881613, 0.002735721180215478, 0.5274470399599522]);
  const ones = take(Common.rng(1), 50);
  assert.deepEqual(take(Common.rng(0), 50), ones, "seed 0 behaves like seed 1");
  assert.deepEqual(take(Common.rng(2 ** 32 + 1), 50), ones, "the seed is taken modulo 2^32");
  assert.deepEqual(take(Common.rng(1.9), 50), ones, "the fraction is dropped");
  assert.deepEqual(take(Common.rng(-1), 3), take(Common.rng(4294967295), 3));
  for (const v of take(Common.rng(123456789), 1000)) assert.ok(v >= 0 && v < 1);
});

test("shuffle is a steady Fisher-Yates from the end that leaves its input alone", () => {
  const list = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
  assert.deepEqual(plain(Common.shuffle(list, Common.rng(1))), [7, 8, 3, 2, 1, 5, 9, 4, 0, 6]);
  assert.deepEqual(list, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  for (const small of [[], ["a"]]) {
    const out = Common.shuffle(small, Common.rng(5));
    assert.notEqual(out, small);
    assert.deepEqual(plain(out), small);
  }
});

test("newSeed maps the random word onto 1..2147483647", () => {
  for (let i = 0; i < 200; i++) {
    const s = Common.newSeed();
    assert.ok(Number.isInteger(s) && s >= 1 && s <= 2147483647, String(s));
  }
  for (const [word, seed] of [
    [0, 1],
    [2147483646, 2147483647],
    [2147483647, 1],
    [4294967295, 2],
  ]) {
    const crypto = { getRandomValues: (a) => ((a[0] = word), a) };
    assert.equal(load(["common"], { crypto }).Common.newSeed(), seed);
  }
});

test("int reads leniently, keeps the default unclamped and clamps numbers", () => {
  const cases = [
    [["", 1, 10, 3], 3],
    [["99", 1, 10, 3], 10],
    [["-5", 0, 9, 4], 0],
    [["  7 dwarfs", 0, 9, 4], 7],
    [["+8", 0, 9, 4], 8],
    [["3.9", 0, 9, 4], 3],
    [["-2.5", -9, 9, 4], -2],
    [["abc", 0, 9, 42], 42],
    [[null, 0, 9, -1], -1],
    [[undefined, 0, 9, "x"], "x"],
    [[true, 0, 9, 5], 5],
    [[6.7, 0, 9, 4], 6],
    [[NaN, 0, 9, 4], 4],
    [[Infinity, 0, 9, 4], 4],
    [[45, 30, 120, 60], 45],
  ];
  for (const [args, want] of cases) assert.equal(Common.int(...args), want, JSON.stringify(args));
  assert.ok(Object.is(Common.int("-0", -5, 5, 1), 0));
});

test("str and esc turn any value into safe text", () => {
  assert.equal(Common.str(42, 10), "42");
  assert.equal(Common.str(null, 10), "");
  assert.equal(Common.str(undefined), "");
  assert.equal(Common.str("שלום עולם", 4), "שלום");
  assert.equal(Common.str("a😀b", 2), "a", "a cut never splits a surrogate pair");
  assert.equal(Common.str("a😀b", 3), "a😀");
  assert.equal(Common.str("x\ud83dy\ude00", 10), "x\ufffdy\ufffd", "lone halves become U+FFFD");
  assert.equal(Common.esc(`a&b<c>d"e'f ש`), "a&amp;b&lt;c&gt;d&quot;e&#39;f ש");
  assert.equal(Common.esc(null), "");
  assert.equal(Common.esc(undefined), "");
  assert.equal(Common.esc(0), "0");
});

const DOC = {
  title: "קומברית: חנוכה",
  cards: [
    { w: "סביבון", x: "מסתובב, נס, גדול" },
    { w: 'a"<b>', x: "" },
  ],
  teams: 2,
};

test("pack scrambles with the kind and the UTF-16 length, unpack restores", () => {
  const json = JSON.stringify(DOC);
  const p = Common.pack(DOC, "mirvo");
  assert.deepEqual(Object.keys(p), ["packed", "n"]);
  assert.equal(p.n, json.length);
  assert.ok(p.n < Buffer.byteLength(json, "utf8"));
  assert.match(p.packed, /^[A-Za-z0-9+/]+=*$/);
  assert.ok(!Buffer.from(p.packed, "base64").toString("utf8").includes("סביבון"), "the words cannot be read");
  assert.deepEqual(plain(Common.unpack(p, "mirvo")), DOC);
  assert.deepEqual(plain(Common.unpack(plain(p), "mirvo")), DOC, "survives a trip through JSON");

  // The key stream: six lowercase letters, a separator, the kind, the separator, n.
  const raw = Buffer.from(p.packed, "base64");
  const bytes = Buffer.from(json, "utf8");
  const stream = String.fromCharCode(...bytes.map((b, i) => b ^ raw[i]));
  const key = stream.slice(0, 13 + String(p.n).length);
  assert.match(key, new RegExp(`^[a-z]{6}([\\x20-\\x7e])mirvo(?:\\1)${p.n}$`));
  assert.equal(stream, key.repeat(Math.ceil(stream.length / key.length)).slice(0, stream.length));
});

test("unpack with another kind or a damaged text fails or differs", () => {
  const p = Common.pack(DOC, "mirvo");
  for (const [kind, n] of [
    ["other", p.n],
    ["mirvo", p.n + 1],
  ]) {
    let got;
    try {
      got = plain(Common.unpack({ packed: p.packed, n }, kind));
    } catch (e) {
      continue;
    }
    assert.notDeepEqual(got, DOC);
  }
  assert.throws(() => Common.unpack({ packed: "%%%", n: 3 }, "mirvo"));
  const cut = { packed: p.packed.slice(0, 12), n: p.n };
  assert.throws(() => Common.unpack(cut, "mirvo"));
});

test("unpack passes plain values through", () => {
  const plainDoc = { title: "x", cards: [] };
  for (const v of [null, undefined, plainDoc, { packed: "", n: 4 }, "text", 7])
    assert.equal(Common.unpack(v, "mirvo"), v);
  const empty = Common.pack([], "mirvo");
  assert.deepEqual(plain(Common.unpack(empty, "mirvo")), []);
  const blank = Common.pack("", "mirvo");
  assert.equal(blank.n, 2);
  assert.equal(Common.unpack(blank, "mirvo"), "");
});

test("art draws each theme in its accent at the asked size", () => {
  const size = (svg) => [svg.match(/ width="([^"]+)"/)[1], svg.match(/ height="([^"]+)"/)[1]];
  assert.deepEqual(size(Common.art("kids", 40)), ["40", "38"]);
  assert.deepEqual(size(Common.art("kids")), ["80", "76"]);
  for (const [id, theme] of Object.entries(Common.THEMES)) {
    const svg = Common.art(id, 26);
    assert.match(svg, /^<svg [^>]*viewBox="0 0 80 76"[^>]*aria-hidden="true"/);
    assert.match(svg, /<\/svg>$/);
    assert.ok(svg.includes(`stroke="${theme.a}"`) && svg.includes('stroke-width="3"'), id);
    assert.ok(/<(path|circle|rect)/.test(svg), id);
  }
  assert.equal((Common.art("chanukah", 80).match(/Z"\/>/g) || []).length, 9, "nine flames");
  const none = Common.art("nope", 30);
  assert.deepEqual(size(none), ["30", "28.5"]);
  assert.ok(!/<(path|circle|rect|g)/.test(none));
  assert.ok(!/<(path|circle|rect|g)/.test(Common.art("__proto__", 30)));
});

test("THEMES, themeVars and R", () => {
  assert.deepEqual(Object.keys(Common.THEMES), ["chanukah", "purim", "pesach", "torah", "kids", "general"]);
  assert.deepEqual(plain(Common.THEMES.torah), {
    name: "תורה ופרשה",
    a: "#e6c27a",
    b: "#2a1b0e",
    c: "#7a4a1f",
    ink: "#2a1b0e",
    paper: "#fffbf3",
  });
  const set = (theme) => {
    const props = {};
    Common.themeVars({ style: { setProperty: (k, v) => (props[k] = v) } }, theme);
    return props;
  };
  assert.deepEqual(set("purim"), { "--ta": "#ff8a3d", "--tb": "#3b0f5c", "--tc": "#8e2bd1" });
  assert.deepEqual(set("missing"), { "--ta": "#38d39f", "--tb": "#06283d", "--tc": "#1363a8" });
  assert.deepEqual(set("toString"), set("general"));
  const o = { b: true };
  assert.equal(Common.R("שלום", o), o);
  assert.deepEqual(o, { b: true, text: "שלום" });
  assert.deepEqual(plain(Common.R(12)), { text: "12" });
});

test("keyOf names a letter by its Latin key on every layout", () => {
  const rows = [
    // key, code, what the shortcuts see
    ["s", "KeyS", "s"],
    ["S", "KeyS", "s"],
    ["ד", "KeyS", "s"],
    ["ד", "", "s"], // an event without a code, as some browsers send
    ["כ", "KeyF", "f"],
    ["צ", "KeyM", "m"],
    ["ס", "KeyX", "x"],
    ["פ", "KeyP", "p"],
    ["ש", "KeyA", "a"],
    ["ת", "Comma", ","],
    ["ы", "KeyS", "s"], // another layout's letter: the key it is on
    [" ", "Space", " "],
    ["Enter", "Enter", "enter"],
    ["Escape", "Escape", "escape"],
    ["/", "KeyQ", "/"], // a Latin sign stays itself
  ];
  for (const [key, code, want] of rows) assert.equal(Common.keyOf({ key, code }), want, `${key} on ${code}`);
  assert.equal(Common.keyOf({}), "");
});
