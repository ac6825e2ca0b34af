// Word lists from spreadsheets: a workbook (.xlsx, .ods) or a text file (.csv, .tsv, .txt) read
// in the page, its rows shown as the cards they would become, with the game's checks, and added
// or put in place of the cards only when the user says so; and the cards written out as a
// workbook or a CSV file by the host. The editor page takes this module in after its own
// (Editor) and calls `Sheets.start` with what it needs of the editor.
//
// Everything read is bounded by what arrived: a workbook's parts may inflate to a budget that
// grows with the file's size (never with the sizes its directory declares), a sheet is read
// only as far as the first cards need and a bounded look-ahead, and XML that declares a
// document type or entities is refused before it is parsed.
const Sheets = (() => {
  "use strict";

  const LIM = Core.LIMITS;
  // Rows read past the first card limit, to count what is left out and to find the cards when
  // some rows are skipped; a sheet is read no further.
  const LOOK_AHEAD = 800;
  const ROW_READ = LIM.cards + LOOK_AHEAD;
  // Columns read of each row: the word and forbidden words are in the first ones.
  const COLS = 64;
  // What a workbook's parts may inflate to, all together: 8 MiB and 40 bytes per byte of the
  // file, at most 64 MiB. A sheet of a thousand rows is far below it.
  const budgetOf = (size) => Math.min(64 << 20, (8 << 20) + 40 * size);
  // The largest file read at all.
  const MAX_FILE = 32 << 20;

  const ENCODINGS = [
    { id: "utf-8", name: "UTF-8" },
    { id: "windows-1255", name: "Windows-1255 (עברית של Excel)" },
    { id: "utf-16le", name: "UTF-16 LE" },
    { id: "utf-16be", name: "UTF-16 BE" },
  ];
  const SEPARATORS = { ",": "פסיק", ";": "נקודה-פסיק", "\t": "טאב" };

  // An error whose text is for the user.
  class SheetError extends Error {}
  const fail = (message) => {
    throw new SheetError(message);
  };
  const NOT_SHEET = "הקובץ הזה לא נראה כמו גיליון. אפשר לייבא קובצי Excel ‏(xlsx), ‏LibreOffice ‏(ods), ‏CSV או טקסט.";
  const BROKEN = (what) => `הקובץ נקרא ${what} אבל התוכן שלו לא תקין, אולי הוא פגום או שהשם שלו לא מתאים לתוכן.`;
  const TOO_BIG = "הקובץ גדול מדי או דחוס בצורה חשודה, ולכן הוא לא נפתח.";

  // ---- text files ----

  const startsWith = (b, ...sig) => sig.every((v, i) => b[i] === v);

  // The encoding of a text file: its byte-order mark, else UTF-8 when the bytes are strictly
  // UTF-8, else UTF-16 without a mark when every other byte is zero, else Windows-1255 (the
  // Hebrew CSV of Excel), which any byte sequence is.
  function guessEncoding(b) {
    if (startsWith(b, 0xef, 0xbb, 0xbf)) return "utf-8";
    if (startsWith(b, 0xff, 0xfe)) return "utf-16le";
    if (startsWith(b, 0xfe, 0xff)) return "utf-16be";
    try {
      new TextDecoder("utf-8", { fatal: true }).decode(b);
      return "utf-8";
    } catch (e) {
      // not UTF-8
    }
    // Text in UTF-16 has zero bytes (the high byte of every Latin character: the commas and
    // line ends); neither of the others ever does.
    const n = Math.min(b.length, 4096);
    let even = 0;
    let odd = 0;
    for (let i = 0; i < n; i++) if (b[i] === 0) i % 2 ? odd++ : even++;
    if (odd > 0 && even === 0) return "utf-16le";
    if (even > 0 && odd === 0) return "utf-16be";
    return "windows-1255";
  }

  // The text of a text file in `enc`, its byte-order mark dropped. A file with zero bytes in a
  // one-byte encoding is not text.
  function decodeText(b, enc) {
    if ((enc === "utf-8" || enc === "windows-1255") && b.indexOf(0) >= 0) fail(NOT_SHEET);
    const text = new TextDecoder(enc).decode(b);
    return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  }

  // The separator: of comma, semicolon and tab, the one that splits the first lines (outside
  // quotes) most evenly and most often.
  function findSeparator(text) {
    const lines = [];
    let line = "";
    let quoted = false;
    for (let i = 0; i < text.length && lines.length < 20; i++) {
      const ch = text[i];
      if (ch === '"') quoted = !quoted;
      if (!quoted && (ch === "\n" || ch === "\r")) {
        if (line.trim()) lines.push(line);
        line = "";
      } else if (!quoted) line += ch;
    }
    if (line.trim() && lines.length < 20) lines.push(line);
    let best = ",";
    let score = 0;
    for (const sep of [",", ";", "\t"]) {
      const counts = lines.map((l) => l.split(sep).length - 1);
      const rows = counts.filter((c) => c > 0).length;
      // Lines of the same count weigh most: a word list's commas inside a cell vary.
      const same = counts.filter((c) => c > 0 && c === counts[0]).length;
      const s = rows * 2 + same + (sep === "\t" ? 0.5 : 0);
      if (s > score) [best, score] = [sep, s];
    }
    return best;
  }

  // RFC 4180 fields: quoted fields may hold the separator, doubled quotes and line breaks;
  // lines end in CRLF, LF or CR. Reads at most `limit` rows that hold something. Each row is
  // { n: its line number from 1, cells }.
  function parseCSV(text, sep, limit = Infinity) {
    const rows = [];
    let cells = [];
    let cell = "";
    let quoted = false;
    let line = 1;
    let rowLine = 1;
    let more = false;
    const endRow = () => {
      cells.push(cell);
      cell = "";
      if (cells.some((c) => c.trim() !== "")) rows.push({ n: rowLine, cells: cells.slice(0, COLS) });
      cells = [];
    };
    for (let i = 0; i < text.length; i++) {
      const ch = text[i];
      if (quoted) {
        if (ch === '"') {
          if (text[i + 1] === '"') {
            cell += '"';
            i++;
          } else quoted = false;
        } else {
          if (ch === "\n" || (ch === "\r" && text[i + 1] !== "\n")) line++;
          cell += ch;
        }
      } else if (ch === '"' && cell.trim() === "") {
        cell = "";
        quoted = true;
      } else if (ch === sep) {
        cells.push(cell);
        cell = "";
      } else if (ch === "\n" || ch === "\r") {
        if (ch === "\r" && text[i + 1] === "\n") i++;
        endRow();
        line++;
        rowLine = line;
        if (rows.length >= limit) {
          more = /\S/.test(text.slice(i + 1, i + 4096)) || text.length - i > 4096;
          return { rows, more };
        }
      } else cell += ch;
    }
    if (cell !== "" || cells.length) endRow();
    return { rows, more };
  }

  // ---- ZIP archives ----

  const u16 = (b, i) => b[i] | (b[i + 1] << 8);
  const u32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;

  // The entries of a ZIP archive by name: where each one's data lies and how it is stored. Only
  // what the archive's bytes hold is trusted, and every offset is checked against them.
  function zipEntries(b, what) {
    let end = -1;
    for (let i = b.length - 22; i >= Math.max(0, b.length - 22 - 65535); i--) {
      if (u32(b, i) === 0x06054b50) {
        end = i;
        break;
      }
    }
    if (end < 0) fail(BROKEN(what));
    const count = u16(b, end + 10);
    let at = u32(b, end + 16);
    const entries = new Map();
    for (let k = 0; k < count; k++) {
      if (at + 46 > b.length || u32(b, at) !== 0x02014b50) fail(BROKEN(what));
      const flags = u16(b, at + 8);
      const method = u16(b, at + 10);
      const size = u32(b, at + 20);
      const nameLen = u16(b, at + 28);
      const skip = nameLen + u16(b, at + 30) + u16(b, at + 32);
      const local = u32(b, at + 42);
      const name = new TextDecoder().decode(b.subarray(at + 46, at + 46 + nameLen));
      at += 46 + skip;
      if (local + 30 > b.length || u32(b, local) !== 0x04034b50) fail(BROKEN(what));
      const start = local + 30 + u16(b, local + 26) + u16(b, local + 28);
      if (start + size > b.length) fail(BROKEN(what));
      entries.set(name, { method, encrypted: (flags & 1) === 1, start, size });
    }
    return entries;
  }

  // Inflates one entry as UTF-8 text, chunk by chunk, taking what it gives from the archive's
  // budget; `enough(text)` may stop it early. Gives { text, whole }.
  async function inflate(b, entry, budget, what, enough) {
    if (!entry) fail(BROKEN(what));
    if (entry.encrypted) fail("הקובץ מוגן בסיסמה. שמרו אותו בלי סיסמה ונסו שוב.");
    const raw = b.subarray(entry.start, entry.start + entry.size);
    const decoder = new TextDecoder("utf-8");
    if (entry.method === 0) {
      if (raw.length > budget.left) fail(TOO_BIG);
      budget.left -= raw.length;
      return { text: decoder.decode(raw), whole: true };
    }
    if (entry.method !== 8) fail(BROKEN(what));
    const stream = new Blob([raw]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
    const reader = stream.getReader();
    const parts = [];
    let whole = true;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value.length > budget.left) fail(TOO_BIG);
        budget.left -= value.length;
        parts.push(decoder.decode(value, { stream: true }));
        if (enough && enough(parts)) {
          whole = false;
          break;
        }
      }
    } catch (e) {
      if (e instanceof SheetError) throw e;
      fail(BROKEN(what));
    } finally {
      reader.cancel().catch(() => {});
    }
    if (whole) parts.push(decoder.decode());
    return { text: parts.join(""), whole };
  }

  // A stop for `inflate`: true once the text holds `count` ends of the tag `end`. The parts are
  // searched as they come, each once, with the few characters before it.
  function stopAfter(end, count) {
    let seen = 0;
    let tail = "";
    return (parts) => {
      const piece = tail + parts[parts.length - 1];
      for (let i = piece.indexOf(end); i >= 0; i = piece.indexOf(end, i + end.length)) seen++;
      tail = piece.slice(-(end.length - 1));
      return seen >= count;
    };
  }

  // The text up to the last `end` tag, with the elements still open there closed, so that a
  // sheet read in part parses as XML.
  function closeAt(text, end) {
    const at = text.lastIndexOf(end);
    if (at < 0) return text;
    const cut = text.slice(0, at + end.length);
    const open = [];
    const tag =
      /<(\/?)([^\s>/!?]+)(?:\s+[^\s=>/]+\s*=\s*(?:"[^"]*"|'[^']*'))*\s*(\/?)>|<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<\?[\s\S]*?\?>/g;
    for (let m; (m = tag.exec(cut));) {
      if (!m[2] || m[3]) continue;
      if (m[1]) open.pop();
      else open.push(m[2]);
    }
    return (
      cut +
      open
        .reverse()
        .map((n) => "</" + n + ">")
        .join("")
    );
  }

  // An XML part as a document. A document type (and so any entity) is refused unparsed.
  function xml(text, what) {
    if (/<!DOCTYPE|<!ENTITY/i.test(text))
      fail("הקובץ מכיל הגדרות XML שהתוכנה לא קוראת (DOCTYPE או ENTITY), ולכן הוא לא נפתח.");
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) fail(BROKEN(what));
    return doc;
  }

  const all = (node, name) => Array.from(node.getElementsByTagNameNS("*", name));
  const kids = (node, name) => Array.from(node.children).filter((c) => c.localName === name);

  // ---- workbooks ----

  // The column number (from 0) of a cell reference such as "AB12".
  function columnOf(ref) {
    const m = /^([A-Z]{1,3})/i.exec(ref || "");
    if (!m) return -1;
    let n = 0;
    for (const ch of m[1].toUpperCase()) n = n * 26 + ch.charCodeAt(0) - 64;
    return n - 1;
  }
  const rowOf = (ref) => Number((/(\d+)$/.exec(ref || "") || [])[1] || 0);

  // The text of a string item, its phonetic runs left out.
  function itemText(si) {
    let s = "";
    for (const t of all(si, "t")) {
      let up = t.parentNode;
      while (up && up !== si && up.localName !== "rPh") up = up.parentNode;
      if (up === si) s += t.textContent;
    }
    return s;
  }

  async function readXlsx(b, entries, choose, budget) {
    const what = "‎.xlsx";
    const book = xml((await inflate(b, entries.get("xl/workbook.xml"), budget, what)).text, what);
    const rels = xml((await inflate(b, entries.get("xl/_rels/workbook.xml.rels"), budget, what)).text, what);
    const target = new Map();
    for (const r of all(rels, "Relationship")) {
      if (!/\/worksheet$/.test(r.getAttribute("Type") || "")) continue;
      const t = r.getAttribute("Target") || "";
      target.set(r.getAttribute("Id"), t.startsWith("/") ? t.slice(1) : "xl/" + t.replace(/^\.\//, ""));
    }
    const sheets = all(book, "sheet")
      .map((s) => ({
        name: s.getAttribute("name") || "",
        // The relationship's id, in the transitional or the strict namespace.
        path: target.get((Array.from(s.attributes).find((a) => a.localName === "id" && a.namespaceURI) || {}).value),
      }))
      .filter((s) => s.path && entries.has(s.path));
    if (!sheets.length) fail("בקובץ אין גיליון עם נתונים.");
    const pick = Math.min(Math.max(0, choose | 0), sheets.length - 1);
    const read = await inflate(b, entries.get(sheets[pick].path), budget, what, stopAfter("</row>", ROW_READ + 1));
    const text = read.whole ? read.text : closeAt(read.text, "</row>");
    const doc = xml(text, what);

    // Merged cells are read as their first cell: the others of each range are left out, as
    // far as the rows read reach, and for at most a bounded number of cells.
    const rowEls = all(doc, "row");
    const lastRow = rowEls.length ? Number(rowEls[rowEls.length - 1].getAttribute("r")) || rowEls.length : 0;
    const covered = new Set();
    for (const m of all(doc, "mergeCell")) {
      const [a, z] = (m.getAttribute("ref") || "").split(":");
      if (!z) continue;
      const [r0, r1, c0, c1] = [rowOf(a), Math.min(rowOf(z), lastRow), columnOf(a), Math.min(columnOf(z), COLS - 1)];
      for (let r = r0; r <= r1 && covered.size < 1 << 17; r++)
        for (let c = c0; c <= c1; c++) if (r !== r0 || c !== c0) covered.add(r + ":" + c);
    }

    const rows = [];
    const wanted = new Set();
    let last = 0;
    for (const row of rowEls) {
      // The last piece inflated may hold a few rows more than were asked for.
      if (rows.length > ROW_READ) break;
      const n = Number(row.getAttribute("r")) || last + 1;
      last = n;
      const cells = [];
      let col = -1;
      for (const c of kids(row, "c")) {
        const ref = c.getAttribute("r");
        col = ref ? columnOf(ref) : col + 1;
        if (col < 0 || col >= COLS || covered.has(n + ":" + col)) continue;
        const type = c.getAttribute("t") || "n";
        const v = kids(c, "v")[0];
        let value;
        if (type === "inlineStr") value = kids(c, "is").map(itemText).join("");
        else if (type === "e" || !v) value = "";
        else if (type === "s") {
          value = { sst: Number(v.textContent) };
          wanted.add(value.sst);
        } else if (type === "b") value = v.textContent === "1" ? "TRUE" : "FALSE";
        else value = v.textContent;
        cells[col] = value;
      }
      rows.push({ n, cells });
    }

    // Shared strings, read as far as the highest one the rows use.
    if (wanted.size) {
      let top = 0;
      for (const i of wanted) if (i > top) top = i;
      const read = await inflate(b, entries.get("xl/sharedStrings.xml"), budget, what, stopAfter("</si>", top + 1));
      const sst = all(xml(read.whole ? read.text : closeAt(read.text, "</si>"), what), "si").map(itemText);
      for (const r of rows)
        r.cells = Array.from(r.cells, (v) => (v && typeof v === "object" ? sst[v.sst] || "" : v || ""));
    } else for (const r of rows) r.cells = Array.from(r.cells, (v) => v || "");
    return { sheets: sheets.map((s) => s.name), sheet: pick, rows, whole: read.whole };
  }

  const ODF = {
    table: "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    office: "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    text: "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
  };

  // The text of an ODF paragraph: spans, spaces, tabs and line breaks as written.
  function odfText(node) {
    let s = "";
    for (const n of node.childNodes) {
      if (n.nodeType === 3) s += n.nodeValue;
      else if (n.nodeType !== 1) continue;
      else if (n.localName === "s") s += " ".repeat(Math.min(Number(n.getAttributeNS(ODF.text, "c")) || 1, 100));
      else if (n.localName === "tab") s += "\t";
      else if (n.localName === "line-break") s += "\n";
      else if (n.localName !== "annotation") s += odfText(n);
    }
    return s;
  }

  // An ODF cell's value: numbers, dates and truth values as stored (a formula's cached value
  // too), text as its paragraphs.
  function odfValue(c) {
    const type = c.getAttributeNS(ODF.office, "value-type") || "";
    if (type === "float" || type === "percentage" || type === "currency")
      return c.getAttributeNS(ODF.office, "value") || "";
    if (type === "date") return c.getAttributeNS(ODF.office, "date-value") || "";
    if (type === "time") return c.getAttributeNS(ODF.office, "time-value") || "";
    if (type === "boolean") return c.getAttributeNS(ODF.office, "boolean-value") === "true" ? "TRUE" : "FALSE";
    return kids(c, "p").map(odfText).join("\n");
  }

  async function readOds(b, entries, choose, budget) {
    const what = "‎.ods";
    const want = Math.max(0, choose | 0);
    // Reads on until the chosen table holds enough rows; the tables before it are read whole.
    // The parts are searched as they come, each once, with the few characters before it.
    const START = "<table:table ";
    let stop = null;
    let found = 0;
    let tail = "";
    const enough = (parts) => {
      if (stop) return stop(parts);
      const piece = tail + parts[parts.length - 1];
      tail = piece.slice(-(START.length - 1));
      for (let i = piece.indexOf(START); i >= 0; i = piece.indexOf(START, i + 1)) {
        if (found++ < want) continue;
        stop = stopAfter("</table:table-row>", ROW_READ + 1);
        return stop([piece.slice(i)]);
      }
      return false;
    };
    const read = await inflate(b, entries.get("content.xml"), budget, what, enough);
    const doc = xml(read.whole ? read.text : closeAt(read.text, "</table:table-row>"), what);
    const tables = all(doc, "table").filter((t) => t.namespaceURI === ODF.table);
    if (!tables.length) fail("בקובץ אין גיליון עם נתונים.");
    const pick = Math.min(want, tables.length - 1);
    const rows = [];
    let n = 0;
    for (const row of all(tables[pick], "table-row")) {
      if (rows.length > ROW_READ) break;
      const times = Math.max(1, Number(row.getAttributeNS(ODF.table, "number-rows-repeated")) || 1);
      const cells = [];
      let col = 0;
      for (const c of row.children) {
        if (col >= COLS) break;
        const span = Math.max(1, Number(c.getAttributeNS(ODF.table, "number-columns-repeated")) || 1);
        const value = c.localName === "table-cell" ? odfValue(c) : "";
        for (let k = 0; k < span && col < COLS; k++, col++) cells[col] = value;
      }
      const full = cells.some((v) => v && v.trim() !== "");
      // Repeated empty rows (the rest of a sheet) cost nothing; repeated full ones are read
      // only as far as the rows still wanted.
      if (!full) {
        n += times;
        continue;
      }
      for (let k = 0; k < times && rows.length <= ROW_READ; k++, n++)
        rows.push({ n: n + 1, cells: Array.from(cells, (v) => v || "") });
    }
    return {
      sheets: tables.map((t) => t.getAttributeNS(ODF.table, "name") || ""),
      sheet: pick,
      rows,
      whole: read.whole,
    };
  }

  // ---- from rows to cards ----

  const oneLine = (s) =>
    String(s || "")
      .replace(/\s+/g, " ")
      .trim();
  // A cell written out as text with a guard against formulas: the quote is taken off again.
  const unguard = (s) => (/^'[=+\-@]/.test(s) ? s.slice(1) : s);
  // The kind of a heading cell: "w" for the word's, "x" for the forbidden words' (which may be
  // numbered: "אסור 1", "אסור 2"), "" for any other text.
  const headerKind = (s) => {
    const t = oneLine(s)
      .toLowerCase()
      .replace(/["'׳״:.()_#*]+/g, "")
      .trim();
    if (
      /^(ה?מיל(ה|ים) ה?אסור(ה|ות)|ה?אסור(ה|ות)?|forbidden|forbidden words?|taboo|taboo words?|banned|banned words?)( ?\d{1,2})?$/.test(
        t
      )
    )
      return "x";
    if (/^(ה?מיל(ה|ים)|ה?כרטיס|word|words|card)$/.test(t)) return "w";
    return "";
  };

  // Which columns hold the word and the forbidden words: those its header names (a first row
  // whose cells all name columns, or that names both), else the first column with anything in it is the word
  // and all after it the forbidden words. Gives { header, w, x }.
  function columnsOf(rows) {
    const first = rows[0];
    const kinds = first ? first.cells.map(headerKind) : [];
    const named =
      (kinds.includes("w") && kinds.includes("x")) ||
      (kinds.some((k) => k) && first.cells.every((c, i) => kinds[i] || oneLine(c) === ""));
    if (named) {
      let w = kinds.indexOf("w");
      const x = [];
      // A forbidden-words heading takes the unnamed columns after it (a merged heading).
      let inX = false;
      const width = Math.max(...rows.map((r) => r.cells.length));
      for (let i = 0; i < width; i++) {
        const c = oneLine(first.cells[i]);
        if (kinds[i] === "x") inX = true;
        else if (c !== "") inX = false;
        if (i !== w && (kinds[i] === "x" || (inX && c === ""))) x.push(i);
      }
      if (w < 0) for (w = 0; x.includes(w) && w < width;) w++;
      if (!x.length) for (let i = 0; i < width; i++) if (i !== w) x.push(i);
      return { header: first.n, w, x };
    }
    let w = Infinity;
    for (const r of rows) {
      const i = r.cells.findIndex((c) => oneLine(c) !== "");
      if (i >= 0 && i < w) w = i;
    }
    if (w === Infinity) w = 0;
    const width = Math.max(0, ...rows.map((r) => r.cells.length));
    const x = [];
    for (let i = w + 1; i < width; i++) x.push(i);
    return { header: 0, w, x };
  }

  // The cards that the rows give, in order, at most `room`; the rows skipped and why; how many
  // cards were left out past `room`. A card carries its row number and notes on what was
  // changed. Forbidden words in one cell stay as written; in several cells, they are joined
  // with a comma and a space.
  function toCards(rows, room = LIM.cards) {
    const cols = columnsOf(rows);
    const cards = [];
    const skipped = [];
    let left = 0;
    for (const r of rows) {
      if (r.n === cols.header) continue;
      const w = oneLine(unguard(r.cells[cols.w] || ""));
      const cells = cols.x.map((i) => unguard(String(r.cells[i] || "")).trim()).filter((c) => c !== "");
      let x = cells.length === 1 ? cells[0] : cells.join(", ");
      if (w === "") {
        if (x !== "") skipped.push({ n: r.n, why: "אין בה מילה" });
        continue;
      }
      if (w.length > LIM.w) {
        skipped.push({ n: r.n, why: `המילה ארוכה מ-${LIM.w} תווים` });
        continue;
      }
      const notes = [];
      let words = Core.banned({ x });
      if (
        cells
          .join(",")
          .split(/[,،;\n]+/)
          .filter((s) => s.trim()).length > LIM.banned
      ) {
        notes.push(`נלקחו ${LIM.banned} המילים האסורות הראשונות`);
        x = words.join(", ");
      }
      if (x.length > LIM.x) {
        while (words.length > 1 && words.join(", ").length > LIM.x) words = words.slice(0, -1);
        x = words.join(", ").slice(0, LIM.x);
        notes.push(`המילים האסורות קוצרו ל-${LIM.x} תווים`);
      }
      if (cards.length >= room) {
        left++;
        continue;
      }
      cards.push({ w, x, n: r.n, notes });
    }
    return { cards, skipped, left, header: cols.header };
  }

  // ---- reading a file ----

  const extOf = (name) => (/\.([a-z0-9]+)$/i.exec(name || "") || [])[1]?.toLowerCase() || "";

  // Reads the file `name` of `bytes`: its kind, and for a text file its encoding (`o.enc`, else
  // the guess) and separator, for a workbook its sheets and the one read (`o.sheet`, else the
  // first); its rows. Fails with a SheetError.
  async function read(name, bytes, o = {}) {
    const ext = extOf(name);
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    if (b.length > MAX_FILE) fail(TOO_BIG);
    const zip = startsWith(b, 0x50, 0x4b, 0x03, 0x04) || startsWith(b, 0x50, 0x4b, 0x05, 0x06);
    if (ext === "xlsx" || ext === "ods") {
      if (!zip) fail(BROKEN(ext === "xlsx" ? "‎.xlsx" : "‎.ods"));
      const entries = zipEntries(b, "‎." + ext);
      const budget = { left: budgetOf(b.length) };
      const got = entries.has("xl/workbook.xml")
        ? await readXlsx(b, entries, o.sheet, budget)
        : entries.has("content.xml")
          ? await readOds(b, entries, o.sheet, budget)
          : fail(BROKEN("‎." + ext));
      return { kind: "book", ...got };
    }
    if (ext !== "csv" && ext !== "tsv" && ext !== "txt") fail(NOT_SHEET);
    if (zip) fail(BROKEN("‎." + ext));
    const guess = guessEncoding(b);
    const enc = o.enc || guess;
    const text = decodeText(b, enc);
    const sep = ext === "tsv" ? "\t" : findSeparator(text);
    const parsed = parseCSV(text, sep, ROW_READ + 1);
    return { kind: "text", enc, guess, sep, rows: parsed.rows, whole: !parsed.more };
  }

  // ---- the preview ----
  // `E` is what the editor hands over: `get()` the document, `update(redraw)` after a change.

  let E = null;
  // The file being previewed: its name and bytes, and what was read of it.
  let cur = null;

  const $ = (id) => document.getElementById(id);
  const esc = Common.esc;
  const fmt = (n) => n.toLocaleString("he-IL");

  // The cards that stay when the file's cards are added: those with anything in them.
  const keptCards = (d) => d.cards.filter((c) => String(c.w).trim() !== "" || String(c.x).trim() !== "");

  // What the preview shows for `replace`: the cards offered, the rows skipped, the marks of the
  // game's checks and hints on the game as it would be.
  function plan(replace) {
    const d = E.get();
    const kept = replace ? [] : keptCards(d);
    const got = toCards(cur.read.rows, LIM.cards - kept.length);
    const probe = Core.normalize(d);
    probe.cards = kept.concat(got.cards.map((c) => ({ w: c.w, x: c.x })));
    const p = Core.problems(probe);
    const h = Core.hints(probe);
    const inGame = new Map();
    kept.forEach((c, i) => {
      const k = Core.bare(String(c.w).trim());
      if (k && !inGame.has(k)) inGame.set(k, i + 1);
    });
    const rows = got.cards.map((c, i) => {
      const at = kept.length + i;
      const marks = [];
      const m = p.marks[at] || {};
      const hm = h.marks[at] || {};
      const game = inGame.get(Core.bare(c.w));
      if (game) marks.push({ bad: true, text: `כבר יש במשחק (כרטיס ${game})` });
      else if (m.w) marks.push({ bad: true, text: m.w === "כפול" ? "מופיע פעמיים בקובץ" : m.w });
      if (m.x) marks.push({ bad: true, text: m.x });
      if (hm.w && !m.w) {
        const twin = Number((/(\d+)$/.exec(hm.w) || [])[1]);
        marks.push({ bad: false, text: twin && twin <= kept.length ? "דומה לכרטיס " + twin + " שכבר במשחק" : hm.w });
      }
      if (hm.x && !m.x) marks.push({ bad: false, text: hm.x });
      for (const note of c.notes) marks.push({ bad: false, text: note });
      return { ...c, marks };
    });
    return { kept, rows, skipped: got.skipped, left: got.left, header: got.header };
  }

  function rowsHTML(P) {
    if (!P.rows.length && P.kept.length >= LIM.cards)
      return `<p class="empty">במשחק כבר יש ${LIM.cards} כרטיסים, ואין מקום לעוד. אפשר לבחור "החלפת הכרטיסים".</p>`;
    if (!P.rows.length) return '<p class="empty">לא נמצאו בקובץ שורות שאפשר לעשות מהן כרטיסים.</p>';
    const body = P.rows
      .map((r, i) => {
        const bad = r.marks.some((m) => m.bad);
        const note = r.marks.map((m) => `<span class="${m.bad ? "sbad" : "swarn"}">${esc(m.text)}</span>`).join(" ");
        return (
          `<tr${bad ? ' class="bad"' : ""}><td>${i + 1}</td><td>${r.n}</td><td>${esc(r.w)}</td>` +
          `<td>${esc(r.x)}</td><td>${note}</td></tr>`
        );
      })
      .join("");
    return (
      '<table class="stable"><thead><tr><th>כרטיס</th><th>שורה</th><th>המילה</th><th>מילים אסורות</th>' +
      `<th>הערות</th></tr></thead><tbody>${body}</tbody></table>`
    );
  }

  function draw() {
    const r = cur.read;
    const replace = $("sheetReplace").checked;
    const P = plan(replace);
    cur.plan = P;
    const bits = [];
    if (r.kind === "text") bits.push(`מפריד: ${SEPARATORS[r.sep]}`);
    if (P.header) bits.push(`שורה ${P.header} היא שורת כותרת`);
    $("sheetFile").textContent = cur.name + (bits.length ? " · " + bits.join(" · ") : "");
    $("sheetEncBox").hidden = r.kind !== "text";
    if (r.kind === "text") $("sheetEnc").value = r.enc;
    $("sheetPickBox").hidden = r.kind !== "book" || r.sheets.length < 2;
    if (r.kind === "book")
      $("sheetPick").innerHTML = r.sheets
        .map(
          (s, i) => `<option value="${i}"${i === r.sheet ? " selected" : ""}>${esc(s || "גיליון " + (i + 1))}</option>`
        )
        .join("");
    const n = P.rows.length;
    const issues = P.rows.filter((x) => x.marks.some((m) => m.bad)).length;
    let sum = n === 1 ? "כרטיס אחד מוכן להוספה" : `${fmt(n)} כרטיסים מוכנים ${replace ? "להחלפה" : "להוספה"}`;
    if (!replace && P.kept.length) sum += ` (אחרי ${fmt(P.kept.length)} הכרטיסים שכבר במשחק)`;
    sum += ".";
    if (issues) sum += ` ב-${fmt(issues)} מהם יש מה לתקן.`;
    if (P.left || !r.whole) {
      const room = LIM.cards - P.kept.length;
      sum +=
        ` במשחק יש מקום ל-${fmt(LIM.cards)} כרטיסים, ולכן נלקחו ${fmt(Math.min(n, room))} הראשונים` +
        (r.whole ? ` ו-${fmt(P.left)} נשארו בחוץ.` : `; ${fmt(P.left)} ויותר נשארו בחוץ.`);
    }
    $("sheetSum").textContent = sum;
    $("sheetRows").innerHTML = rowsHTML(P);
    const sk = $("sheetSkipped");
    sk.hidden = !P.skipped.length;
    sk.innerHTML = P.skipped.length
      ? `<b>${P.skipped.length === 1 ? "שורה אחת לא תיכנס" : fmt(P.skipped.length) + " שורות לא ייכנסו"}:</b><ul>` +
        P.skipped
          .slice(0, 50)
          .map((s) => `<li>שורה ${s.n}: ${esc(s.why)}</li>`)
          .join("") +
        (P.skipped.length > 50 ? `<li>ועוד ${fmt(P.skipped.length - 50)}</li>` : "") +
        "</ul>"
      : "";
    $("sheetGo").disabled = n === 0;
    $("sheetGo").textContent = replace ? "החלפת הכרטיסים" : "הוספה למשחק";
  }

  const errText = (e) =>
    e instanceof SheetError
      ? e.message
      : "את הקובץ הזה לא הצלחנו לקרוא. נסו לשמור אותו שוב מתוכנת הגיליונות ולייבא מחדש.";

  // Reads the file again with the choices of the preview, and draws it.
  async function reread(o) {
    try {
      cur.read = await read(cur.name, cur.bytes, o);
      draw();
    } catch (e) {
      Base.toast(errText(e), null, true);
    }
  }

  // Opens the preview of a file the user chose or dropped. Nothing changes until the user
  // confirms; a file that cannot be read only says why.
  async function openFile(file) {
    if (!file || !E) return;
    if (file.size > MAX_FILE) {
      Base.toast(TOO_BIG, null, true);
      return;
    }
    Base.busy("קוראים את הגיליון...");
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const got = await read(file.name, bytes);
      cur = { name: file.name, bytes, read: got };
      $("sheetAdd").checked = true;
      draw();
      Base.open("sheetDlg");
    } catch (e) {
      Base.toast(errText(e), null, true);
    } finally {
      Base.busy("");
    }
  }

  // Puts the previewed cards into the game: after the cards that hold something, or in place
  // of all of them. One step of Undo puts the cards back as they were.
  function confirm() {
    if (!cur || !cur.plan || !cur.plan.rows.length) return;
    const replace = $("sheetReplace").checked;
    const d = E.get();
    const before = d.cards.map((c) => ({ ...c }));
    const cards = cur.plan.kept.map((c) => ({ ...c })).concat(cur.plan.rows.map((r) => ({ w: r.w, x: r.x })));
    d.cards.length = 0;
    d.cards.push(...cards);
    const n = cur.plan.rows.length;
    cur = null;
    Base.close("sheetDlg");
    E.update(true);
    const what = n === 1 ? "כרטיס אחד" : fmt(n) + " כרטיסים";
    Base.toast(replace ? `הכרטיסים הוחלפו ב-${what} מהגיליון.` : `${what} נוספו מהגיליון.`, [
      {
        label: "ביטול",
        run: () => {
          if (E.get() !== d) return;
          d.cards.length = 0;
          d.cards.push(...before);
          E.update(true);
          Base.toast("הייבוא בוטל. הכרטיסים חזרו למה שהיו.");
        },
      },
    ]);
  }

  // ---- writing the cards out ----

  // The rows of the workbook or CSV file: a heading, then every card that holds anything.
  function sheetRows(d) {
    return [["מילה", "מילים אסורות"]].concat(keptCards(d).map((c) => [String(c.w), String(c.x)]));
  }

  function save(format) {
    const d = E.get();
    const name = (d.title || "קומברית").trim();
    Base.busy("שומרים...");
    Base.api("/api/sheet", { name, format, rows: sheetRows(d) }).then(
      (r) => {
        Base.busy("");
        const path = String((r && r.path) || "").split(/[\\/]/);
        const folder = path.length > 1 ? path[path.length - 2] : "קומברית";
        Base.toast(`קובץ ה${format === "csv" ? "-CSV" : "גיליון"} נשמר בתיקייה "${folder}".`, [
          { label: "📁 לתיקייה", run: () => Base.api("/api/folder", {}).catch(() => {}) },
        ]);
      },
      (e) => {
        Base.busy("");
        Base.toast(e && e.message ? e.message : String(e), null, true);
      }
    );
  }

  // Wires the buttons by the cards, the dropping of a file onto them and the preview dialog.
  function start(editor) {
    E = editor;
    const input = $("sheetInput");
    $("sheetBtn").addEventListener("click", () => {
      input.value = "";
      input.click();
    });
    input.addEventListener("change", () => openFile(input.files && input.files[0]));
    $("sheetXlsx").addEventListener("click", () => save("xlsx"));
    $("sheetCsv").addEventListener("click", () => save("csv"));
    $("sheetEnc").innerHTML = ENCODINGS.map((e) => `<option value="${e.id}">${esc(e.name)}</option>`).join("");
    $("sheetEnc").addEventListener("change", () => reread({ enc: $("sheetEnc").value }));
    $("sheetPick").addEventListener("change", () => reread({ sheet: Number($("sheetPick").value) }));
    $("sheetAdd").addEventListener("change", draw);
    $("sheetReplace").addEventListener("change", draw);
    $("sheetGo").addEventListener("click", confirm);
    const zone = $("cardsBox");
    const files = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files");
    zone.addEventListener("dragover", (e) => {
      if (!files(e)) return;
      e.preventDefault();
      zone.classList.add("drop");
    });
    zone.addEventListener("dragleave", (e) => {
      if (!zone.contains(e.relatedTarget)) zone.classList.remove("drop");
    });
    zone.addEventListener("drop", (e) => {
      if (!files(e)) return;
      e.preventDefault();
      zone.classList.remove("drop");
      openFile(e.dataTransfer.files[0]);
    });
    // A file dropped anywhere else would take the window away from the editor to show it.
    for (const type of ["dragover", "drop"])
      document.addEventListener(type, (e) => {
        if (!files(e) || zone.contains(e.target)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "none";
      });
  }

  return {
    SheetError,
    ROW_READ,
    guessEncoding,
    decodeText,
    findSeparator,
    parseCSV,
    columnsOf,
    toCards,
    read,
    sheetRows,
    openFile,
    start,
  };
})();
