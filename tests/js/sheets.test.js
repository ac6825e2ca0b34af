"use strict";
// The reader of word lists from spreadsheets, for text files: the encodings and separators of
// files written by LibreOffice Calc (tests/fixtures/sheets, remade by make.sh there), the
// quoting of RFC 4180, which columns hold the word and the forbidden words, what becomes of
// rows past the limits, and files that are not what their names say. Workbooks need the
// browser's XML parser and are read in tests/browser/sheets.test.js.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");

const { load, plain, ROOT } = require("./lib");

const { Sheets } = load(["common", "core", "sheets"]);
const FIXTURES = path.join(ROOT, "tests", "fixtures", "sheets");
const fixture = (name) => new Uint8Array(fs.readFileSync(path.join(FIXTURES, name)));

// The cards of cards.csv, whatever the file's encoding or separator.
const CARDS = [
  ["סביבון", "מסתובב, נס, גדול, היה, פה"],
  ['פך "השמן"', "כד, נס, חותם"],
  ["חנוכייה", "נרות, מדליקים\nשמונה, שמש"],
];
const cardsOf = (rows, room) => plain(Sheets.toCards(rows, room).cards.map((c) => [c.w, c.x]));
const rowsOf = (lines) => lines.map((cells, i) => ({ n: i + 1, cells }));

test("text files of LibreOffice Calc: each encoding and separator is found and gives the same cards", async () => {
  const cases = [
    ["cards-utf8.csv", "utf-8", ","],
    ["cards-utf16.csv", "utf-16le", ","],
    ["cards-1255.csv", "windows-1255", ","],
    ["cards-semicolon.csv", "utf-8", ";"],
    ["cards-tab.csv", "utf-8", "\t"],
  ];
  for (const [file, enc, sep] of cases) {
    const r = await Sheets.read(file, fixture(file));
    assert.equal(r.enc, enc, file);
    assert.equal(r.sep, sep, file);
    assert.deepEqual(cardsOf(r.rows), CARDS, file);
  }
  // The Windows-1255 file read as UTF-8, as a wrong guess would: the choice of encoding mends it.
  const wrong = await Sheets.read("x.csv", fixture("cards-1255.csv"), { enc: "utf-8" });
  assert.notDeepEqual(cardsOf(wrong.rows), CARDS);
  const chosen = await Sheets.read("x.csv", fixture("cards-1255.csv"), { enc: "windows-1255" });
  assert.deepEqual(cardsOf(chosen.rows), CARDS);
});

test("byte-order marks: UTF-8 with a mark, UTF-16 big-endian with a mark, and UTF-16 without one", async () => {
  const text = new TextDecoder().decode(fixture("cards-utf8.csv"));
  const utf16 = (big, bom) => {
    const out = [];
    if (bom) out.push(...(big ? [0xfe, 0xff] : [0xff, 0xfe]));
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      out.push(...(big ? [c >> 8, c & 255] : [c & 255, c >> 8]));
    }
    return new Uint8Array(out);
  };
  const cases = [
    [new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(text)]), "utf-8"],
    [utf16(true, true), "utf-16be"],
    [utf16(false, false), "utf-16le"],
  ];
  for (const [bytes, enc] of cases) {
    const r = await Sheets.read("list.txt", bytes);
    assert.equal(r.enc, enc);
    assert.equal(r.rows[0].cells[0], "מילה", "no mark is left in the first cell");
    assert.deepEqual(cardsOf(r.rows), CARDS);
  }
});

test("RFC 4180: separators, doubled quotes and line breaks inside quotes; CR, LF and CRLF ends", () => {
  const text = 'a,"b, c"\r\n"d ""e""",f\rg,"h\r\ni"\n\n ,\nj';
  const { rows } = Sheets.parseCSV(text, ",");
  assert.deepEqual(plain(rows), [
    { n: 1, cells: ["a", "b, c"] },
    { n: 2, cells: ['d "e"', "f"] },
    { n: 3, cells: ["g", "h\r\ni"] },
    { n: 7, cells: ["j"] },
  ]);
  // At most `limit` rows are read, and whether more follow is said.
  const many = Array.from({ length: 50 }, (_, i) => "w" + i + ",x").join("\n");
  const some = Sheets.parseCSV(many, ",", 10);
  assert.equal(some.rows.length, 10);
  assert.equal(some.more, true);
});

test("columns: a heading names them in any order, else the first column is the word", () => {
  const cases = [
    // [rows, the cards]
    [
      [
        ["מילה", "מילים אסורות"],
        ["נר", "אש, אור"],
      ],
      [["נר", "אש, אור"]],
    ],
    [
      [
        ["Forbidden", "Word"],
        ["fire, light", "candle"],
      ],
      [["candle", "fire, light"]],
    ],
    [
      [
        ["אסור 1", "אסור 2", "המילה"],
        ["אש", "אור", "נר"],
      ],
      [["נר", "אש, אור"]],
    ],
    // A merged heading over the forbidden words leaves the cells after it empty.
    [
      [
        ["word", "forbidden", "", "", "הערות"],
        ["נר", "אש", "אור", "חום", "לא"],
      ],
      [["נר", "אש, אור, חום"]],
    ],
    // No heading: the first column with anything is the word, each later cell a forbidden word.
    [
      [
        ["", "נר", "אש", "", "אור"],
        ["", "שמש", "חם, צהוב"],
      ],
      [
        ["נר", "אש, אור"],
        ["שמש", "חם, צהוב"],
      ],
    ],
    // A first row that holds a list is a card even when a cell looks like a heading.
    [
      [
        ["מילה", "אות, משפט"],
        ["נר", "אש"],
      ],
      [
        ["מילה", "אות, משפט"],
        ["נר", "אש"],
      ],
    ],
    // A card whose forbidden word is "אסור" is not a heading, nor is a numbered word.
    [
      [
        ["מותר", "אסור"],
        ["נר", "אש"],
      ],
      [
        ["מותר", "אסור"],
        ["נר", "אש"],
      ],
    ],
    [[["מילה1", "אסור1"]], [["מילה1", "אסור1"]]],
    // Only words: cards that still need their forbidden words.
    [
      [["נר"], ["שמש"]],
      [
        ["נר", ""],
        ["שמש", ""],
      ],
    ],
  ];
  for (const [lines, cards] of cases) assert.deepEqual(cardsOf(rowsOf(lines)), cards, JSON.stringify(lines));
});

test("rows: skipped with a reason, forbidden words cut to the limits, 200 cards offered and the rest counted", () => {
  const long = "א".repeat(31);
  const got = Sheets.toCards(
    rowsOf([
      ["מילה", "אסורות"],
      ["", "אש, אור"],
      [long, "x"],
      ["  שתי   מילים ", " a "],
      ["נר", "1", "2", "3", "4", "5", "6", "7"],
      ["שמש", "ב".repeat(60) + ", " + "ג".repeat(60) + ", " + "ד".repeat(60)],
      ["'=1+1", "'@x"],
    ])
  );
  assert.deepEqual(plain(got.skipped), [
    { n: 2, why: "אין בה מילה" },
    { n: 3, why: "המילה ארוכה מ-30 תווים" },
  ]);
  assert.deepEqual(plain(got.cards.map((c) => [c.w, c.x, c.notes])), [
    ["שתי מילים", "a", []],
    ["נר", "1, 2, 3, 4, 5, 6", ["נלקחו 6 המילים האסורות הראשונות"]],
    ["שמש", "ב".repeat(60) + ", " + "ג".repeat(60), ["המילים האסורות קוצרו ל-140 תווים"]],
    ["=1+1", "@x", []],
  ]);

  const rows = rowsOf(Array.from({ length: 230 }, (_, i) => ["נר" + i, "אש"]));
  const some = Sheets.toCards(rows);
  assert.equal(some.cards.length, 200);
  assert.equal(some.left, 30);
  assert.equal(some.cards[199].w, "נר199");
  assert.equal(Sheets.toCards(rows, 20).left, 210, "the room left in the game counts");
});

test("files that are not what their names say, or not sheets at all, are refused in Hebrew", async () => {
  const zip = fixture("cards.xlsx");
  const cases = [
    ["cards.csv", zip],
    ["cards.xlsx", fixture("cards-utf8.csv")],
    ["cards.ods", new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3])],
    ["picture.txt", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52])],
    ["cards.docx", zip],
    ["cards", fixture("cards-utf8.csv")],
  ];
  for (const [name, bytes] of cases) {
    await assert.rejects(
      Sheets.read(name, bytes),
      (e) => e instanceof Sheets.SheetError && /[א-ת]/.test(e.message),
      name
    );
  }
});
