"use strict";
// Word lists from spreadsheets in the real editor page and program: workbooks written by
// LibreOffice Calc read in the page, the six ready-made decks written out by the host as a
// workbook and as CSV and read back card for card, hostile files refused with nothing changed,
// and the preview, its confirmation and its undo as the user meets them.
const test = require("node:test");
const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const h = require("./lib");

// The decks whole, as the host serves their cards to the editor.
const { decks: DECKS } = h.readyDecks();
const FIXTURES = path.join(h.ROOT, "tests", "fixtures", "sheets");
const FOLDER = "קומברית";

let host = null;
let page = null;
before(async () => ({ host, page } = await h.openEditor()));
after(() => h.closeEditor({ host, page }));

// What the page reads of the file `name` holding `bytes`: its sheets, the cards with their
// rows, the rows skipped; or the error's text.
const readInPage = (name, bytes, o = {}) =>
  page.evaluate(
    async ([name, b64, o]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      try {
        const r = await Sheets.read(name, bytes, o);
        const t = Sheets.toCards(r.rows);
        return {
          sheets: r.sheets,
          rowsRead: r.rows.length,
          whole: r.whole,
          cards: t.cards.map((c) => [c.w, c.x]),
          skipped: t.skipped,
          left: t.left,
        };
      } catch (e) {
        return { error: e instanceof Sheets.SheetError ? e.message : "not a SheetError: " + e };
      }
    },
    [name, Buffer.from(bytes).toString("base64"), o]
  );

// A ZIP archive of the entries { name: text or Buffer }, each deflated; `declare` may give
// an entry's uncompressed size as its directory states it.
function zip(entries, declare = {}) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of Object.entries(entries)) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
    const packed = zlib.deflateRawSync(data);
    const n = Buffer.from(name, "utf8");
    const size = declare[name] ?? data.length;
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(8, 8);
    head.writeUInt32LE(zlib.crc32(data), 14);
    head.writeUInt32LE(packed.length, 18);
    head.writeUInt32LE(size, 22);
    head.writeUInt16LE(n.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    dir.writeUInt16LE(8, 10);
    dir.writeUInt32LE(zlib.crc32(data), 16);
    dir.writeUInt32LE(packed.length, 20);
    dir.writeUInt32LE(size, 24);
    dir.writeUInt16LE(n.length, 28);
    dir.writeUInt32LE(offset, 42);
    locals.push(head, n, packed);
    central.push(dir, n);
    offset += 30 + n.length + packed.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(entries).length, 8);
  end.writeUInt16LE(Object.keys(entries).length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

// A workbook of one sheet whose XML is `sheet`.
const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const book = (sheet, declare) =>
  zip(
    {
      "xl/workbook.xml":
        `<workbook xmlns="${MAIN}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">` +
        '<sheets><sheet name="גיליון" sheetId="1" r:id="rId1"/></sheets></workbook>',
      "xl/_rels/workbook.xml.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" ' +
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>' +
        "</Relationships>",
      "xl/worksheets/sheet1.xml": sheet,
    },
    declare
  );
const inline = (ref, t) => `<c r="${ref}" t="inlineStr"><is><t>${t}</t></is></c>`;

test("workbooks of LibreOffice Calc: sheets, shared strings, numbers, formulas, empty rows and columns, merged cells", async () => {
  const cards = [
    ["פך", "כד, נס, שמן"],
    ["1.5", "8, 5, נרות"],
    ["חנוכה", "חג, אור"],
  ];
  for (const file of ["book.xlsx", "book.ods"]) {
    const bytes = fs.readFileSync(path.join(FIXTURES, file));
    const first = await readInPage(file, bytes);
    assert.deepEqual(first.sheets, ["הערות", "כרטיסים"], file);
    assert.deepEqual(first.cards, [["הגיליון הזה אינו הכרטיסים", ""]], file);
    const second = await readInPage(file, bytes, { sheet: 1 });
    assert.deepEqual(second.cards, cards, file);
    assert.deepEqual(second.skipped, [{ n: 7, why: "אין בה מילה" }], file);
  }
  const cardsBook = await readInPage("cards.xlsx", fs.readFileSync(path.join(FIXTURES, "cards.xlsx")));
  assert.deepEqual(cardsBook.cards, [
    ["סביבון", "מסתובב, נס, גדול, היה, פה"],
    ['פך "השמן"', "כד, נס, חותם"],
    ["חנוכייה", "נרות, מדליקים\nשמונה, שמש"],
  ]);
});

test("the six ready-made decks written out as a workbook and as CSV read back card for card", async () => {
  const dir = path.join(host.dirs.documents, FOLDER);
  for (const deck of DECKS) {
    const rows = await page.evaluate((theme) => Sheets.sheetRows(Decks.game(theme)), deck.theme);
    for (const format of ["xlsx", "csv"]) {
      const answer = await host.api("/api/sheet", { name: deck.title, format, rows });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      const file = answer.body.path;
      assert.equal(path.dirname(file), dir);
      const back = await readInPage(path.basename(file), fs.readFileSync(file));
      assert.deepEqual(back.cards, deck.cards, deck.theme + " " + format);
      assert.deepEqual(back.skipped, []);
    }
  }
});

test("hostile workbooks: a ZIP bomb, entities, a huge sheet, a broken archive; each says why in Hebrew", async () => {
  // 200 MB of blanks in the sheet, its size declared as 100 bytes: stopped by the budget of
  // what arrived.
  const bomb = book(`<worksheet xmlns="${MAIN}"><sheetData>` + " ".repeat(200 << 20), {
    "xl/worksheets/sheet1.xml": 100,
  });
  assert.ok(bomb.length < 1 << 20);
  assert.match((await readInPage("bomb.xlsx", bomb)).error, /דחוס בצורה חשודה/);

  const laughs =
    '<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>' +
    `<worksheet xmlns="${MAIN}"><sheetData><row r="1">${inline("A1", "&b;")}</row></sheetData></worksheet>`;
  assert.match((await readInPage("laughs.xlsx", book(laughs))).error, /DOCTYPE או ENTITY/);

  // Fifty thousand rows: the sheet is read only as far as the cards and the look-ahead need.
  let rows = "";
  for (let r = 1; r <= 50000; r++)
    rows += `<row r="${r}">${inline("A" + r, "מילה" + r)}${inline("B" + r, "אסור")}</row>`;
  const huge = await readInPage(
    "huge.xlsx",
    book(`<worksheet xmlns="${MAIN}"><sheetData>${rows}</sheetData></worksheet>`)
  );
  assert.equal(huge.whole, false);
  assert.ok(huge.rowsRead <= 1001, String(huge.rowsRead));
  assert.equal(huge.cards.length, 200);
  assert.equal(huge.cards[0][0], "מילה1");

  // Repeats that a few bytes declare: a billion empty rows, a full row a million times, a
  // billion columns, a merged range over the whole sheet.
  const T = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
  const cell = (t, more = "") =>
    `<table:table-cell office:value-type="string"${more}><text:p>${t}</text:p></table:table-cell>`;
  const ods = zip({
    mimetype: "application/vnd.oasis.opendocument.spreadsheet",
    "content.xml":
      `<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="${T}" ` +
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="a">' +
      '<table:table-row table:number-rows-repeated="1000000000"><table:table-cell table:number-columns-repeated="1000000000"/></table:table-row>' +
      `<table:table-row table:number-rows-repeated="1000000">${cell("נר")}${cell("אש", ' table:number-columns-repeated="1000000000"')}</table:table-row>` +
      "</table:table></office:spreadsheet></office:body></office:document-content>",
  });
  const repeated = await readInPage("repeated.ods", ods);
  assert.equal(repeated.cards.length, 200);
  assert.equal(repeated.cards[0][1], "אש, אש, אש, אש, אש, אש");
  const merged = await readInPage(
    "merged.xlsx",
    book(
      `<worksheet xmlns="${MAIN}"><sheetData>${rows.slice(0, rows.indexOf(`<row r="21">`))}</sheetData><mergeCells><mergeCell ref="B1:XFD1048576"/></mergeCells></worksheet>`
    )
  );
  assert.deepEqual(
    merged.cards.slice(0, 2),
    [
      ["מילה1", "אסור"],
      ["מילה2", ""],
    ],
    "the merged range keeps its first cell and hides the others"
  );
  assert.equal(merged.cards.length, 20);

  const real = fs.readFileSync(path.join(FIXTURES, "book.xlsx"));
  for (const broken of [real.subarray(0, real.length - 30), Buffer.concat([real.subarray(0, 200), Buffer.alloc(4000)])])
    assert.match((await readInPage("book.xlsx", broken)).error, /פגום/);
});

// ---- the editor ----

const toastText = () =>
  page.evaluate(() => !document.getElementById("toast").hidden && document.getElementById("toastText").textContent);
const cardsNow = () => page.evaluate(() => shell.get().cards.map((c) => [c.w, c.x]));

async function chooseFile(name, content) {
  await page.setInputFiles("#sheetInput", { name, mimeType: "text/csv", buffer: Buffer.from(content) });
  await page.waitForFunction(() => !document.getElementById("sheetDlg").hidden);
}

test("the preview: the checks and hints, the skipped rows, then add, undo in one step, and replace", async () => {
  await page.evaluate(() => shell.load(Decks.sample(), ""));
  const before = await cardsNow();
  assert.equal(before.length, 48);
  // In Windows-1255, as Hebrew Excel writes CSV: a card the game has, a forbidden word that
  // gives its word away, a row without a word, a word alone and two new cards.
  const csv = [
    "מילה;מילים אסורות",
    "סביבון;מסתובב, נס",
    "כדור;כדורים, עגול, משחק",
    ";רק אסורות",
    "פנס",
    "ירח;לילה, שמיים",
    "כוכב;שמיים, לילה, נוצץ",
    "סופגניות;ריבה, בצק",
  ].join("\r\n");
  const bytes = await page.evaluate(async (t) => {
    // The browser has no encoder for Windows-1255; the Hebrew letters sit at 0xE0 on.
    return Array.from(t, (ch) => {
      const c = ch.charCodeAt(0);
      return c >= 0x5d0 && c <= 0x5ea ? c - 0x5d0 + 0xe0 : c;
    });
  }, csv);
  await page.setInputFiles("#sheetInput", { name: "רשימה.csv", mimeType: "text/csv", buffer: Buffer.from(bytes) });
  await page.waitForFunction(() => !document.getElementById("sheetDlg").hidden);
  assert.equal(await page.inputValue("#sheetEnc"), "windows-1255");
  const shown = () =>
    page.evaluate(() => ({
      sum: document.getElementById("sheetSum").textContent,
      file: document.getElementById("sheetFile").textContent,
      rows: Array.from(document.querySelectorAll("#sheetRows tbody tr"), (tr) =>
        Array.from(tr.children, (td) => td.textContent)
      ),
      skipped: document.getElementById("sheetSkipped").textContent,
    }));
  const s = await shown();
  assert.match(s.file, /מפריד: נקודה-פסיק · שורה 1 היא שורת כותרת/);
  assert.equal(s.sum, "6 כרטיסים מוכנים להוספה (אחרי 48 הכרטיסים שכבר במשחק). ב-2 מהם יש מה לתקן.");
  assert.deepEqual(
    s.rows.map((r) => [r[1], r[2], r[4]]),
    [
      ["2", "סביבון", "כבר יש במשחק (כרטיס 1)"],
      ["3", "כדור", "כמעט המילה עצמה"],
      ["5", "פנס", "חסרות מילים אסורות"],
      ["6", "ירח", ""],
      ["7", "כוכב", ""],
      ["8", "סופגניות", "דומה לכרטיס 2 שכבר במשחק"],
    ]
  );
  assert.match(s.skipped, /שורה 4: אין בה מילה/);
  assert.deepEqual(await cardsNow(), before, "nothing changes before the confirmation");

  // A wrong guess of the encoding is mended in the preview.
  await page.selectOption("#sheetEnc", "utf-8");
  await page.waitForFunction(() => !/כבר יש במשחק/.test(document.getElementById("sheetRows").textContent));
  await page.selectOption("#sheetEnc", "windows-1255");
  await page.waitForFunction(() => /כבר יש במשחק/.test(document.getElementById("sheetRows").textContent));

  await page.click("#sheetGo");
  await page.waitForFunction(() => document.getElementById("sheetDlg").hidden);
  assert.equal(await toastText(), "6 כרטיסים נוספו מהגיליון.");
  const added = await cardsNow();
  assert.equal(added.length, 54);
  assert.deepEqual(added.slice(48)[3], ["ירח", "לילה, שמיים"]);
  assert.equal(await page.locator("#cards input[data-f=w]").count(), 54, "the rows are drawn anew");
  await page.click("#toastBtns button");
  assert.deepEqual(await cardsNow(), before, "one undo puts the cards back");

  // Replace, from a file dropped onto the cards.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["נר,אש\nשמש,חם\n"], "two.csv", { type: "text/csv" }));
    document
      .getElementById("cards")
      .dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => !document.getElementById("sheetDlg").hidden);
  await page.click("label:has(#sheetReplace)");
  assert.equal(await page.textContent("#sheetGo"), "החלפת הכרטיסים");
  await page.click("#sheetGo");
  assert.deepEqual(await cardsNow(), [
    ["נר", "אש"],
    ["שמש", "חם"],
  ]);
  assert.equal(await toastText(), "הכרטיסים הוחלפו ב-2 כרטיסים מהגיליון.");
  await page.click("#toastBtns button");
  assert.deepEqual(await cardsNow(), before);

  // Dropped beside the cards, a file neither opens the preview nor takes the window away.
  const kept = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["נר,אש\n"], "one.csv", { type: "text/csv" }));
    const e = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
    document.getElementById("prev").dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(kept, true);
  assert.equal(await page.evaluate(() => document.getElementById("sheetDlg").hidden), true);

  // A file that cannot be read says why and opens nothing.
  await page.setInputFiles("#sheetInput", { name: "x.xlsx", mimeType: "text/plain", buffer: Buffer.from("hello") });
  await page.waitForFunction(() => /לא תקין/.test(document.getElementById("toastText").textContent));
  assert.equal(await page.evaluate(() => document.getElementById("sheetDlg").hidden), true);
  assert.deepEqual(await cardsNow(), before);
  assert.deepEqual(page.errors, []);
});

test("over 200 cards: the first are offered to fill the game, and the preview says how many are left out", async () => {
  await page.evaluate(() => shell.load(Decks.game("purim"), ""));
  const kept = (await cardsNow()).length;
  const lines = Array.from({ length: 250 }, (_, i) => `נר${i + 1},אש${i + 1}`).join("\n");
  await chooseFile("many.csv", lines);
  const sum = await page.textContent("#sheetSum");
  assert.match(sum, new RegExp(`נלקחו ${200 - kept} הראשונים ו-${50 + kept} נשארו בחוץ`));
  await page.click("#sheetGo");
  assert.equal((await cardsNow()).length, 200);
  await page.click("#toastBtns button");
  assert.equal((await cardsNow()).length, kept);
});

test("the cards written out from the editor's buttons land in the output folder and are shown there", async () => {
  await page.evaluate(() => shell.load(Decks.game("torah"), ""));
  const dir = path.join(host.dirs.documents, FOLDER);
  for (const [button, ext] of [
    ["#sheetXlsx", ".xlsx"],
    ["#sheetCsv", ".csv"],
  ]) {
    const before = fs.existsSync(dir) ? fs.readdirSync(dir).length : 0;
    await page.click(button);
    await page.waitForFunction(() => /נשמר בתיקייה "קומברית"/.test(document.getElementById("toastText").textContent));
    const files = fs.readdirSync(dir).filter((f) => f.endsWith(ext));
    assert.equal(fs.readdirSync(dir).length, before + 1);
    assert.ok(files.length >= 1);
  }
});
