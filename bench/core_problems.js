'use strict';
// Time of Core.problems on a full game of 200 cards, the check the editor runs on every
// keystroke. Prints: name <TAB> milliseconds per call <TAB> target.
// Run: node bench/core_problems.js
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.join(__dirname, '..');
let common = fs.readFileSync(path.join(ROOT, 'web/js/common.js'), 'utf8');
const probe = vm.runInNewContext(common + '\n;Common', { TextEncoder, TextDecoder, btoa, atob, Buffer });
if (!probe || typeof probe.str !== 'function') {
  common = fs.readFileSync(path.join(ROOT, 'tests/js/fixtures/core/common-standin.js'), 'utf8');
}
vm.runInThisContext(common);
vm.runInThisContext(fs.readFileSync(path.join(ROOT, 'web/js/core.js'), 'utf8'));
const Core = vm.runInThisContext('Core');

// 200 cards of realistic length, with a few duplicates and incomplete rows mixed in.
const cards = [];
for (let i = 0; i < 200; i++) {
  const w = i % 37 === 5 ? 'מילה כפולה' : `מילה מספר ${i}`;
  const x = i % 50 === 7 ? '' : `אסורה ${i} א, אסורה ${i} ב; אסורה ${i} ג،אסורה ${i} ד\nאסורה ${i} ה, ו, ז`;
  cards.push({ w, x });
}
const d = Core.normalize({ title: 'מבחן', cards });

function measure(fn, minMs) {
  for (let i = 0; i < 200; i++) fn(); // warm-up
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minMs) {
    for (let i = 0; i < 50; i++) fn();
    runs += 50;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  }
  return elapsed / runs;
}

let sink = 0;
const rows = [
  ['core_problems_200_cards', measure(() => (sink += Core.problems(d).list.length), 1000), '1 ms'],
  ['core_normalize_200_cards', measure(() => (sink += Core.normalize(d).cards.length), 500), '1 ms'],
  ['core_kitParts_200_cards', measure(() => (sink += Core.kitParts(d).body.length), 500), '-'],
  ['core_kitDoc_200_cards', measure(() => (sink += Core.kitDoc(d).blocks.length), 500), '-'],
];
for (const [name, ms, target] of rows) console.log(`${name}\t${ms.toFixed(4)} ms\t${target}`);
if (sink === 0) console.error('no work was done');
