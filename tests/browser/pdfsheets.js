// Reading the geometry of printed card sheets back from a PDF file: the page sizes that
// pdfinfo reports, and lines found in the pages that pdftoppm renders in grey. Positions
// are in millimetres from the page's top left, as the print kit gives them.
"use strict";
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const MM_PER_PT = 25.4 / 72;

// The number of pages and the size of each in mm.
function pageSizes(file) {
  const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", String(pages), file], { encoding: "utf8" });
  const sizes = Array.from(info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm), (m) => ({
    w: Number(m[1]) * MM_PER_PT,
    h: Number(m[2]) * MM_PER_PT,
  }));
  return { pages, sizes };
}

// Page `n` (from 1) rendered in grey at `dpi`: { w, h, px (mm per pixel), at(x, y) darkness
// 0 (white) to 1 (black) of the pixel at the point x, y in mm }.
function render(file, n, dpi = 150) {
  const pgm = execFileSync("pdftoppm", ["-gray", "-r", String(dpi), "-f", String(n), "-l", String(n), file], {
    maxBuffer: 64 << 20,
  });
  return greyMap(pgm, dpi);
}

function greyMap(pgm, dpi) {
  // P5 header: magic, width, height, maximum, each followed by white space.
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(pgm[pos]))) pos++;
    let s = "";
    while (!/\s/.test(String.fromCharCode(pgm[pos]))) s += String.fromCharCode(pgm[pos++]);
    fields.push(s);
  }
  pos++;
  const [magic, w, h] = [fields[0], Number(fields[1]), Number(fields[2])];
  if (magic !== "P5") throw new Error("pdftoppm gave no grey map");
  const data = pgm.subarray(pos, pos + w * h);
  const px = 25.4 / dpi;
  const dark = (i, j) => (i < 0 || j < 0 || i >= w || j >= h ? 0 : 1 - data[j * w + i] / 255);
  return { w, h, px, dark, at: (x, y) => dark(Math.floor(x / px), Math.floor(y / px)) };
}

// Every page of `file` rendered in grey at `dpi` by one run of pdftoppm, as `render` gives
// each; the pictures are read from a temporary folder that is removed afterwards.
function renderAll(file, dpi = 150) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-pages-"));
  try {
    execFileSync("pdftoppm", ["-gray", "-r", String(dpi), file, path.join(dir, "p")]);
    const names = fs
      .readdirSync(dir)
      .filter((n) => n.endsWith(".pgm"))
      .sort((a, b) => Number(/(\d+)\.pgm$/.exec(a)[1]) - Number(/(\d+)\.pgm$/.exec(b)[1]));
    return names.map((n) => greyMap(fs.readFileSync(path.join(dir, n)), dpi));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The mean darkness of the rectangle x, y, w, h (mm) of a rendered page.
function coverage(img, r) {
  const i0 = Math.round(r.x / img.px);
  const i1 = Math.round((r.x + r.w) / img.px);
  const j0 = Math.round(r.y / img.px);
  const j1 = Math.round((r.y + r.h) / img.px);
  let sum = 0;
  for (let j = j0; j < j1; j++) for (let i = i0; i < i1; i++) sum += img.dark(i, j);
  return sum / Math.max(1, (i1 - i0) * (j1 - j0));
}

// The line nearest `at` (mm, within `reach`) that runs vertically ("v", a line at x = at) or
// horizontally ("h", at y = at) over the stretch from..to of the other axis: the column (or
// row) whose mean darkness over the stretch stands out most from those around it. Gives its
// centre in mm.
function lineNear(img, dir, at, from, to, reach = 1.2) {
  const px = img.px;
  const a0 = Math.floor((at - reach) / px);
  const a1 = Math.ceil((at + reach) / px);
  const b0 = Math.round(from / px);
  const b1 = Math.round(to / px);
  const means = [];
  for (let a = a0; a <= a1; a++) {
    let sum = 0;
    for (let b = b0; b < b1; b++) sum += dir === "v" ? img.dark(a, b) : img.dark(b, a);
    means.push(sum / Math.max(1, b1 - b0));
  }
  const sorted = means.slice().sort((p, q) => p - q);
  const median = sorted[Math.floor(sorted.length / 2)];
  let best = 0;
  means.forEach((m, k) => {
    if (Math.abs(m - median) > Math.abs(means[best] - median)) best = k;
  });
  // A line a few pixels wide: the weighted centre of the pixels beside the best one that
  // stand out by at least half as much.
  const strength = (k) => Math.abs(means[k] - median);
  let lo = best;
  let hi = best;
  while (lo > 0 && strength(lo - 1) >= strength(best) / 2) lo--;
  while (hi < means.length - 1 && strength(hi + 1) >= strength(best) / 2) hi++;
  let wsum = 0;
  let csum = 0;
  for (let k = lo; k <= hi; k++) {
    wsum += strength(k);
    csum += strength(k) * (a0 + k + 0.5);
  }
  return { at: (csum / wsum) * px, contrast: strength(best) };
}

module.exports = { pageSizes, render, renderAll, coverage, lineNear, MM_PER_PT };

// The lines that run along `dir` ("v" for vertical ones) over the stretch from..to (mm) of a
// rendered page: the centres of the columns (or rows) whose mean darkness over the stretch
// is at least `least`, neighbours taken together.
function linesAcross(img, dir, from, to, least = 0.12) {
  const px = img.px;
  const n = dir === "v" ? img.w : img.h;
  const b0 = Math.round(from / px);
  const b1 = Math.round(to / px);
  const out = [];
  let run = null;
  for (let a = 0; a <= n; a++) {
    let sum = 0;
    if (a < n) for (let b = b0; b < b1; b++) sum += dir === "v" ? img.dark(a, b) : img.dark(b, a);
    const m = a < n ? sum / Math.max(1, b1 - b0) : 0;
    if (m >= least) {
      if (!run) run = { w: 0, c: 0 };
      run.w += m;
      run.c += m * (a + 0.5);
    } else if (run) {
      out.push((run.c / run.w) * px);
      run = null;
    }
  }
  return out;
}

module.exports.linesAcross = linesAcross;

// The stretches along `dir` ("v": along x, for a band of rows from..to; "h": along y, for a
// band of columns) where the band's mean darkness is at least `least`: [start, end] in mm.
function darkSpans(img, dir, from, to, least = 0.5) {
  const px = img.px;
  const n = dir === "v" ? img.w : img.h;
  const b0 = Math.round(from / px);
  const b1 = Math.round(to / px);
  const out = [];
  let start = -1;
  for (let a = 0; a <= n; a++) {
    let sum = 0;
    if (a < n) for (let b = b0; b < b1; b++) sum += dir === "v" ? img.dark(a, b) : img.dark(b, a);
    const dark = a < n && sum / Math.max(1, b1 - b0) >= least;
    if (dark && start < 0) start = a;
    if (!dark && start >= 0) {
      out.push([start * px, a * px]);
      start = -1;
    }
  }
  return out;
}

module.exports.darkSpans = darkSpans;
