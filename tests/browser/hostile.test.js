"use strict";
// Hostile content and hostile requests against the real program.
//   - Card texts, titles and team names made of markup, script ends, quotes, placeholder
//     words, line and paragraph separators, direction overrides and emoji runs go through
//     the editor, the saved list, the game screen, the game file, the print page, the PDF
//     and the Word file: nothing runs (no dialog, no page error, no injected element) and
//     every text shows as typed.
//   - A page of another origin on another loopback port can neither read the token nor
//     make any "/api/" call succeed, and a wrong Host header is refused on every route.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const h = require("./lib");
const { load } = require("../js/lib");

const { Core } = load(["common", "core"]);
const FOLDER = "קומברית";

// Within the limits of the game document: words up to 30 UTF-16 units, forbidden words
// up to 140, the title up to 90, team names up to 30.
const TITLE = `<img src=x onerror=alert(9)> "כותרת" 'ו' __TOKEN__ \u2028\u202E😀😀`;
const FIRST = { w: "<img src=x onerror=alert(1)>", x: `</script><script>alert(2)</script>; "quoted"; 'single'` };
const CARDS = [
  { w: "</script><svg onload=alert(3)>", x: "<img src=x onerror=alert(4)>, __TOKEN__, __DATA__" },
  { w: "__TOKEN__", x: "__SIG__; __PARTS__; __CORE__; __EMBLEM__" },
  { w: `"quotes" & 'apostrophes'`, x: `a"b, c'd, e&f, <>` },
  { w: "line\u2028sep\u2029para", x: "\u2028, \u2029x, y\u2028z" },
  { w: "\u202Eabc\u202Dדבר\u202C", x: "\u202E<b>rtl</b>, \u200Fמילה\u200E" },
  { w: "😀".repeat(15), x: `${"🎉".repeat(30)}, ${"👨‍👩‍👧‍👦".repeat(3)}` },
  { w: "${alert(5)}", x: "{{constructor.constructor('alert(6)')()}}, ${alert(7)}" },
  { w: "javascript:alert(8)", x: "data:text/html,<script>alert(10)</script>" },
];
const TEAMS = ["</script><b>א", "__TOKEN__ \u202Eב"];
const AUDIENCE = "<svg onload=alert(11)>";
const doc = {
  v: 1,
  kind: "mirvo",
  title: "",
  audience: AUDIENCE,
  theme: "kids",
  teams: TEAMS,
  seconds: 30,
  turns: 1,
  skips: 9,
  penalty: true,
  cards: [{ w: "", x: "" }, ...CARDS],
};
const ALL = [FIRST, ...CARDS];
const WORDS = ALL.map((c) => c.w.trim());
const BANNED = ALL.flatMap((c) => Core.banned(c));

const NO_NEWS = { latest: "1.0.0", url: "https://qelvorastimba.example/", newer: false, ads: [] };

// A page in a fresh context that records every dialog (and dismisses it), every page error
// and every fetch; `clock` pauses the page's time so only the test moves it.
async function open(t, url, { clock = false } = {}) {
  const b = await h.browser();
  const context = await b.newContext({ viewport: { width: 1200, height: 800 } });
  t.after(() => context.close().catch(() => {}));
  const page = await context.newPage();
  page.dialogs = [];
  page.errors = [];
  page.on("dialog", (d) => {
    page.dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => page.errors.push(e));
  await context.addInitScript(() => {
    window.__printed = 0;
    window.print = () => (window.__printed += 1);
    window.__calls = [];
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const u = new URL(typeof input === "string" ? input : input.url, location.href);
      const call = { path: u.pathname, status: null };
      window.__calls.push(call);
      const answer = realFetch(input, init);
      answer.then(
        (r) => (call.status = r.status),
        () => (call.status = 0)
      );
      return answer;
    };
  });
  await page.route("**/api/news", (r) =>
    r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(NO_NEWS) })
  );
  if (clock) {
    await page.clock.install({ time: 1e12 });
    await page.clock.pauseAt(1e12 + 1000);
  }
  await page.goto(url);
  return page;
}

// Nothing of the hostile texts ran or was turned into markup.
async function nothingRan(page, where) {
  assert.deepEqual(page.dialogs, [], `${where}: no dialog`);
  assert.deepEqual(page.errors.map(String), [], `${where}: no page error`);
  const injected = await page.evaluate(() => ({
    elements: document.querySelectorAll('img[src="x"], svg[onload], [onerror], [onload]').length,
    bold: [...document.querySelectorAll("b")].filter((b) => ["rtl", "א", "x"].includes(b.textContent)).length,
  }));
  assert.deepEqual(injected, { elements: 0, bold: 0 }, `${where}: no markup made of a text`);
}

const windowRoute = h.windowRoute;

// Plays one turn through every card and gives the words shown, in the order shown.
async function playedWords(page) {
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  const seen = [];
  for (let i = 0; i < ALL.length; i++) {
    const card = page.locator(".card .word").first();
    await card.waitFor();
    seen.push(await card.textContent());
    await page.keyboard.press("Space");
  }
  return seen;
}

test("hostile texts go through editor, list, game, game file, print page, PDF and Word as typed, and nothing runs", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  fs.mkdirSync(host.configDir, { recursive: true });
  fs.writeFileSync(path.join(host.configDir, "draft.json"), JSON.stringify({ id: "", data: doc }));
  const page = await open(t, host.url);
  await page.waitForFunction(
    () => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null
  );

  // Typed by the user: the title and the first card.
  await page.click("#title");
  await page.keyboard.type(TITLE);
  await page.locator('#cards input[data-i="0"][data-f="w"]').click();
  await page.keyboard.type(FIRST.w);
  await page.keyboard.press("Tab");
  await page.keyboard.type(FIRST.x);

  // The editor holds every text as typed.
  assert.equal(await page.inputValue("#title"), TITLE);
  assert.equal(await page.inputValue("#audience"), AUDIENCE);
  for (let i = 0; i < ALL.length; i++) {
    assert.equal(await page.locator(`#cards input[data-i="${i}"][data-f="w"]`).inputValue(), ALL[i].w);
    assert.equal(await page.locator(`#cards input[data-i="${i}"][data-f="x"]`).inputValue(), ALL[i].x);
  }
  assert.equal(await page.locator("#prev .card .w, #prev .w").first().textContent(), WORDS[0]);
  assert.match(await page.getAttribute("#status", "class"), /\bok\b/);
  await nothingRan(page, "editor");

  // The saved list.
  await page.click("#saveBtn");
  await page.waitForFunction(() => window.__calls.some((c) => c.path === "/api/save" && c.status === 200));
  await page.click("#itemsBtn");
  await page.locator("#itemList .item").first().waitFor();
  assert.equal(await page.locator("#itemList .item b").first().textContent(), TITLE);
  const saved = (await host.api("/api/saved")).body;
  assert.equal(saved[0].title, TITLE);
  await page.keyboard.press("Escape");
  await nothingRan(page, "saved list");

  // The game screen.
  let before = host.calls("chromium").length;
  await page.click("#playBtn");
  const game = await open(t, host.url + (await windowRoute(host, "/play?job=", before)).slice(1), { clock: true });
  assert.ok((await game.title()).startsWith(TITLE), "the window title holds the game's title");
  assert.ok((await game.locator("body").textContent()).includes(TITLE));
  assert.deepEqual((await playedWords(game)).sort(), [...WORDS].sort());
  await nothingRan(game, "game screen");

  // The game file, opened from disk.
  await page.click("#exportBtn");
  const out = path.join(host.dirs.documents, FOLDER);
  const file = await h.until(
    () => fs.existsSync(out) && fs.readdirSync(out).find((n) => n.endsWith(".html")),
    "the game file"
  );
  const gameFile = fs.readFileSync(path.join(out, file), "utf8");
  assert.ok(!gameFile.includes("</script><svg"), "no text ends the data's script block");
  const offline = await open(t, pathToFileURL(path.join(out, file)).href, { clock: true });
  assert.ok((await offline.title()).startsWith(TITLE));
  assert.deepEqual((await playedWords(offline)).sort(), [...WORDS].sort());
  await nothingRan(offline, "game file");

  // The print page.
  before = host.calls("chromium").length;
  await page.click("#printBtn");
  const kit = await open(t, host.url + (await windowRoute(host, "/kit?auto=1&job=", before)).slice(1), { clock: true });
  await kit.locator(".card").first().waitFor();
  const kitText = await kit.locator("body").textContent();
  for (const text of [TITLE, ...WORDS, ...BANNED, ...TEAMS])
    assert.ok(kitText.includes(text), `the print page shows ${JSON.stringify(text)}`);
  await nothingRan(kit, "print page");

  // The PDF. Its extracted text comes in visual order, so neutral characters of a Latin run
  // inside a right-to-left line move about; the Latin words of every text must still come
  // out whole and in order, the placeholder words as typed, and never the token.
  await page.click("#pdfBtn");
  const pdf = await h.until(() => fs.readdirSync(out).find((n) => n.endsWith(".pdf")), "the PDF", 120000);
  const pdfText = execFileSync("pdftotext", ["-raw", path.join(out, pdf), "-"], { encoding: "utf8" });
  const latin = (s) => ` ${(s.match(/[A-Za-z0-9]+/g) || []).join(" ")} `;
  const pdfLatin = latin(pdfText);
  for (const text of [TITLE, ...WORDS, ...BANNED, ...TEAMS].filter((s) => latin(s).trim() !== "")) {
    // Line and paragraph separators and direction controls reorder the runs they part, and
    // a right-to-left override draws its Latin letters in reverse, as it should.
    const parted = /[\u2028\u2029\u202A-\u202E\u200E\u200F]/.test(text);
    const pieces = parted ? latin(text).trim().split(" ") : [latin(text).trim()];
    for (const piece of pieces) {
      const mirrored = [...piece].reverse().join("");
      const found = pdfLatin.includes(` ${piece} `) || (parted && pdfLatin.includes(` ${mirrored} `));
      assert.ok(found, `the PDF shows ${JSON.stringify(text)}`);
    }
  }
  for (const word of ["__TOKEN__", "__SIG__", "__DATA__"]) assert.ok(pdfText.includes(word), `the PDF shows ${word}`);
  assert.ok(!pdfText.includes(host.token));

  // The Word file, read by a real reader.
  await page.click("#docxBtn");
  const docx = await h.until(() => fs.readdirSync(out).find((n) => n.endsWith(".docx")), "the Word file", 60000);
  const words = JSON.parse(
    execFileSync(
      "/usr/bin/python3",
      [
        "-c",
        `import docx, json, sys
d = docx.Document(sys.argv[1])
texts = [p.text for p in d.paragraphs]
for table in d.tables:
    for row in table.rows:
        for cell in row.cells:
            texts += [p.text for p in cell.paragraphs]
print(json.dumps({"title": d.core_properties.title, "texts": texts}))`,
        path.join(out, docx),
      ],
      { encoding: "utf8" }
    )
  );
  assert.equal(words.title, TITLE);
  const wordText = words.texts.join("\n");
  for (const text of [...WORDS, ...BANNED])
    assert.ok(wordText.includes(text), `the Word file shows ${JSON.stringify(text)}`);

  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors.map(String), []);
});

// ---- hostile requests ----

// Sends one raw request with the given Host header; gives { status, text }. Fails when the
// answer stops coming for 15 seconds.
function rawRequest(port, route, { host, method = "GET", token, body } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Host: host, Connection: "close" };
    if (token !== undefined) headers["X-Token"] = token;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const req = http.request({ host: "127.0.0.1", port, path: route, method, headers, setHost: false }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (text += c));
      res.on("end", () => resolve({ status: res.statusCode, text, headers: res.headers }));
    });
    req.setTimeout(15000, () => req.destroy(new Error(`${method} ${route} was silent for 15 s`)));
    req.on("error", reject);
    req.end(body);
  });
}

const ROUTES = [
  "/",
  "/play?job=0123456789abcdef0123",
  "/kit?job=0123456789abcdef0123",
  "/alive",
  "/gosite",
  "/nothing",
  "/api/ping",
  "/api/decks",
  "/api/state",
  "/api/accept",
  "/api/draft",
  "/api/saved",
  "/api/save",
  "/api/load",
  "/api/delete",
  "/api/itemfile",
  "/api/play",
  "/api/export",
  "/api/print",
  "/api/pdf",
  "/api/docx",
  "/api/folder",
  "/api/link",
  "/api/news",
  "/api/adseen",
  "/api/quit",
];

test("a wrong Host header is refused on every route, even with the token, and changes nothing", async (t) => {
  const host = await h.startHost(t);
  const port = Number(host.addr.split(":")[1]);
  const hosts = [
    `localhost:${port}`,
    "localhost",
    `127.0.0.1:${port + 1}`,
    "127.0.0.1",
    `127.0.0.2:${port}`,
    `evil.example:${port}`,
    `127.0.0.1:${port}.evil.example`,
    `127.0.0.1:0${port}`,
    "",
  ];
  const body = JSON.stringify({ id: "", data: { title: "x" }, url: "https://evil.example/" });
  for (const name of hosts) {
    for (const route of ROUTES) {
      for (const method of ["GET", "POST"]) {
        const answer = await rawRequest(port, route, {
          host: name,
          method,
          token: host.token,
          body: method === "POST" ? body : undefined,
        });
        assert.equal(answer.status, 403, `${method} ${route} with Host ${JSON.stringify(name)}`);
        assert.equal(answer.text, "forbidden\n");
      }
    }
  }
  // None of it took effect: no draft, no saved game, no accepted terms, no window, no file,
  // and the program still runs.
  assert.equal(fs.existsSync(path.join(host.configDir, "draft.json")), false);
  assert.equal(fs.existsSync(path.join(host.configDir, "saved")), false);
  assert.equal(fs.existsSync(path.join(host.configDir, "prefs.json")), false);
  assert.equal(host.calls("chromium").length, 1, "only the editor window was opened");
  assert.deepEqual(host.calls("xdg-open"), []);
  assert.deepEqual((await host.api("/api/ping")).body, { ok: true });
});

test("a page of another origin on loopback cannot read the token or make an API call succeed", async (t) => {
  const host = await h.startHost(t);
  // The other origin: a plain server on another loopback port with one page.
  const other = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>other</title><body></body>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  t.after(() => other.close());
  const origin = `http://127.0.0.1:${other.address().port}/`;

  const b = await h.browser();
  const context = await b.newContext();
  t.after(() => context.close().catch(() => {}));
  const page = await context.newPage();
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  await page.goto(origin);

  const results = await page.evaluate(
    async ({ target, routes }) => {
      const out = {};
      // Each attempt ends within 10 seconds: one that has not is reported as such.
      const attempt = async (name, run) => {
        try {
          const late = new Promise((resolve) => setTimeout(() => resolve("no end within 10 s"), 10000));
          out[name] = await Promise.race([run(), late]);
        } catch (e) {
          out[name] = "refused";
        }
      };
      // Reading the editor page (and its token line) across origins.
      await attempt("read editor", async () => (await fetch(target)).text());
      await attempt("read editor no-cors", async () => {
        const r = await fetch(target, { mode: "no-cors" });
        return r.type === "opaque" ? "opaque:" + (await r.text()) : await r.text();
      });
      // A frame of the editor: refused by the page's frame rule; its document is never readable.
      await attempt(
        "frame",
        () =>
          new Promise((resolve) => {
            const f = document.createElement("iframe");
            f.src = target;
            f.onload = () => {
              try {
                resolve("read:" + f.contentDocument.documentElement.outerHTML);
              } catch (e) {
                resolve("refused");
              }
            };
            document.body.appendChild(f);
            setTimeout(() => resolve("refused"), 3000);
          })
      );
      // The editor page taken in as a script: it is not a script, and nothing of it is global.
      await attempt(
        "script",
        () =>
          new Promise((resolve) => {
            const s = document.createElement("script");
            s.src = target;
            s.onload = s.onerror = () =>
              resolve(typeof TOKEN === "undefined" && typeof Base === "undefined" ? "refused" : "read");
            document.head.appendChild(s);
          })
      );
      // Every API route: with a guessed token (needs a preflight), and as a simple request.
      for (const route of routes) {
        await attempt(`${route} token`, async () => {
          const r = await fetch(target + route.slice(1), {
            method: "POST",
            headers: { "X-Token": "0".repeat(48), "Content-Type": "application/json" },
            body: "{}",
          });
          return `status ${r.status}`;
        });
        await attempt(`${route} simple`, async () => {
          const r = await fetch(target + route.slice(1), {
            method: "POST",
            mode: "no-cors",
            headers: { "Content-Type": "text/plain" },
            body: '{"id":"","data":{"title":"x"},"url":"https://evil.example/"}',
          });
          return r.type === "opaque" ? "refused" : `status ${r.status}`;
        });
      }
      // A form posted into a frame, the oldest way across origins.
      await attempt(
        "form",
        () =>
          new Promise((resolve) => {
            const f = document.createElement("iframe");
            f.name = "sink";
            document.body.appendChild(f);
            const form = document.createElement("form");
            form.method = "POST";
            form.action = target + "api/save";
            form.target = "sink";
            form.enctype = "text/plain";
            const input = document.createElement("input");
            input.name = '{"id":"","data":{"title":"x"},"x":"';
            input.value = '"}';
            form.appendChild(input);
            document.body.appendChild(form);
            f.onload = () => resolve("sent");
            form.submit();
            setTimeout(() => resolve("sent"), 3000);
          })
      );
      return out;
    },
    { target: host.url, routes: ROUTES.filter((r) => r.startsWith("/api/") && r !== "/api/quit").concat(["/api/quit"]) }
  );

  for (const [name, value] of Object.entries(results)) {
    if (name === "form") continue;
    assert.ok(value === "refused" || value === "opaque:", `${name}: ${String(value).slice(0, 120)}`);
    assert.ok(!String(value).includes(host.token), `${name} leaked the token`);
  }
  assert.deepEqual(dialogs, []);
  // Nothing reached the store, no window or file was opened, and the program still runs.
  assert.equal(fs.existsSync(path.join(host.configDir, "draft.json")), false);
  assert.equal(fs.existsSync(path.join(host.configDir, "saved")), false);
  assert.equal(fs.existsSync(path.join(host.configDir, "prefs.json")), false);
  assert.equal(host.calls("chromium").length, 1);
  assert.deepEqual(host.calls("xdg-open"), []);
  assert.deepEqual((await host.api("/api/ping")).body, { ok: true });
});
