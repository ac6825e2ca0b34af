// The HTTP side of a comparison run: every route of the program asked over a raw socket in
// a fixed order, with good bodies and with the ways a body or a request goes wrong, then a
// second start that hands over to the first, the quit, and the files the run left behind.
"use strict";
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const crypto = require("node:crypto");
const { execFileSync, spawn } = require("node:child_process");
const { binaryPath, until, programEnv, standinCalls, launch } = require("../program");

// ---- the raw exchange ----

// The length of a whole answer at the start of `buf`, or 0 while it is not whole yet (or its
// end is only the connection's close).
function answerLength(buf) {
  const headEnd = buf.indexOf("\r\n\r\n");
  if (headEnd < 0) return 0;
  const head = buf.subarray(0, headEnd).toString("latin1");
  const status = Number(head.slice(9, 12));
  if (status === 100) return 0; // never asked for; wait for more
  if (status === 204 || status === 304) return headEnd + 4;
  const length = /\r\ncontent-length:\s*(\d+)/i.exec(head);
  if (length) return buf.length >= headEnd + 4 + Number(length[1]) ? headEnd + 4 + Number(length[1]) : 0;
  if (/\r\ntransfer-encoding:\s*chunked/i.test(head)) {
    const end = buf.indexOf("\r\n0\r\n\r\n", headEnd);
    return end < 0 ? 0 : end + 7;
  }
  return 0;
}

// Sends `bytes` on a new connection (and half-closes it after them when `halfClose`), and
// gives what came back: the whole answer, or what arrived before the close or the deadline
// (long enough for a PDF, which the program gives two minutes).
function exchange(addr, bytes, { halfClose = false, head = false, limit = 150000 } = {}) {
  const [host, port] = addr.split(":");
  return new Promise((resolve) => {
    const socket = net.connect(Number(port), host);
    let got = Buffer.alloc(0);
    let done = false;
    const finish = (how) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ bytes: got, how });
    };
    const timer = setTimeout(() => finish(`no whole answer within ${limit / 1000} s`), limit);
    socket.on("connect", () => {
      socket.write(bytes);
      if (halfClose) socket.end();
    });
    socket.on("data", (d) => {
      got = Buffer.concat([got, d]);
      const headEnd = got.indexOf("\r\n\r\n");
      const whole = head ? (headEnd < 0 ? 0 : headEnd + 4) : answerLength(got);
      if (whole) {
        got = got.subarray(0, whole);
        finish("answered");
      }
    });
    socket.on("error", (e) => finish(`connection error ${e.code}`));
    socket.on("close", () => finish("closed"));
  });
}

// An answer as text: the status line, the headers (names in lower case, sorted, Date left
// out) and the body. A connection that ended without a whole answer says so.
function answerText({ bytes, how }) {
  const headEnd = bytes.indexOf("\r\n\r\n");
  if (headEnd < 0)
    return `(${how}; no answer${bytes.length ? `, got ${JSON.stringify(bytes.toString("latin1"))}` : ""})`;
  const [status, ...fields] = bytes.subarray(0, headEnd).toString("utf8").split("\r\n");
  const headers = fields
    .map((f) => {
      const colon = f.indexOf(":");
      return `${f.slice(0, colon).trim().toLowerCase()}: ${f.slice(colon + 1).trim()}`;
    })
    .filter((f) => !f.startsWith("date:"))
    .sort();
  const tail = how === "answered" ? "" : `\n(${how})`;
  return [status, ...headers, "", bytes.subarray(headEnd + 4).toString("utf8")].join("\n") + tail;
}

// A request's bytes. `body` is a string or null (no body, no length); `chunks` sends the
// body chunked as given (raw chunk text); `length` overrides the declared length.
function requestBytes(method, target, { host, token, origin, fetchSite, body = null, chunks, length }) {
  const lines = [`${method} ${target} HTTP/1.1`, `Host: ${host}`];
  if (token !== undefined) lines.push(`X-Token: ${token}`);
  if (origin) lines.push(`Origin: ${origin}`);
  if (fetchSite) lines.push(`Sec-Fetch-Site: ${fetchSite}`);
  if (chunks !== undefined) {
    lines.push("Content-Type: application/json", "Transfer-Encoding: chunked");
    return Buffer.concat([Buffer.from(lines.join("\r\n") + "\r\n\r\n"), Buffer.from(chunks)]);
  }
  if (body !== null) {
    lines.push("Content-Type: application/json", `Content-Length: ${length ?? Buffer.byteLength(body)}`);
  }
  return Buffer.from(lines.join("\r\n") + "\r\n\r\n" + (body ?? ""));
}

// A body sent chunked, in two chunks split at the middle byte.
const chunked = (body) => {
  const bytes = Buffer.from(body);
  const half = Math.floor(bytes.length / 2);
  const part = (b) => Buffer.concat([Buffer.from(`${b.length.toString(16)}\r\n`), b, Buffer.from("\r\n")]);
  return Buffer.concat([part(bytes.subarray(0, half)), part(bytes.subarray(half)), Buffer.from("0\r\n\r\n")]);
};

// ---- what is sent ----

const cardsOf = (n) =>
  Array.from({ length: n }, (_, i) => ({ w: `מילה ${i + 1}`, x: `אסור ${i + 1}א, אסור ${i + 1}ב` }));
const DOC = {
  v: 1,
  kind: "mirvo",
  title: "ערב חידון <ב>",
  audience: "לכל המשפחה",
  theme: "purim",
  teams: ["הכחולים", "האדומים"],
  seconds: 60,
  turns: 2,
  skips: 2,
  penalty: true,
  cards: cardsOf(9),
};
const NAME = "ערב: חידון";
const WORD = {
  title: "ערב חידון",
  credit: "qelvorastimba.example",
  blocks: [
    { t: "h1", runs: [{ text: "ערב חידון", b: true }] },
    { t: "p", runs: [{ text: "כרטיס אחד" }, { text: " ועוד", color: "C4213D", size: 24 }] },
    {
      t: "table",
      head: true,
      widths: [3000, 3000],
      rows: [
        [{ paras: [[{ text: "מילה" }]], shade: "F0C04F" }, { paras: [[{ text: "אסור" }]] }],
        [{ paras: [[{ text: "סביבון" }]] }, { paras: [[{ text: "מסתובב, נס" }]] }],
      ],
    },
  ],
};

// The API routes in the order they are asked, each with its good body (null: asked with GET
// and no body, as the page frame asks it). A function body sees what the run learnt so far.
const API = [
  ["/api/ping", null],
  ["/api/state", null],
  ["/api/accept", "{}"],
  ["/api/draft", (run) => JSON.stringify({ id: "", data: DOC, win: "compare", seq: run.seq++ })],
  ["/api/saved", null],
  ["/api/save", () => JSON.stringify({ id: "", data: { ...DOC, _summary: "9 כרטיסים" } })],
  ["/api/load", (run) => JSON.stringify({ id: run.saved[0] || "" })],
  ["/api/delete", (run) => JSON.stringify({ id: run.saved[1] || "" })],
  ["/api/itemfile", JSON.stringify({ name: NAME, data: DOC })],
  ["/api/export", JSON.stringify({ name: NAME, data: DOC })],
  ["/api/docx", JSON.stringify({ name: NAME, doc: WORD })],
  ["/api/pdf", JSON.stringify({ name: NAME, data: DOC, parts: ["cards", "score"] })],
  ["/api/play", JSON.stringify({ data: DOC })],
  ["/api/print", JSON.stringify({ data: DOC, parts: ["cards", "list"] })],
  ["/api/folder", null],
  ["/api/link", JSON.stringify({ url: "https://qelvorastimba.example/help" })],
  ["/api/news", null],
  ["/api/adseen", JSON.stringify({ id: "ad-1" })],
  ["/api/nope", null],
];

// The ways each API route is asked. `good` is the route's good body as text, `none` tells a
// route asked without a body.
const API_CASES = [
  ["good", (good, none) => (none ? { method: "GET" } : { body: good })],
  ["GET", (good, none) => (none ? null : { method: "GET" })],
  ["bad JSON", () => ({ body: '{"data": {oops' })],
  ["wrong type", () => ({ body: '{"id":1,"name":2,"data":3,"parts":"cards","url":4,"doc":5}' })],
  ["empty body", () => ({ body: "" })],
  ["cut off by a half-close", (good) => ({ body: good, length: Buffer.byteLength(good) + 16, halfClose: true })],
  ["chunked", (good) => ({ chunks: chunked(good) })],
  ["malformed chunk", (good) => ({ chunks: `4\r\n${good.slice(0, 4)}\r\nzz\r\n${good.slice(4)}\r\n0\r\n\r\n` })],
  ["wrong token", (good) => ({ body: good, token: "wrong" })],
  ["no token", (good) => ({ body: good, token: null })],
  ["cross-site Origin", (good) => ({ body: good, origin: "https://other.example" })],
];

// The quit is asked last, for real; before that only in ways that must be refused.
const QUIT_CASES = new Set(["wrong token", "no token", "cross-site Origin"]);

const PAGE_CASES = [
  ["GET", {}],
  ["HEAD", { method: "HEAD" }],
  ["POST with a body", { method: "POST", body: "{}" }],
  ["cross-site Origin", { origin: "https://other.example" }],
  ["same-site fetch", { fetchSite: "same-site" }],
  ["wrong Host", { host: "localhost" }],
];

// ---- the run ----

// One run of the program ($QV_BINARY) in the home `dirs`: gives its items (name, text) to `record`.
// `isolated` tells that no network is reachable; else the site channel is not asked.
async function httpRun(dirs, record, norm, { isolated }) {
  const program = await launch(dirs);
  norm.learn(program);
  const run = { seq: 1, saved: [] };
  const ask = async (method, target, opts) => {
    const token =
      opts.token === null
        ? undefined
        : opts.token === "wrong"
          ? program.token.replace(/.$/, (c) => (c === "0" ? "1" : "0"))
          : program.token;
    const host = opts.host ? `${opts.host}:${program.addr.split(":")[1]}` : program.addr;
    const bytes = requestBytes(opts.method || method, target, { ...opts, host, token });
    return exchange(program.addr, bytes, { halfClose: opts.halfClose, head: (opts.method || method) === "HEAD" });
  };
  try {
    for (const [route, given] of API) {
      for (const [name, make] of API_CASES) {
        if (route === "/api/news" && !isolated) {
          record(`http ${route} · ${name}`, "(skipped: the network is not isolated)");
          continue;
        }
        const good = typeof given === "function" ? given(run) : given;
        const opts = make(good ?? "{}", given === null);
        if (!opts) continue;
        const calls = standinCalls(dirs).length;
        const answer = await ask("POST", route, opts);
        const text = answerText(answer);
        if (route === "/api/save" && answer.how === "answered") {
          const id = /"id":"([0-9a-f]+)"/.exec(text);
          if (id) run.saved.push(id[1]);
        }
        record(`http ${route} · ${name}`, text);
        // A game or print window opens after the answer; waiting for it keeps the jobs in order.
        if ((route === "/api/play" || route === "/api/print") && text.startsWith("HTTP/1.1 200")) {
          const part = route === "/api/play" ? "/play?job=" : "/kit?";
          await until(
            () =>
              standinCalls(dirs)
                .slice(calls)
                .flat()
                .some((a) => a.includes(part)),
            part,
            10000
          ).catch(() => {});
        }
      }
    }
    for (const name of QUIT_CASES) {
      const opts = API_CASES.find(([n]) => n === name)[1]("{}", true);
      record(`http /api/quit · ${name}`, answerText(await ask("POST", "/api/quit", opts)));
    }

    // The jobs that "/api/play" and "/api/print" filed, from the windows they opened.
    const calls = standinCalls(dirs).flat();
    const job = (part) => {
      const arg = calls.find((a) => a.includes(part));
      return arg ? new URL(arg.replace(/^--app=/, "")).searchParams.get("job") : "none";
    };
    const pages = [
      "/",
      "/alive",
      "/gosite",
      "/play",
      `/play?job=${job("/play?job=")}`,
      "/play?job=00000000000000000000",
      "/kit",
      `/kit?job=${job("/kit?auto=1&job=")}`,
      `/kit?auto=1&job=${job("/kit?auto=1&job=")}`,
      "/nope",
    ];
    for (const target of pages) {
      for (const [name, opts] of PAGE_CASES) {
        record(`http ${target} · ${name}`, answerText(await ask("GET", target, opts)));
      }
    }

    // A second start in the same home, on the same preferred port, hands over to the running
    // copy and ends; the running copy opens a window.
    const before = standinCalls(dirs).length;
    const second = spawn(binaryPath(), [], {
      env: programEnv(dirs, program.addr.split(":")[1]),
      cwd: dirs.home,
      stdio: "ignore",
    });
    const ended = await Promise.race([
      new Promise((r) => second.on("exit", (code, signal) => r({ code, signal }))),
      new Promise((r) => setTimeout(() => r(null), 15000)),
    ]);
    if (!ended) second.kill("SIGKILL");
    record("second start · exit", ended ? JSON.stringify(ended) : "(still running after 15 s)");
    await until(() => standinCalls(dirs).length > before, "the window of the second start").catch(() => {});
    record("windows · second start", windowsText(standinCalls(dirs).slice(before), norm));

    const quit = await ask("POST", "/api/quit", { method: "GET" });
    record("http /api/quit · good", answerText(quit));
    const exited = await Promise.race([program.exit, new Promise((r) => setTimeout(() => r(null), 15000))]);
    record("quit · exit", exited ? JSON.stringify(exited) : "(still running 15 s after the quit)");
  } finally {
    await program.kill();
  }
  record("windows · HTTP run", windowsText(standinCalls(dirs), norm));
  filesOf(dirs, "", record, norm);
}

// The stand-in's log as text: one block per start, each argument on a line of its own. The
// desktop opener and the windows start on tasks of their own, so the blocks are sorted: their
// order in the log is the order in which those tasks happened to run.
const windowsText = (calls, norm) =>
  calls
    .map(([name, ...args]) => norm.text([name, ...args.map((a) => "  " + a)].join("\n")))
    .sort()
    .join("\n\n");

// ---- files ----

const sha = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex").slice(0, 16);
const run = (cmd, args) => execFileSync(cmd, args, { maxBuffer: 64 << 20 });

// A PDF as text: its page count and sizes, its text, and a hash of each page drawn small.
function pdfText(file) {
  const info = run("pdfinfo", [file])
    .toString()
    .split("\n")
    .filter((l) => /^(Pages|Page size|Title|Page rot):/.test(l));
  const text = run("pdftotext", ["-layout", "-enc", "UTF-8", file, "-"]).toString();
  const dir = fs.mkdtempSync(file + ".pages-");
  try {
    run("pdftoppm", ["-r", "30", "-gray", file, path.join(dir, "p")]);
    const pages = fs
      .readdirSync(dir)
      .sort()
      .map((p) => `${p}: ${sha(fs.readFileSync(path.join(dir, p)))}`);
    return [...info, "", text, "drawn pages:", ...pages].join("\n");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A Word file as text: its parts in order, the XML ones whole (a tag to a line), any other
// by its hash. Read with Python's zipfile: unzip takes part names as patterns.
const UNZIP = `
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info)
        if info.filename.endswith((".xml", ".rels")):
            body = data.decode("utf-8").replace("><", ">\\n<")
        else:
            body = "sha256 " + hashlib.sha256(data).hexdigest()[:16]
        print("== " + info.filename + "\\n" + body)
`;
const docxText = (file) => run("python3", ["-c", UNZIP, file]).toString();

function fileText(file) {
  if (file.endsWith(".pdf")) return pdfText(file);
  if (file.endsWith(".docx")) return docxText(file);
  const bytes = fs.readFileSync(file);
  return bytes.includes(0) ? `binary, sha256 ${sha(bytes)}` : bytes.toString("utf8");
}

// The settings folder and Documents of a home: a list of their files, then each file, in
// the order of their names as normalised (a saved game is named by its random ID).
function filesOf(dirs, prefix, record, norm) {
  const roots = { settings: dirs.configDir, documents: dirs.documents };
  const files = [];
  for (const [label, root] of Object.entries(roots)) {
    if (!fs.existsSync(root)) continue;
    for (const rel of fs.readdirSync(root, { recursive: true })) {
      const file = path.join(root, rel);
      if (fs.statSync(file).isFile()) files.push({ name: norm.text(`${label}/${rel}`), file });
    }
  }
  files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const { name, file } of files) record(`${prefix}file ${name}`, fileText(file));
  record(`${prefix}files`, files.map((f) => f.name).join("\n"));
}

module.exports = { httpRun, filesOf, windowsText, until };
