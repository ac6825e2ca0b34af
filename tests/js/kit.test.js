"use strict";
// The print page prints by itself only when its query sets the key auto to 1.
const test = require("node:test");
const assert = require("node:assert/strict");
const { load } = require("./lib");

const { PrintPage } = load(["common", "core", "printpage"]);

test("only the query key auto set to 1 asks for printing by itself", () => {
  const cases = [
    ["?auto=1", true],
    ["?auto=1&job=ab12", true],
    ["?job=ab12&auto=1", true],
    ["?job=ab12&auto=1&x=2", true],
    ["", false],
    ["?job=ab12", false],
    ["?xauto=1", false],
    ["?job=1&xauto=1", false],
    ["?auto=10", false],
    ["?auto=0", false],
    ["?auto", false],
    ["?job=auto=1", false],
  ];
  for (const [search, auto] of cases) assert.equal(PrintPage.autoPrint(search), auto, search);
});

// ---- print choices and card sheets ----

const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const { plain } = require("./lib");

const { Core } = load(["common", "core"]);
const SAMPLE = JSON.parse(fs.readFileSync(path.join(__dirname, "fixtures", "core", "sample-cards.json"), "utf8"));
const sha = (v) => crypto.createHash("sha256").update(JSON.stringify(v)).digest("hex");
const DEFAULTS = { layout: "front", flip: "long", back: "full", marks: false, lines: true, size: "std" };

function game(n, print) {
  const cards = [];
  for (let i = 0; i < n; i++) cards.push({ w: `מילה${i + 1}`, x: `אסורה${i + 1}א, אסורה${i + 1}ב` });
  return Core.normalize({ title: "משחק", cards, print });
}

test("without print choices, or with the defaults or unusable ones, the kit is the one it always was", () => {
  // Digests of the kit that the module made before it had print choices (over the sample cards
  // of the fixture as they are now).
  const before = {
    sample: {
      doc: {
        title: "חנוכה בכיתה",
        audience: "כיתה ג",
        theme: "purim",
        teams: ["אריות", "נמרים", "ג"],
        turns: 4,
        cards: SAMPLE,
      },
      parts: "d4fd56fdb907b92c09b10dc77b977057fdb062597c4ab9f4249b1f4576bcb613",
      word: "ad9ecd4e2ded543af7a8f44598e9189e9c7131a9fc3bdc31939e7cc5b1eda28a",
      cards: "4895f61ffca8d911e736817131f61e0a2795be7a0b82fca102f298548601bc89",
    },
    ten: {
      doc: { title: "", theme: "kids", cards: SAMPLE.slice(0, 10) },
      parts: "ec56690e48af70fd602dc3e65c9dd2d86f4d9d6b2b499013a974a562bcad8a8a",
      word: "2efa88b1b8e097111a6f417c9e3b70d6a82ec81117734a0b7360fce15004be4c",
      cards: "c63911e153cdabcd702b41baabeff333424fdc857e05541d9b6b83187edd07cb",
    },
  };
  for (const [name, b] of Object.entries(before)) {
    for (const print of [
      undefined,
      null,
      { ...DEFAULTS },
      {},
      "fold",
      5,
      [],
      { layout: "bogus", marks: "yes", size: 2 },
    ]) {
      const doc = print === undefined ? b.doc : { ...b.doc, print };
      const what = `${name} ${JSON.stringify(print)}`;
      assert.equal(sha(Core.kitParts(doc, [])), b.parts, what);
      assert.equal(sha(Core.kitParts(doc, ["cards"])), b.cards, what);
      assert.equal(sha(Core.kitDoc(doc, [])), b.word, what);
      assert.equal(Core.docLimits(Core.normalize(doc)), "", what);
    }
  }
});

test("normalize keeps print choices only when one differs from the defaults, in a fixed shape", () => {
  assert.deepEqual(plain(Core.PRINT), DEFAULTS);
  const cases = [
    [undefined, undefined],
    [{ ...DEFAULTS }, undefined],
    [{ layout: "fold" }, { ...DEFAULTS, layout: "fold" }],
    [
      { layout: "duplex", flip: "short" },
      { ...DEFAULTS, layout: "duplex", flip: "short" },
    ],
    // flip and back are kept with fronts only, for when the layout changes again
    [{ flip: "short" }, { ...DEFAULTS, flip: "short" }],
    [
      { back: "light", size: "large" },
      { ...DEFAULTS, back: "light", size: "large" },
    ],
    [
      { marks: true, lines: false },
      { ...DEFAULTS, marks: true, lines: false },
    ],
    // anything else is the default: only true turns marks on, only false turns lines off
    [{ layout: "FOLD", flip: 1, back: "dark", marks: "true", lines: 0, size: "huge", x: 1 }, undefined],
    [
      { layout: "fold", extra: { a: 1 } },
      { ...DEFAULTS, layout: "fold" },
    ],
    ["fold", undefined],
    [["fold"], undefined],
  ];
  for (const [print, want] of cases) {
    const d = Core.normalize({ title: "t", print });
    assert.deepEqual(plain(d.print), want, JSON.stringify(print));
    assert.deepEqual(Object.keys(d).at(-1), want ? "print" : "cards");
    assert.deepEqual(plain(Core.normalize(d)), plain(d), "normalising again changes nothing");
  }
  assert.equal("print" in Core.blank(), false);
  // A getter that throws is an unusable value, not a failure.
  assert.equal(
    Core.normalize(
      Object.defineProperty({}, "print", {
        get: () => {
          throw new Error("x");
        },
      })
    ).print,
    undefined
  );
});

test("the game window and the game file get the game without its print choices", () => {
  const plainGame = game(9);
  const withChoices = game(9, { layout: "fold", size: "large" });
  assert.ok(withChoices.print);
  assert.deepEqual(plain(Core.pack(withChoices)), plain(Core.pack(plainGame)));
  assert.equal("print" in withChoices, true, "packing leaves the document alone");
});

test("kitSheets: sheets per layout and size, every card once on each side it has", () => {
  const cases = [
    [{}, 0, 0],
    [{ marks: true }, 200, 23],
    [{ size: "large" }, 200, 50],
    [{ layout: "fold" }, 200, 67],
    [{ layout: "fold", size: "large" }, 200, 100],
    [{ layout: "duplex" }, 200, 46],
    [{ layout: "duplex", flip: "short", size: "large" }, 200, 100],
    [{ layout: "duplex" }, 10, 4],
    [{ layout: "fold" }, 1, 1],
  ];
  for (const [print, n, sheets] of cases) {
    const k = plain(Core.kitSheets(game(n, print)));
    const what = JSON.stringify([print, n]);
    assert.equal(k.sheets.length, sheets, what);
    const sides = (side) =>
      k.sheets
        .flatMap((s) => s.boxes)
        .filter((b) => b.side === side)
        .map((b) => b.card);
    const all = Array.from({ length: n }, (_, i) => i);
    assert.deepEqual(sides("front"), all, what);
    assert.deepEqual(sides("back"), print.layout ? all : [], what);
    // Nothing leaves the sheet, and crop marks stay clear of every card.
    for (const s of k.sheets) {
      for (const b of s.boxes.concat(s.marks)) {
        assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.w <= 210 + 1e-9 && b.y + b.h <= 297 + 1e-9, what);
      }
      for (const m of s.marks)
        for (const b of s.boxes)
          assert.ok(
            m.x + m.w <= b.x || m.x >= b.x + b.w || m.y + m.h <= b.y || m.y >= b.y + b.h,
            `${what}: mark ${JSON.stringify(m)} on card ${JSON.stringify(b)}`
          );
    }
  }
});

test("kitParts on sheets: fronts, backs with the title, crop marks and the credit line on every sheet", () => {
  const evil = '<img src=x onerror="f()">';
  const doc = { ...game(10, { layout: "duplex", marks: true }), title: evil };
  const k = Core.kitParts(doc, ["cards", "score"]);
  const [cards, score] = k.body.split("\n");
  assert.match(cards, /^<section class="sec sheets duplex"><div class="sheet">/);
  assert.equal(cards.split('<div class="sheet">').length - 1, 4);
  assert.equal(cards.split('<div class="card" style="left:').length - 1, 10);
  assert.equal(cards.split('<div class="back" style="left:').length - 1, 10);
  assert.equal(cards.split('<i class="cm"').length - 1, 2 * (4 + 4) * 2 + 2 * (2 + 2) * 2);
  assert.equal(cards.split(`<div class="cr">${Core.esc(Core.CREDIT)}</div>`).length - 1, 4);
  assert.ok(!cards.includes("<img") && cards.includes("<b>&lt;img src=x"));
  // The other parts are as they always were.
  assert.equal(score, Core.kitParts({ ...doc, print: undefined }, ["score"]).body);
  assert.ok(k.css.startsWith(Core.kitCSS({ ...Core.normalize(doc), print: undefined })));
  assert.match(k.css, /@page sheet\{size:A4;margin:0;@bottom-center\{content:none\}\}/);
  assert.match(k.css, /\.sheets\{page:sheet\}/);

  const cases = [
    [{ layout: "fold", size: "large", back: "light", lines: false }, "sec sheets fold big light", 0, true],
    [{ size: "large" }, "sec sheets front big", 0, false],
  ];
  for (const [print, cls, marks, backs] of cases) {
    const c = Core.kitParts(game(5, print), ["cards"]);
    assert.ok(c.body.startsWith(`<section class="${cls}">`), cls);
    assert.equal(c.body.includes('class="cm"'), marks > 0, cls);
    assert.equal(c.body.includes('class="back"'), backs, cls);
    assert.equal(c.body.includes('class="fm"'), print.layout === "fold", cls);
    assert.match(c.css, print.size === "large" ? /\.big \.card \.w\{[^}]*font-size:25pt\}/ : /^(?!.*\.big)/s, cls);
    assert.equal(/\.sheet \.card\{border-color:transparent\}/.test(c.css), print.lines === false, cls);
  }
});

test("kitDoc on sheets: fold-over and two-sided tables with backs, the large card, the other parts as before", () => {
  const R = (b) => b.rows.map((r) => r.map((c) => (c.shade ? "B" : c.paras[0][0].text === "" ? "." : "F")).join(""));
  const fold = plain(Core.kitDoc(game(4, { layout: "fold" }), ["cards"]));
  assert.deepEqual(
    fold.blocks.map((b) => b.t),
    ["table", "break", "table"]
  );
  assert.deepEqual(fold.blocks.filter((b) => b.t === "table").map(R), [
    ["FFF", "BBB"],
    ["F..", "B.."],
  ]);
  const t = fold.blocks[0];
  assert.deepEqual([t.height, t.border, t.center, t.align], [220, "dashed", true, "center"]);
  assert.deepEqual(t.rows[1][0], {
    paras: [[{ b: true, size: 16, color: "F0C04F", text: "משחק" }], [{ size: 9, color: "DFE4F2", text: "קומברית" }]],
    shade: "0B1D49",
  });

  // Two-sided: a page of fronts, then their backs, each row running the other way.
  const duplex = plain(Core.kitDoc(game(11, { layout: "duplex", size: "large" }), ["cards"]));
  assert.deepEqual(
    duplex.blocks.map((b) => b.t),
    ["table", "break", "table", "break", "table", "break", "table", "break", "table", "break", "table"]
  );
  const tables = duplex.blocks.filter((b) => b.t === "table");
  assert.deepEqual(tables.map(R), [
    ["FF", "FF"],
    ["BB", "BB"],
    ["FF", "FF"],
    ["BB", "BB"],
    ["FF", "F."],
    ["BB", ".B"],
  ]);
  assert.ok(tables.every((b) => b.height === 360 && b.rows.every((r) => r.length === 2)));
  assert.deepEqual(tables[0].rows[0][0].paras[0], [{ b: true, size: 26, color: "0b1d49", text: "מילה1" }]);

  // A light back spends no ground; the large card alone, on fronts only, is one table.
  const light = plain(Core.kitDoc(game(3, { layout: "fold", back: "light" }), ["cards"]));
  assert.equal(light.blocks[0].rows[1][0].shade, undefined);
  assert.equal(light.blocks[0].rows[1][0].paras[0][0].color, "0B1D49");
  const large = plain(Core.kitDoc(game(5, { size: "large" }), ["cards", "score"]));
  assert.deepEqual(
    large.blocks.map((b) => b.t),
    ["table", "break", "h1", "p", "table"]
  );
  assert.deepEqual(
    large.blocks[0].rows.map((r) => r.length),
    [2, 2, 2]
  );
  assert.deepEqual(large.blocks.slice(2), plain(Core.kitDoc(game(5), ["score"])).blocks);
  // Crop marks alone leave the Word file as it was.
  assert.deepEqual(plain(Core.kitDoc(game(5, { marks: true }))), plain(Core.kitDoc(game(5))));
});

test("docLimits names what the Word file cannot hold", () => {
  const cases = [
    [{ layout: "fold" }, ""],
    [{ layout: "duplex" }, ""],
    [{ size: "large", back: "light", lines: false }, ""],
    [
      { layout: "duplex", flip: "short" },
      "ב-Word אפשר להדפיס דו-צדדי רק בהיפוך על הצד הארוך. להיפוך על הצד הקצר שומרים PDF.",
    ],
    [{ flip: "short" }, ""],
    [{ marks: true }, "בקובץ Word אין סימני חיתוך, רק קווי גזירה מקווקווים. סימני חיתוך יש ב-PDF."],
  ];
  for (const [print, want] of cases) assert.equal(Core.docLimits(game(3, print)), want, JSON.stringify(print));
});

test("sheetHint: the cards' part hint follows the layout and the size, the default being the part's own", () => {
  const cases = [
    [undefined, "9 בכל דף"],
    [{ size: "large" }, "4 בכל דף"],
    [{ layout: "fold" }, "3 בכל דף, עם גב"],
    [{ layout: "fold", size: "large" }, "2 בכל דף, עם גב"],
    [{ layout: "duplex" }, "9 בכל דף, עם דף של גבים"],
  ];
  for (const [print, want] of cases) assert.equal(Core.sheetHint(game(3, print)), want, JSON.stringify(print));
  assert.equal(Core.sheetHint(game(3)), Core.PARTS[0].hint);
});
