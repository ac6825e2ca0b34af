// Support of the hardening tests: the real program started in a temporary home that
// outlives it (so it can be killed and started again on the same files), plain HTTP
// calls with agents under the test's control, and the process's thread and descriptor
// counts from /proc.
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { ROOT, binaryPath, delay, until, makeHome: makeTestHome, standinCalls, launch } = require("../program");

// A temporary home that outlives the program in it. Removed by `remove`.
const makeHome = () => makeTestHome("qv-harden-");

// One request on its own connection (Connection: close), or on `agent`. Gives
// { status, headers, text }. Rejects on a connection failure.
function request(url, { method = "GET", headers = {}, body, agent = false, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
    const req = http.request(
      url,
      {
        method,
        agent,
        headers: { ...(data ? { "Content-Type": "application/json", "Content-Length": data.length } : {}), ...headers },
        timeout,
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () =>
          resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString("utf8") })
        );
        res.on("error", reject);
      }
    );
    req.on("timeout", () => req.destroy(new Error("request timed out")));
    req.on("error", reject);
    req.end(data);
  });
}

// Starts the program on `dirs` (a home from makeHome), with `env` added to its environment.
// Gives { proc, pid, url, addr, token, api(route, body, agent), kill(), quit(), exit, exited }.
async function startProgram(dirs, env = {}) {
  const program = await launch(dirs, env);
  program.api = async (route, body, agent = false) => {
    const answer = await request(program.url + route.replace(/^\//, ""), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Token": program.token },
      body,
      agent,
    });
    let parsed = answer.text;
    try {
      parsed = JSON.parse(answer.text);
    } catch (e) {
      // not JSON: kept as text
    }
    return { status: answer.status, body: parsed };
  };
  return program;
}

// The program's thread and open-descriptor counts.
function counts(pid) {
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
  };
}

// Waits until the counts hold still for `steady` ms and gives them.
async function settledCounts(pid, steady = 600, limit = 15000) {
  let last = counts(pid);
  let since = Date.now();
  const end = Date.now() + limit;
  while (Date.now() < end) {
    await delay(100);
    const now = counts(pid);
    if (now.threads !== last.threads || now.fds !== last.fds) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= steady) {
      return now;
    }
  }
  return last;
}

// A game document of the editor's shape, with `n` cards and a marker in its title.
function game(marker, n = 40) {
  return {
    v: 1,
    kind: "mirvo",
    title: `משחק ${marker}`,
    audience: "בדיקה",
    theme: "purim",
    teams: ["א", "ב"],
    seconds: 60,
    turns: 3,
    skips: 2,
    penalty: true,
    cards: Array.from({ length: n }, (_, i) => ({ w: `מילה ${i}`, x: `אסור ${i}, עוד ${i}, ${"ש".repeat(40)}` })),
    _summary: `${n} כרטיסים · ${marker}`,
  };
}

// A game large enough that writing it takes a while: about 2 MB as an edit file or a game
// file, with a marker in its title.
const bigGame = (marker) => ({ ...game(marker, 200), notes: "ת".repeat(1_000_000) });

// The output folder under the home's Documents.
const outputDir = (dirs) => path.join(dirs.documents, "קומברית");

// The program's temporaries under Documents: ".qelvorastimba-<process>-<16 hex>.part[.pdf]".
const TEMPORARY = /^\.qelvorastimba-[0-9]+-[0-9a-f]{16}\.part(\.pdf)?$/;

// A kit of `n` paragraphs in the shape of the Word model the print page sends.
function wordKit(marker, n) {
  const blocks = [{ t: "h1", runs: [{ text: `ערכה ${marker}`, color: "0b1d49" }] }];
  for (let i = 0; i < n; i++) blocks.push({ t: "p", runs: [{ text: `כרטיס ${i}: מילה, אסור ${i}, ${marker}` }] });
  return { title: `ערכה ${marker}`, credit: "בדיקה", blocks };
}

// Reads back every file in the output folder as its kind requires: an edit file (.mirvo)
// parses as JSON, a game file (.html) ends with its closing tag, a PDF starts with its
// header and ends with its end marker, a Word file (.docx) unzips and its document part
// parses as XML. Gives { files: names by extension, faults: one line per file that is not
// whole, temporaries: names of the program's temporaries }.
function readBackOutput(dirs) {
  const folder = outputDir(dirs);
  const result = { files: {}, faults: [], temporaries: [] };
  if (!fs.existsSync(folder)) return result;
  const words = [];
  for (const name of fs.readdirSync(folder)) {
    if (TEMPORARY.test(name)) {
      result.temporaries.push(name);
      continue;
    }
    const file = path.join(folder, name);
    const ext = path.extname(name);
    (result.files[ext] ??= []).push(name);
    const bytes = fs.readFileSync(file);
    if (ext === ".mirvo") {
      try {
        JSON.parse(bytes.toString("utf8"));
      } catch (e) {
        result.faults.push(`${name}: ${bytes.length} bytes, not whole JSON`);
      }
    } else if (ext === ".html") {
      if (!bytes.toString("utf8").trimEnd().endsWith("</html>"))
        result.faults.push(`${name}: ${bytes.length} bytes, no closing tag`);
    } else if (ext === ".pdf") {
      const text = bytes.toString("latin1");
      if (!text.startsWith("%PDF-") || !text.trimEnd().endsWith("%%EOF"))
        result.faults.push(`${name}: ${bytes.length} bytes, not a whole PDF`);
    } else if (ext === ".docx") {
      words.push(file);
    } else {
      result.faults.push(`${name}: not a file the program writes`);
    }
  }
  if (words.length) {
    // One reader for all of them: the archive's own check, then the document part parsed.
    const script = [
      "import sys, zipfile, xml.dom.minidom",
      "for f in sys.argv[1:]:",
      "    try:",
      "        z = zipfile.ZipFile(f)",
      "        bad = z.testzip()",
      "        if bad: raise Exception('bad member ' + bad)",
      "        xml.dom.minidom.parseString(z.read('word/document.xml'))",
      "    except Exception as e:",
      "        print(f + ': ' + str(e))",
    ].join("\n");
    const out = execFileSync("python3", ["-c", script, ...words], { encoding: "utf8" });
    for (const line of out.split("\n").filter(Boolean)) result.faults.push(line.replace(folder + path.sep, ""));
  }
  return result;
}

// What `promise` gives within `ms`, else null.
const within = (promise, ms) =>
  new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    promise.then((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });

module.exports = {
  ROOT,
  binaryPath,
  delay,
  until,
  within,
  makeHome,
  startProgram,
  request,
  counts,
  settledCounts,
  game,
  bigGame,
  standinCalls,
  outputDir,
  TEMPORARY,
  wordKit,
  readBackOutput,
};
