// Before and after: runs two builds of the program the same way, each in temporary homes of
// its own with the recording stand-in browser, and compares what they did.
//
//   node tests/compare/compare.js [--keep DIR] [--diffs N] OLD_BINARY NEW_BINARY
//
// (script/compare runs it in a network namespace of its own.) Each build is run twice: once
// for every route over raw HTTP, a second start, the quit and the files left behind, and once
// for a walk through the pages in headless Chromium. Prints "same" or "differs" per item, then
// a unified diff of the first N items that differ (default 5); --keep writes both records
// there, one file per item. Exits 0 only when every item is the same, 1 when some differ, 2
// when a run broke off or the command is wrong.
//
// What is normalised, and nothing else: the temporary home's path; the token; the port; the
// 20-digit hex IDs (saved games, jobs), numbered in order of first appearance within a run;
// the process ID and random part of the temporaries' names; RFC 3339 times (the saved list,
// the Word file's properties); today's date as d.m.yyyy or dd.mm.yyyy (the pages' list of saved
// games); the Date header; the order and case of header names; the order of the stand-in's
// starts (windows open on tasks of their own). The pages' clock and randomness are fixed at
// the source, a script in the DOM is given by its length and hash, and a PDF by its text and
// its pages drawn small. The site channel is asked only without a network (script/compare
// makes a network namespace), where it fails the same way each time.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { makeHome } = require("../program");
const { httpRun } = require("./http");
const { walkRun } = require("./walk");

function usage(message) {
  if (message) console.error(message);
  console.error("usage: script/compare [--keep DIR] [--diffs N] OLD_BINARY NEW_BINARY");
  process.exit(2);
}

function parseArgs(argv) {
  const options = { keep: null, diffs: 5, binaries: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--keep") options.keep = argv[++i];
    else if (argv[i] === "--diffs") options.diffs = Number(argv[++i]);
    else if (argv[i].startsWith("-")) usage(`unknown option ${argv[i]}`);
    else options.binaries.push(path.resolve(argv[i]));
  }
  if (options.binaries.length !== 2 || !(options.diffs >= 0)) usage();
  for (const b of options.binaries) if (!fs.existsSync(b)) usage(`no such program: ${b}`);
  return options;
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Normalises the texts of one program's run (one home, one token, one port).
class Normaliser {
  constructor(base) {
    this.rules = [];
    for (const p of new Set([base, fs.realpathSync(base)])) this.rules.push([new RegExp(escape(p), "g"), "<HOME>"]);
    this.ids = new Map();
    const now = new Date();
    const [d, m, y] = [now.getDate(), now.getMonth() + 1, now.getFullYear()];
    const two = (n) => String(n).padStart(2, "0");
    for (const day of new Set([
      `${d}.${m}.${y}`,
      `${two(d)}.${two(m)}.${y}`,
      `${d}/${m}/${y}`,
      `${two(d)}/${two(m)}/${y}`,
    ]))
      this.rules.push([new RegExp(`(?<![0-9])${escape(day)}(?![0-9])`, "g"), "<TODAY>"]);
  }

  learn(program) {
    this.rules.push([new RegExp(escape(program.token), "g"), "<TOKEN>"]);
    this.rules.push([
      new RegExp(`(127\\.0\\.0\\.1|localhost):${program.addr.split(":")[1]}(?![0-9])`, "g"),
      "$1:<PORT>",
    ]);
  }

  text(s) {
    for (const [pattern, by] of this.rules) s = s.replace(pattern, by);
    s = s.replace(/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d)?/g, "<TIME>");
    s = s.replace(/(\.qelvorastimba-)\d+-[0-9a-f]{16}(\.part)/g, "$1<PID>-<RANDOM>$2");
    return s.replace(/(?<![0-9a-fA-F])[0-9a-f]{20}(?![0-9a-fA-F])/g, (id) => {
      if (!this.ids.has(id)) this.ids.set(id, `<ID${this.ids.size + 1}>`);
      return this.ids.get(id);
    });
  }
}

// Whether nothing but loopback is reachable from here.
const isolated = () =>
  Object.values(os.networkInterfaces())
    .flat()
    .every((a) => a.internal);

async function record(binary, net) {
  process.env.QV_BINARY = binary;
  const items = new Map();
  for (const [phase, prefix] of [
    [httpRun, "qv-compare-http-"],
    [walkRun, "qv-compare-walk-"],
  ]) {
    const dirs = makeHome(prefix);
    const norm = new Normaliser(dirs.base);
    const add = (name, text) => {
      name = norm.text(name);
      if (items.has(name)) throw new Error(`two items named ${name}`);
      items.set(name, norm.text(text));
    };
    try {
      await phase(dirs, add, norm, { isolated: net });
    } catch (e) {
      items.set(`${phase.name} · failure`, norm.text(`${e.stack}`.replace(/\n\s+at .*/g, "")));
    } finally {
      dirs.remove();
    }
  }
  return items;
}

function keep(dir, items) {
  fs.mkdirSync(dir, { recursive: true });
  let n = 0;
  for (const [name, text] of items) {
    const file = `${String(++n).padStart(3, "0")} ${name.replace(/[/\\:*?"<>|]/g, "_").slice(0, 120)}.txt`;
    fs.writeFileSync(path.join(dir, file), text);
  }
}

function unifiedDiff(name, a, b, scratch) {
  const [fa, fb] = ["old", "new"].map((side) => path.join(scratch, side));
  fs.writeFileSync(fa, a ?? "");
  fs.writeFileSync(fb, b ?? "");
  const out = spawnSync("diff", ["-u", "--label", `old: ${name}`, "--label", `new: ${name}`, fa, fb]).stdout.toString();
  // Context lines are cut short (pages carry their pictures inline); changed lines stay whole.
  const lines = out.split("\n").map((l) => (l.startsWith(" ") && l.length > 200 ? l.slice(0, 200) + " …" : l));
  return lines.length > 80 ? [...lines.slice(0, 80), `... (${lines.length - 80} more lines)`].join("\n") : out;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const started = Date.now();
  const net = isolated();
  if (!net) console.log("note: the network is reachable from here, so the site channel (/api/news) is not asked");
  const runs = [];
  for (const binary of options.binaries) {
    const t0 = Date.now();
    runs.push(await record(binary, net));
    console.log(`recorded ${binary} (${runs.at(-1).size} items, ${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  }
  const [a, b] = runs;
  if (options.keep) {
    keep(path.join(options.keep, "old"), a);
    keep(path.join(options.keep, "new"), b);
  }
  const names = [...a.keys(), ...[...b.keys()].filter((n) => !a.has(n))];
  const differing = [];
  for (const name of names) {
    const verdict = !b.has(name)
      ? "only old"
      : !a.has(name)
        ? "only new"
        : a.get(name) === b.get(name)
          ? "same"
          : "differs";
    if (verdict !== "same") differing.push(name);
    console.log(`${verdict.padEnd(8)} ${name}`);
  }
  if (differing.length && options.diffs) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "qv-compare-diff-"));
    for (const name of differing.slice(0, options.diffs))
      console.log("\n" + unifiedDiff(name, a.get(name), b.get(name), scratch));
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  // A run that broke off compares nothing past that point, whatever the other run did.
  const failures = runs.flatMap((r, i) =>
    [...r]
      .filter(([name]) => name.endsWith("· failure"))
      .map(([name, text]) => `${["old", "new"][i]}: ${name}: ${text}`)
  );
  if (failures.length) {
    console.log(`\nthe comparison broke off (${seconds} s):\n${failures.join("\n")}`);
    process.exit(2);
  }
  console.log(
    `\n${names.length} items: ${names.length - differing.length} same, ${differing.length} differ (${seconds} s)` +
      (differing.length ? "" : " — same")
  );
  process.exit(differing.length ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(2);
});
