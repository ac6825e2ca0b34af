"use strict";
// Time of Core.problems and Core.hints on a full game of 200 cards, the checks the editor runs
// on every change, with a few neighbours for scale. Prints per line: name <TAB> milliseconds per
// call <TAB> target. Each figure is the best of several rounds, so that a busy machine
// disturbs it less. Run: node bench/core_problems.js
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

// The modules run in this realm, sharing one global scope as the scripts of a page do.
const ROOT = path.join(__dirname, "..");
for (const file of ["common", "core"]) {
  vm.runInThisContext(fs.readFileSync(path.join(ROOT, "web/js", `${file}.js`), "utf8"));
}
const Card = vm.runInThisContext("Core");

// 200 cards of realistic length, with a few duplicates and incomplete rows mixed in.
const cards = [];
for (let i = 0; i < 200; i++) {
  const w = i % 37 === 5 ? "מילה כפולה" : `מילה מספר ${i}`;
  const x = i % 50 === 7 ? "" : `אסורה ${i} א, אסורה ${i} ב; אסורה ${i} ג،אסורה ${i} ד\nאסורה ${i} ה, ו, ז`;
  cards.push({ w, x });
}
const d = Card.normalize({ title: "מבחן", cards });

let sink = 0;
function best(fn, calls, rounds) {
  for (let i = 0; i < calls; i++) sink += fn(); // warm-up
  let min = Infinity;
  for (let r = 0; r < rounds; r++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; i++) sink += fn();
    min = Math.min(min, Number(process.hrtime.bigint() - start) / 1e6 / calls);
  }
  return min;
}

const rows = [
  ["core_problems_200_cards", best(() => Card.problems(d).list.length, 200, 15), "< 1 ms"],
  ["core_hints_200_cards", best(() => Card.hints(d).list.length, 200, 15), "< 2 ms"],
  ["core_playable_200_cards", best(() => Card.playable(d).length, 200, 15), "-"],
  ["core_normalize_200_cards", best(() => Card.normalize(d).cards.length, 200, 15), "-"],
  ["core_kitParts_200_cards", best(() => Card.kitParts(d).body.length, 10, 10), "-"],
  ["core_kitDoc_200_cards", best(() => Card.kitDoc(d).blocks.length, 20, 10), "-"],
];
for (const [name, ms, target] of rows) console.log(`${name}\t${ms.toFixed(4)} ms\t${target}`);
if (sink === 0) console.error("no work was done");
