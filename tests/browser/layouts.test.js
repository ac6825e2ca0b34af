"use strict";
// Card sheets on paper: PDFs that the real program prints through headless Chromium, for a
// 200-card game in every layout and size, read back with poppler: every page exactly A4,
// every card's cutting lines within 0.3 mm of their nominal places, every back at the mirror
// place of its front (across the long or the short edge, or across the fold line), crop marks
// on the cutting lines and outside every card, and the backs dense with ink. Then the Word file
// of each layout that Word can hold, opened by LibreOffice and measured the same way.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./lib");
const S = require("./pdfsheets");
const { load } = require("../js/lib");

const { Core } = load(["common", "core"]);
const SAMPLE = JSON.parse(fs.readFileSync(path.join(h.ROOT, "tests/js/fixtures/core/sample-cards.json"), "utf8"));

const A4 = { w: 210, h: 297 };
const TOLERANCE = 0.3;
// The nominal cards: the standard card is a third of the 190 mm between 10 mm side margins by
// 86 mm, nine to a sheet; the large one 90 by 127 mm, four to a sheet.
const SIZE = {
  std: { w: 190 / 3, h: 86, cols: 3, rows: 3 },
  large: { w: 90, h: 127, cols: 2, rows: 2 },
};
// A dashed cutting line is one CSS pixel drawn inside the card's box; a back's frame stands
// 2.5 mm inside the box and is one pixel wide too.
const PX = 25.4 / 96;
const FRAME_IN = 2.5 + PX / 2;

function game(n, print) {
  const cards = [];
  for (let i = 0; i < n; i++) {
    const c = SAMPLE[i % SAMPLE.length];
    cards.push({ w: i < SAMPLE.length ? c.w : `${c.w} ${Math.floor(i / SAMPLE.length) + 1}`, x: c.x });
  }
  return { title: "ערב משחקים", theme: "chanukah", cards, print };
}

// The nominal fronts of a sheet of `count` cards: a grid centred on the sheet, filled from the
// right; on a fold-over sheet one row whose lower edge is the sheet's middle.
function fronts(size, layout, count) {
  const z = SIZE[size];
  const gw = z.cols * z.w;
  const top = layout === "fold" ? A4.h / 2 - z.h : (A4.h - z.rows * z.h) / 2;
  const out = [];
  for (let s = 0; s < count; s++) {
    out.push({
      x: (A4.w + gw) / 2 - ((s % z.cols) + 1) * z.w,
      y: top + Math.floor(s / z.cols) * z.h,
      w: z.w,
      h: z.h,
    });
  }
  return out;
}

// Where a back must stand: behind its front once the sheet turns over its long edge (a
// portrait sheet turns about its vertical middle), its short edge, or folds along the middle.
const MIRROR = {
  long: (b) => ({ ...b, x: A4.w - b.x - b.w }),
  short: (b) => ({ ...b, y: A4.h - b.y - b.h }),
  fold: (b) => ({ ...b, y: A4.h - b.y - b.h }),
};

async function printPDF(host, doc) {
  const answer = await host.api("/api/pdf", { name: "גאומטריה", data: doc, parts: ["cards"] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.path;
}

// Every page of the file is A4: poppler names the size, and it is within 0.3 mm of 210 by 297.
function checkA4(file, pages) {
  const { pages: n, sizes } = S.pageSizes(file);
  assert.equal(n, pages, "pages");
  assert.match(execFileSync("pdfinfo", [file], { encoding: "utf8" }), /^Page size:.*\(A4\)/m);
  for (const s of sizes) {
    assert.ok(Math.abs(s.w - A4.w) <= TOLERANCE && Math.abs(s.h - A4.h) <= TOLERANCE, JSON.stringify(s));
  }
}

// The measured positions of a box's four lines drawn `inset` mm inside it (a shared line
// between two boxes is found at the shared edge itself). Gives the largest distance found
// from the nominal place, and records each line that is further than the tolerance.
function measureBox(img, b, inset, shared, what, misses) {
  let worst = 0;
  const lines = [
    ["v", b.x, +1, b.y, b.y + b.h],
    ["v", b.x + b.w, -1, b.y, b.y + b.h],
    ["h", b.y, +1, b.x, b.x + b.w],
    ["h", b.y + b.h, -1, b.x, b.x + b.w],
  ];
  for (const [dir, edge, inward, from, to] of lines) {
    if (shared && shared(dir, edge) === "skip") continue;
    const want = shared && shared(dir, edge) ? edge : edge + inward * inset;
    const got = S.lineNear(img, dir, want, from + 6, to - 6, 0.9);
    const off = Math.abs(got.at - want);
    worst = Math.max(worst, off);
    if (off > TOLERANCE || got.contrast < 0.1)
      misses.push(`${what} ${dir}@${want.toFixed(2)}: ${got.at.toFixed(2)} (${got.contrast.toFixed(2)})`);
  }
  return worst;
}

// The crop marks of a sheet with the boxes `boxes`: at both ends of every cutting line a dark
// mark centred on the line in the margin, and nothing printed between a mark and the cards.
function measureMarks(img, boxes, skipY, what, misses) {
  const top = Math.min(...boxes.map((b) => b.y));
  const bottom = Math.max(...boxes.map((b) => b.y + b.h));
  const left = Math.min(...boxes.map((b) => b.x));
  const right = Math.max(...boxes.map((b) => b.x + b.w));
  const round = (v) => Math.round(v * 100) / 100;
  const xs = [...new Set(boxes.flatMap((b) => [round(b.x), round(b.x + b.w)]))];
  const ys = [...new Set(boxes.flatMap((b) => [round(b.y), round(b.y + b.h)]))].filter((y) => y !== skipY);
  let worst = 0;
  const check = (dir, at, from, to, gap) => {
    const got = S.lineNear(img, dir, at, from, to, 0.9);
    const off = Math.abs(got.at - at);
    worst = Math.max(worst, off);
    if (off > TOLERANCE || got.contrast < 0.5)
      misses.push(`${what} mark ${dir}@${at.toFixed(2)}: ${got.at.toFixed(2)}`);
    // Between the mark and the cards the paper stays white.
    if (S.coverage(img, gap) > 0.02) misses.push(`${what} ink between the mark at ${at.toFixed(2)} and the cards`);
  };
  for (const x of xs) {
    check("v", x, top - 5, top - 2, { x: x - 0.5, y: top - 1.2, w: 1, h: 1 });
    check("v", x, bottom + 2, bottom + 5, { x: x - 0.5, y: bottom + 0.2, w: 1, h: 1 });
  }
  for (const y of ys) {
    check("h", y, left - 5, left - 2, { x: left - 1.2, y: y - 0.5, w: 1, h: 1 });
    check("h", y, right + 2, right + 5, { x: right + 0.2, y: y - 0.5, w: 1, h: 1 });
  }
  return { worst, count: 2 * xs.length + 2 * ys.length };
}

// The pages to measure of a long file: the first two sheets, one from the middle and the last
// two, where the partial sheet is.
function sample(n, step) {
  const firsts = [];
  for (let i = 0; i < n; i += step) firsts.push(i);
  const pick = new Set([firsts[0], firsts[1], firsts[Math.floor(firsts.length / 2)], firsts.at(-2), firsts.at(-1)]);
  return [...pick].filter((i) => i !== undefined).sort((a, b) => a - b);
}

const CASES = [
  // Fronts only, crop marks instead of dashed lines.
  { layout: "front", size: "std", print: { marks: true, lines: false } },
  { layout: "front", size: "large", print: { size: "large", marks: true, lines: false } },
  { layout: "fold", size: "std", print: { layout: "fold", marks: true } },
  { layout: "fold", size: "large", print: { layout: "fold", size: "large", back: "light" } },
  { layout: "duplex", flip: "long", size: "std", print: { layout: "duplex", marks: true } },
  { layout: "duplex", flip: "long", size: "large", print: { layout: "duplex", size: "large", back: "light" } },
  { layout: "duplex", flip: "short", size: "std", print: { layout: "duplex", flip: "short", marks: true } },
  { layout: "duplex", flip: "short", size: "large", print: { layout: "duplex", flip: "short", size: "large" } },
];

test("200 cards in every layout and size: A4 sheets, cards within 0.3 mm, backs behind their fronts, crop marks outside the cards", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const report = [];
  for (const c of CASES) {
    const name = `${c.layout}${c.flip ? "/" + c.flip : ""}/${c.size}`;
    const doc = game(200, c.print);
    const p = { ...Core.PRINT, ...c.print };
    const z = SIZE[c.size];
    const per = c.layout === "fold" ? z.cols : z.cols * z.rows;
    const groups = Math.ceil(200 / per);
    const perGroup = c.layout === "duplex" ? 2 : 1;
    const file = await printPDF(host, doc);
    checkA4(file, groups * perGroup);

    // The kit's own account of its sheets is the nominal one.
    const kit = Core.kitSheets(Core.normalize(doc));
    assert.equal(kit.sheets.length, groups * perGroup, name);

    const misses = [];
    let worst = 0;
    let marks = 0;
    for (const g of sample(200, per).map((first) => first / per)) {
      const count = Math.min(per, 200 - g * per);
      const F = fronts(c.size, c.layout, count);
      const B = F.map(MIRROR[c.layout === "fold" ? "fold" : p.flip]);
      const page = g * perGroup + 1;
      const img = S.render(file, page);
      const kitSheet = kit.sheets[page - 1];
      const same = (a, b) =>
        a.length === b.length && a.every((o, i) => ["x", "y", "w", "h"].every((k) => Math.abs(o[k] - b[i][k]) < 1e-9));
      assert.ok(
        same(
          kitSheet.boxes.filter((b) => b.side === "front"),
          F
        ),
        `${name} sheet ${page} fronts`
      );
      assert.ok(
        same(
          kitSheet.boxes.filter((b) => b.side === "back"),
          c.layout === "fold" ? B : []
        ),
        `${name} sheet ${page} backs`
      );
      if (c.layout === "duplex") assert.ok(same(kit.sheets[page].boxes, B), `${name} sheet ${page + 1} backs`);
      // Fronts: their dashed lines, or with the lines off the crop marks alone.
      const foldY = A4.h / 2;
      if (p.lines) {
        F.forEach((b, i) => {
          const shared = (dir, edge) => {
            if (c.layout === "fold" && dir === "h" && Math.abs(edge - foldY) < 1e-6) return "skip";
            const others = F.filter((o, j) => j !== i);
            const touches =
              dir === "v"
                ? others.some((o) => Math.abs(o.x - edge) < 1e-6 || Math.abs(o.x + o.w - edge) < 1e-6)
                : others.some((o) => Math.abs(o.y - edge) < 1e-6 || Math.abs(o.y + o.h - edge) < 1e-6);
            return touches ? "shared" : "";
          };
          worst = Math.max(worst, measureBox(img, b, PX / 2, shared, `${name} p${page} front ${i}`, misses));
        });
      }
      if (p.marks) {
        const boxes = c.layout === "fold" ? F.concat(B) : F;
        const m = measureMarks(img, boxes, c.layout === "fold" ? foldY : null, `${name} p${page}`, misses);
        worst = Math.max(worst, m.worst);
        marks += m.count;
      }
      // Backs, by their frames: on the fold-over sheet itself, or on the sheet after.
      if (c.layout !== "front") {
        const backImg = c.layout === "fold" ? img : S.render(file, page + 1);
        B.forEach((b, i) => {
          worst = Math.max(worst, measureBox(backImg, b, FRAME_IN, null, `${name} p${page} back ${i}`, misses));
        });
        // The fold line lies where the fronts meet their backs: the back's colour starts there.
        if (c.layout === "fold" && p.back === "full") {
          const b = B[0];
          assert.ok(S.coverage(backImg, { x: b.x + 5, y: foldY + 0.2, w: b.w - 10, h: 0.5 }) > 0.6, name);
          assert.ok(S.coverage(backImg, { x: b.x + 5, y: foldY - 1.5, w: b.w - 10, h: 1 }) < 0.1, name);
        }
      }
    }
    assert.deepEqual(misses, [], name);
    report.push(`${name}: ${groups * perGroup} pages, worst ${worst.toFixed(3)} mm, ${marks} marks`);
  }
  t.diagnostic(report.join("; "));
});

test("the backs: dense ink in every theme when full, little ink when light, the game's title on each", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const results = {};
  const runs = Object.keys(Core.THEMES).map((theme) => ({ theme, back: "full" }));
  runs.push({ theme: "kids", back: "light" });
  for (const { theme, back } of runs) {
    const file = await printPDF(host, { ...game(9, { layout: "duplex", back }), theme });
    const img = S.render(file, 2, 100);
    const B = fronts("std", "duplex", 9).map(MIRROR.long);
    results[`${theme} ${back}`] = B.map((b) => S.coverage(img, b));
    const text = execFileSync("pdftotext", ["-f", "2", "-l", "2", file, "-"], { encoding: "utf8" }).replace(
      /[\u202A-\u202E]/g,
      ""
    );
    assert.equal(text.split("ערב משחקים").length - 1, 9, theme);
    assert.equal(text.split("קומברית").length - 1, 9 + 1, theme); // and the credit line
  }
  // The mean darkness over each back's whole box (0 white, 1 black): a full back covers the
  // card with the theme's dark ground; a light one is mostly bare paper.
  const least = {};
  for (const [k, list] of Object.entries(results)) {
    least[k] = Math.min(...list).toFixed(3);
    for (const v of list) assert.ok(k.endsWith("light") ? v < 0.15 : v > 0.7, `${k} back ${v}`);
  }
  t.diagnostic(JSON.stringify(least));
});

// ---- the Word file ----

const TWIP = 25.4 / 1440;
// The Word kit's card: a third of the 10200-twip table by 220 pt, or half of it by 360 pt
// (90 by 127 mm); tables are centred on the page and begin at its 15 mm top margin.
const WORD = {
  std: { cols: 3, w: (10200 / 3) * TWIP, h: (220 * 25.4) / 72 },
  large: { cols: 2, w: (10200 / 2) * TWIP, h: (360 * 25.4) / 72 },
};
const WORD_LEFT = (A4.w - 10200 * TWIP) / 2;

// Turns the Word files into PDF files with LibreOffice, in one run; gives their paths.
function officePDFs(files, dir) {
  const profile = path.join(dir, "office");
  execFileSync(
    "libreoffice",
    [`-env:UserInstallation=file://${profile}`, "--headless", "--convert-to", "pdf", "--outdir", dir, ...files],
    { stdio: "ignore", timeout: 120000 }
  );
  return files.map((f) => path.join(dir, path.basename(f).replace(/\.docx$/, ".pdf")));
}

// The lines of a card table on a page: its rows' lines, read beside its left border, and its
// columns' lines, read in the first row's top strip.
function tableLines(img, size) {
  const z = WORD[size];
  const rows = S.linesAcross(img, "h", WORD_LEFT + 1.2, WORD_LEFT + 3.2);
  const cols = S.linesAcross(img, "v", rows[0] + 1.5, rows[0] + 4.5);
  return { rows, cols, z };
}

// Touching stretches as one.
function merge(spans) {
  const out = [];
  for (const [a, b] of spans.slice().sort((p, q) => p[0] - q[0])) {
    if (out.length && a - out.at(-1)[1] < 0.5) out.at(-1)[1] = b;
    else out.push([a, b]);
  }
  return out;
}

const near = (got, want) => got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= TOLERANCE);

test("the Word file of every layout it offers, opened by LibreOffice: its cards, backs and mirrors where they belong", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-word-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // Eleven cards: a full sheet and a partial one in every layout.
  const cases = [
    { name: "large", print: { size: "large" }, pages: 3 },
    { name: "fold", print: { layout: "fold" }, pages: 4 },
    { name: "fold-large", print: { layout: "fold", size: "large", back: "light" }, pages: 6 },
    { name: "duplex", print: { layout: "duplex" }, pages: 4 },
    { name: "duplex-large", print: { layout: "duplex", size: "large" }, pages: 6 },
  ];
  const files = [];
  for (const c of cases) {
    const doc = game(11, c.print);
    assert.equal(Core.docLimits(Core.normalize(doc)), "", c.name);
    const answer = await host.api("/api/docx", { name: c.name, doc: Core.kitDoc(doc, ["cards"]) });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    files.push(answer.body.path);
  }
  const pdfs = officePDFs(files, dir);
  const report = [];
  cases.forEach((c, k) => {
    const size = c.print.size || "std";
    const z = WORD[size];
    checkA4(pdfs[k], c.pages);
    const colLines = Array.from({ length: z.cols + 1 }, (_, i) => WORD_LEFT + i * z.w);
    const pages = S.renderAll(pdfs[k], 150);
    const layout = c.print.layout || "front";
    const full = c.print.back !== "light";
    const lefts = colLines.slice(0, -1);
    const close = (got, want, what) =>
      assert.ok(
        near(got.flat(), want.flat()),
        `${c.name} ${what}: ${JSON.stringify(got.flat().map((v) => +v.toFixed(2)))}`
      );
    pages.forEach((img, p) => {
      const what = `page ${p + 1}`;
      const backsPage = layout === "duplex" && p % 2 === 1;
      const first = layout === "fold" ? p * z.cols : Math.floor(p / (layout === "duplex" ? 2 : 1)) * z.cols * z.cols;
      const n = Math.min(layout === "fold" ? z.cols : z.cols * z.cols, 11 - first);
      const frontRows = layout === "fold" ? 1 : Math.ceil(n / z.cols);
      // The lines of the fronts' cells: columns a card wide from the centred table's left
      // border, rows a card high from the top margin.
      const band = [WORD_LEFT + 1.2, WORD_LEFT + 3.2];
      const top = 15;
      if (!backsPage) {
        // (Across the fold, a full back's ground stands where the fronts' lower line is.)
        const count = layout === "fold" && full ? 1 : frontRows + 1;
        const rows = S.linesAcross(img, "h", ...band).slice(0, count);
        close(
          rows,
          Array.from({ length: count }, (_, i) => top + i * z.h),
          `${what} rows`
        );
        close(S.linesAcross(img, "v", top + 1.5, top + 4.5), colLines, `${what} columns`);
      }
      // The backs: the dark ground of each, read across the row and down the left column.
      const backRow = layout === "fold" ? top + z.h : top;
      const slots = Array.from({ length: n }, (_, s) => s);
      if (layout === "fold") {
        // Right under the card in column k from the right, across the fold line.
        const want = slots.map((s) => [lefts[z.cols - 1 - s], lefts[z.cols - 1 - s] + z.w]).reverse();
        if (full) {
          close(merge(S.darkSpans(img, "v", backRow + 3, backRow + 6)), merge(want), `${what} backs across`);
          close(
            S.darkSpans(img, "h", ...band.map((x) => x + lefts[z.cols - n] - WORD_LEFT)),
            [[backRow, backRow + z.h]],
            `${what} fold`
          );
        } else {
          const rows = S.linesAcross(img, "h", ...band);
          close(rows, [top, top + z.h, top + 2 * z.h], `${what} fold rows`);
        }
      }
      if (backsPage) {
        // The back of slot s (column s % cols from the right) stands s % cols from the left.
        const inRow = Math.min(z.cols, n);
        const want = Array.from({ length: inRow }, (_, s) => [lefts[s], lefts[s] + z.w]);
        close(merge(S.darkSpans(img, "v", top + 3, top + 6)), merge(want), `${what} backs across`);
        close(merge(S.darkSpans(img, "h", ...band)), [[top, top + frontRows * z.h]], `${what} backs down`);
      }
    });
    report.push(`${c.name}: ${c.pages} pages`);
  });
  t.diagnostic(report.join("; "));
});
