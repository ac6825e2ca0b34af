"use strict";
// The print page on the real program: the kit of the job's game and parts, the sheet look on
// screen, keep-alive, printing by itself only with auto=1, and a real PDF printed through
// "/api/pdf" by headless Chromium.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./lib");
const { load } = require("../js/lib");

const { Core } = load(["common", "core"]);
const SAMPLE = JSON.parse(fs.readFileSync(path.join(h.ROOT, "tests/js/fixtures/core/sample-cards.json"), "utf8"));

// A page of the host whose clock stands still until the test moves it. Playwright's clock
// flows with real time once installed; pausing it and loading the page again gives the page
// timers that only the test drives.
async function openPaused(t, host, route) {
  const page = await h.openPage(t, host, route, { clock: true });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.reload();
  return page;
}

// Files a print window through "/api/print" and gives the address that the program opened.
async function printRoute(host, doc, parts) {
  const before = host.calls("chromium").length;
  const answer = await host.api("/api/print", { data: doc, parts });
  assert.deepEqual(answer, { status: 200, body: { ok: true } });
  const route = await h.windowRoute(host, "/kit?", before);
  return { route, job: new URL(route, host.url).searchParams.get("job") };
}

const printed = (page) => page.evaluate(() => window.__printed);

test("the print window shows the kit on a sheet, prints by itself and closes after printing", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = {
    title: 'ערכה <img src=x onerror="window.__pwned=1">',
    theme: "kids",
    cards: [...SAMPLE.slice(0, 10), { w: "</style><b>x", x: "<script>window.__pwned=2</script>, אש" }],
  };
  const { route } = await printRoute(host, doc, []);
  assert.match(route, /^\/kit\?auto=1&job=[0-9a-f]{20}$/);
  const page = await openPaused(t, host, route);

  // An empty selection is the whole kit, in the kit's order, and no text of the game runs.
  assert.equal(await page.title(), `${doc.title} · ערכה להדפסה`);
  assert.equal(await page.locator("body > section.sec").count(), 4);
  const expected = Core.kitParts(doc, []);
  assert.equal(await page.locator("#kitcss").textContent(), expected.css);
  assert.equal(await page.locator(".cards").count(), 2);
  assert.equal(await page.locator(".card").nth(10).locator(".w").textContent(), "</style><b>x");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("img[src=x], body script").count(), 0);

  // The sheet on the desk, on screen only.
  const look = await page.evaluate(() => {
    const b = getComputedStyle(document.body);
    return {
      ground: getComputedStyle(document.documentElement).backgroundColor,
      width: b.maxWidth,
      sheet: b.backgroundColor,
      shadow: b.boxShadow,
      top: b.marginTop,
    };
  });
  assert.deepEqual(look, {
    ground: "rgb(143, 151, 171)",
    width: "793.701px",
    sheet: "rgb(255, 255, 255)",
    shadow: "rgba(0, 0, 0, 0.35) 0px 6px 24px 0px",
    top: "16px",
  });
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).maxWidth), "none");
  await page.emulateMedia({ media: "screen" });

  // The print dialog opens half a second after the start, once.
  await page.clock.runFor(400);
  assert.equal(await printed(page), 0);
  await page.clock.runFor(200);
  assert.equal(await printed(page), 1);

  // Keep-alive every 5 s.
  await page.clock.runFor(10000);
  assert.ok((await page.evaluate(() => window.__calls.filter((c) => c.path === "/alive").length)) >= 2);
  assert.equal(await printed(page), 1);

  // After printing (or cancelling) the window closes itself 200 ms later.
  await page.evaluate(() => {
    window.__closed = 0;
    window.close = () => (window.__closed += 1);
  });
  await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  await page.clock.runFor(150);
  assert.equal(await page.evaluate(() => window.__closed), 0);
  await page.clock.runFor(100);
  assert.equal(await page.evaluate(() => window.__closed), 1);
  assert.deepEqual(page.errors, []);

  // And it really goes: a window that a script opened (the kind of window that a browser lets
  // its page close, as it does the program's own print window) disappears after the print.
  const [win] = await Promise.all([page.waitForEvent("popup"), page.evaluate((r) => window.open(r), route)]);
  await win.waitForLoadState();
  await win.clock.runFor(600);
  assert.equal(await printed(win), 1);
  const closed = win.waitForEvent("close");
  await win.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  await win.clock.runFor(250);
  await closed;
});

test("only the query key auto=1 prints by itself", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const { job } = await printRoute(host, { title: "בחירה", cards: SAMPLE.slice(0, 3) }, ["guide", "cards"]);
  const cases = [
    [`/kit?job=${job}`, 0],
    [`/kit?job=${job}&xauto=1`, 0],
    [`/kit?xauto=1&job=${job}`, 0],
    [`/kit?job=${job}&auto=10`, 0],
    [`/kit?job=${job}&auto=1`, 1],
    [`/kit?auto=1&job=${job}`, 1],
  ];
  for (const [route, prints] of cases) {
    const page = await openPaused(t, host, route);
    // The selection comes out in the kit's order: cards, then the guide.
    assert.deepEqual(
      await page.$$eval("body > section", (els) =>
        els.map((s) => (s.querySelector(".cards") ? "cards" : s.querySelector("h2") ? "guide" : "?"))
      ),
      ["cards", "guide"]
    );
    await page.clock.runFor(2000);
    assert.equal(await printed(page), prints, route);
    if (!prints) {
      await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
      await page.clock.runFor(1000);
      assert.equal(page.isClosed(), false, route);
    }
  }
});

// pdftotext writes bidi controls around Hebrew runs; they are not part of the text.
const pageText = (file, n) =>
  execFileSync("pdftotext", ["-f", String(n), "-l", String(n), "-layout", file, "-"], { encoding: "utf8" }).replace(
    /[\u202A-\u202E]/g,
    ""
  );

test("the PDF of the 48-card sample kit: six card sheets, the host's list, the score table and the guide", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = {
    title: "חנוכה בכיתה",
    audience: "כיתה ג",
    theme: "chanukah",
    teams: ["אריות", "נמרים"],
    turns: 3,
    cards: SAMPLE,
  };
  assert.equal(SAMPLE.length, 48);
  const answer = await host.api("/api/pdf", { name: doc.title, data: doc, parts: [] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  const file = answer.body.path;
  assert.equal(path.basename(file), "חנוכה בכיתה.pdf");
  await h.until(() => host.calls("xdg-open").some((args) => args.includes(file)), "the PDF to be opened for the user");
  // The headless print went to the print page without auto.
  const print = host.calls("chromium").find((args) => args.some((a) => a.startsWith("--print-to-pdf=")));
  assert.match(print.at(-1), /\/kit\?job=[0-9a-f]{20}$/);

  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  assert.match(info, /^Page size:\s+.*\(A4\)/m);

  const texts = [];
  for (let n = 1; n <= pages; n++) texts.push(pageText(file, n));
  const credit = Core.CREDIT.replace(/\s+/g, " ");
  const flat = (s) => s.replace(/\s+/g, " ");
  // Every page carries the credit line at its foot.
  texts.forEach((s, i) => assert.ok(flat(s).includes(credit), `credit line on page ${i + 1}`));

  // Pages 1 to 6 hold the cards, nine to a sheet, in card order.
  const P = Core.playable(Core.normalize(doc));
  for (let sheet = 0; sheet < 6; sheet++) {
    const s = texts[sheet];
    for (const card of P.slice(sheet * 9, sheet * 9 + 9)) {
      for (const piece of card.w.split(" ")) assert.ok(s.includes(piece), `"${card.w}" on sheet ${sheet + 1}`);
    }
    assert.equal(s.includes("רשימת הכרטיסים"), false);
  }
  // Then the host's list (all the cards), the score table and the guide, each on its own pages.
  const rest = texts.slice(6);
  assert.ok(rest[0].includes("רשימת הכרטיסים"));
  const list = rest.slice(0, rest.length - 2).join("\n");
  for (const card of P)
    assert.ok(
      card.w.split(" ").every((piece) => list.includes(piece)),
      `"${card.w}" in the host's list`
    );
  assert.ok(rest.at(-2).includes("טבלת ניקוד") && rest.at(-2).includes("אריות") && rest.at(-2).includes("תור 3"));
  assert.ok(rest.at(-1).includes("איך משחקים") && rest.at(-1).includes("טיפים"));
  assert.ok(pages >= 9 && pages <= 11, `${pages} pages`);
});

test("the pages carry the five scripts joined by single line feeds, and then their own module as written", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const doc = { title: "חיבור __DATA__", cards: SAMPLE.slice(0, 9) };
  const { route } = await printRoute(host, doc, []);
  const before = host.calls("chromium").length;
  assert.equal((await host.api("/api/play", { data: doc })).status, 200);
  const play = await h.windowRoute(host, "/play?", before);
  const file = (name) => fs.readFileSync(path.join(h.ROOT, "web", "js", name), "utf8");
  const own = ["common", "edit", "play", "uikit", "core"].map((name) => file(`${name}.js`).replace(/\n$/, ""));
  assert.ok(own.every((text) => !text.endsWith("\n")));
  // The game page's modules, joined the same way (with no line feed after the last).
  const game = ["state", "screens", "link", "page"]
    .map((name) => file(`game/${name}.js`).replace(/\n$/, ""))
    .join("\n");
  for (const [at, script, call] of [
    [route, file("printpage.js"), /^PrintPage\.start\(\{.*"title":"חיבור __DATA__".*\}, \[\]\);$/],
    [play, game, /^Game\.start\(\{.*"title":"חיבור __DATA__".*\}\);$/],
  ]) {
    const page = await (await fetch(host.url + at.slice(1), { signal: AbortSignal.timeout(30000) })).text();
    const scripts = Array.from(page.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]);
    // The host fills the site's host name into the scripts when it builds its profile.
    const site = /const SITE_HOST = "([a-z0-9.-]+)";/.exec(scripts[0])[1];
    assert.equal(scripts[0], own.join("\n").replaceAll("__SITEHOST__", site));
    // The page's own script: its modules as the files hold them, then the start with the job's data.
    const last = scripts.at(-1);
    assert.ok(last.startsWith("\n" + script + "\n"), at);
    const rest = last.slice(script.length + 2);
    assert.ok(rest.endsWith(");\n"), at);
    assert.match(rest.trimEnd(), call);
  }
});

test("the print window tells once, on screen only, to print at actual size; the PDF's page has no such note", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const { PrintPage } = load(["common", "core", "printpage"]);
  const { route, job } = await printRoute(
    host,
    { title: "גודל", cards: SAMPLE.slice(0, 9), print: { layout: "fold" } },
    []
  );
  const page = await openPaused(t, host, route);
  assert.deepEqual(await page.locator(".kitnote").allTextContents(), [PrintPage.ACTUAL_SIZE]);
  assert.equal(await page.locator("body > .kitnote + section.sheets").count(), 1);
  await page.clock.runFor(600);
  assert.equal(await printed(page), 1);
  assert.equal(await page.locator(".kitnote").count(), 1, "printing adds no second note");
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.locator(".kitnote").isVisible(), false);
  await page.emulateMedia({ media: "screen" });
  const plainPage = await openPaused(t, host, `/kit?job=${job}`);
  assert.equal(await plainPage.locator(".kitnote").count(), 0);
  assert.deepEqual(page.errors, []);
});

// The editor with the sample game, started.
async function editorPage(t) {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/", { clock: true });
  await h.waitStarted(page);
  return { host, page };
}

test("the editor's print choices: kept in the document and its draft, sent to print, and shown as chosen", async (t) => {
  const { host, page } = await editorPage(t);
  // The defaults: fronts only, no flip or back choices on show, nothing about Word.
  assert.equal(await page.isChecked('input[name=pLayout][value="front"]'), true);
  assert.equal(await page.isHidden("#pFlipBox"), true);
  assert.equal(await page.isHidden("#pBackBox"), true);
  assert.equal(await page.isHidden("#docxNote"), true);
  assert.equal(await page.evaluate(() => "print" in shell.get()), false);

  await page.click('label:has(input[name=pLayout][value="duplex"])');
  await page.click('label:has(input[name=pSize][value="large"])');
  await page.click('label:has(input[name=pBack][value="light"])');
  await page.uncheck("#pLines");
  assert.equal(await page.isVisible("#pFlipBox"), true);
  assert.equal(await page.isVisible("#pBackBox"), true);
  assert.match(await page.textContent("#pLayoutHint"), /דף של גבים/);
  assert.equal(await page.textContent('#parts label:has(input[value="cards"]) small'), "4 בכל דף, עם דף של גבים");
  const want = { layout: "duplex", flip: "long", back: "light", marks: false, lines: false, size: "large" };
  assert.deepEqual(await page.evaluate(() => shell.get().print), want);
  await page.clock.runFor(800);
  const drafts = await h.callsTo(page, "/api/draft");
  assert.deepEqual(drafts.at(-1).body.data.print, want);

  await page.click("#printBtn");
  await h.until(async () => (await h.callsTo(page, "/api/print")).length === 1, "the print request");
  assert.deepEqual((await h.callsTo(page, "/api/print"))[0].body.data.print, want);

  // Back to the defaults: the document drops the member again.
  await page.click('label:has(input[name=pBack][value="full"])');
  await page.click('label:has(input[name=pLayout][value="front"])');
  await page.click('label:has(input[name=pSize][value="std"])');
  await page.check("#pLines");
  assert.equal(await page.evaluate(() => "print" in shell.get()), false);

  // A game loaded with choices shows them.
  await page.evaluate(() => shell.load({ ...shell.get(), print: { layout: "fold", marks: true } }));
  assert.equal(await page.isChecked('input[name=pLayout][value="fold"]'), true);
  assert.equal(await page.isChecked("#pMarks"), true);
  assert.equal(await page.isHidden("#pFlipBox"), true);
  assert.equal(await page.isVisible("#docxNote"), true);
  assert.deepEqual(page.errors, []);
  void host;
});

test("Word beside a layout it cannot hold: the editor says so, makes no Word file and offers the PDF", async (t) => {
  const { page } = await editorPage(t);
  await page.click('label:has(input[name=pLayout][value="duplex"])');
  await page.click('label:has(input[name=pFlip][value="short"])');
  const limit = await page.evaluate(() => Core.docLimits(shell.get()));
  assert.equal(await page.textContent("#docxNoteText"), limit);
  assert.equal(await page.isVisible("#docxNote"), true);

  await page.click("#docxBtn");
  assert.equal(await page.textContent("#toastText"), limit);
  assert.equal((await h.callsTo(page, "/api/docx")).length, 0);
  await page.click("#toastBtns button");
  await h.until(async () => (await h.callsTo(page, "/api/pdf")).length === 1, "the PDF instead");
  assert.deepEqual((await h.callsTo(page, "/api/pdf"))[0].body.data.print.flip, "short");

  // The long edge is Word's own: the file is made.
  await page.click('label:has(input[name=pFlip][value="long"])');
  assert.equal(await page.isHidden("#docxNote"), true);
  await page.click("#docxBtn");
  await h.until(async () => (await h.callsTo(page, "/api/docx")).length === 1, "the Word file");
  assert.deepEqual(page.errors, []);
});
