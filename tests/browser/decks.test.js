"use strict";
// The ready-made games on the real program: each one loads from the new-game dialog, starts
// the game screen and prints its kit to a PDF through the real headless Chromium.
const test = require("node:test");
const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./lib");

const { loaded, served: SERVED, decks: DECKS } = h.readyDecks();
const { Common } = loaded;
const FOLDER = "קומברית";

// One program and one editor window for the whole file: the user goes from deck to deck.
let host = null;
let page = null;
before(async () => ({ host, page } = await h.openEditor()));
after(() => h.closeEditor({ host, page }));

async function toast(text) {
  await page.waitForFunction(
    (want) => !document.getElementById("toast").hidden && document.getElementById("toastText").textContent === want,
    text,
    { timeout: 60000 }
  );
  await page.evaluate(() => (document.getElementById("toast").hidden = true));
}

const outputFiles = () => {
  const dir = path.join(host.dirs.documents, FOLDER);
  return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
};

// pdftotext writes bidi controls around Hebrew runs; they are not part of the text.
const pdfPage = (file, n) =>
  execFileSync("pdftotext", ["-f", String(n), "-l", String(n), "-layout", file, "-"], { encoding: "utf8" }).replace(
    /[\u202A-\u202E\u2066-\u2069]/g,
    ""
  );

test("the host serves the ready games' cards as the page has them, and only with the token", async () => {
  assert.deepEqual(await host.api("/api/decks"), { status: 200, body: SERVED });
  const bare = await fetch(host.url + "api/decks", { signal: AbortSignal.timeout(15000) });
  assert.equal(bare.status, 403);
  // What the editor page shows once they are in: every deck whole.
  await page.waitForFunction(() => Decks.ready());
  assert.deepEqual(
    await page.evaluate(() => Decks.LIST.map((k) => k.cards.length)),
    DECKS.map(() => 96)
  );
});

test("when the host's cards do not come, the ready games wait, and the dialog asks again and says why", async () => {
  const context = await (await h.browser()).newContext({ viewport: { width: 1400, height: 900 } });
  try {
    let refuse = true;
    await context.route("**/api/decks", (r) => (refuse ? r.abort() : r.continue()));
    const other = await context.newPage();
    await other.goto(host.url);
    await other.waitForFunction(() => document.querySelector("#cards .addrow") !== null);
    // The sample is there without them; the ready games' tiles cannot be pressed.
    assert.equal(await other.inputValue("#title"), "קומברית: חנוכה");
    await other.click("#newBtn");
    await other.waitForFunction(() => !document.getElementById("toast").hidden);
    assert.notEqual((await other.textContent("#toastText")).trim(), "");
    const disabled = () => other.$$eval("#newPick button", (els) => els.map((b) => b.disabled));
    assert.deepEqual(await disabled(), [...DECKS.map(() => true), true, false]);
    // The empty game needs no cards of the host's.
    refuse = false;
    await other.click('#newDlg [data-close="newDlg"]');
    await other.click("#newBtn");
    await other.waitForFunction(() => Decks.ready() && !document.querySelector("#newPick [data-new='1']").disabled);
    assert.deepEqual(await disabled(), [...DECKS.map(() => false), false, false]);
  } finally {
    await context.close().catch(() => {});
  }
});

test("the new-game dialog: Chanukah first, the five other decks, a game from several, the empty game last", async () => {
  const content = await page.content();
  assert.equal(content.split("const Decks = ").length, 2, "the editor page carries the decks' module once");
  assert.equal(content.includes(DECKS[1].cards[0][0]), false, "and not the cards of the ready games");
  assert.equal(content.includes(DECKS[0].cards[0][0]), true, "but the sample's");
  // The tiles of the ready games are pressed once the host's cards are in.
  await page.waitForFunction(() => Decks.ready() && !document.querySelector("#newPick [data-new='0']").disabled);
  await page.click("#newBtn");
  const tiles = await page.$$eval("#newPick button", (els) =>
    els.map((b) => [
      b.querySelector("span").textContent,
      b.childNodes[1].textContent,
      b.querySelector("small").textContent,
    ])
  );
  assert.deepEqual(tiles, [
    ...DECKS.map((k) => [k.icon, k.label, k.cards.length + " כרטיסים. אפשר לשנות הכול."]),
    ["🎲", "משחק מכמה משחקים מוכנים", "בוחרים נושאים וכמה כרטיסים"],
    ["📝", "משחק ריק", "כותבים כרטיסים משלכם"],
  ]);
  assert.deepEqual(
    tiles.slice(0, 6).map((t) => t[0] + t[2].split(" ")[0]),
    ["🕎96", "🎭96", "🍷96", "📜96", "🧸96", "💡96"]
  );

  // Equal tiles: four in a row at this window size; three at 700 px, the last row centred.
  const boxes = () =>
    page.$$eval("#newPick button", (els) =>
      els.map((b) => b.getBoundingClientRect()).map((r) => [r.left, r.top, r.width, r.height])
    );
  const rows = (list) =>
    [...new Set(list.map((r) => Math.round(r[1])))].map((top) => list.filter((r) => Math.round(r[1]) === top));
  const centred = (row, grid) => {
    const left = Math.min(...row.map((r) => r[0]));
    const right = Math.max(...row.map((r) => r[0] + r[2]));
    return Math.abs(left + right - (grid.left + grid.right)) < 2;
  };
  for (const [width, perRow] of [
    [1400, [4, 4]],
    [700, [3, 3, 2]],
  ]) {
    await page.setViewportSize({ width, height: 900 });
    const list = await boxes();
    const grid = await page.$eval("#newPick", (el) => el.getBoundingClientRect().toJSON());
    assert.equal(
      new Set(list.map((r) => `${Math.round(r[2])}x${Math.round(r[3])}`)).size,
      1,
      `equal tiles at ${width}`
    );
    assert.deepEqual(
      rows(list).map((r) => r.length),
      perRow,
      `rows at ${width}`
    );
    for (const row of rows(list)) assert.ok(centred(row, grid), `row centred at ${width}`);
    assert.ok(grid.bottom <= 900 && grid.left >= 0 && grid.right <= width, `the dialog fits at ${width}`);
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.keyboard.press("Escape");
});

// Letters only: pdftotext gives a pointed word's points out of place and spaces between its
// letters, so a pointed deck is looked for by its letters, with the spaces taken out.
const letters = (s) => s.normalize("NFD").replace(/[\u0591-\u05C7]/g, "");
const squeeze = (s) => letters(s).replace(/\s+/g, "");
const POINTS = /[\u05B0-\u05BC\u05C1\u05C2\u05C7]/;

for (const [i, deck] of DECKS.entries()) {
  test(`${deck.label}: loads from the dialog, plays on the game screen and prints a PDF kit`, async (t) => {
    const n = deck.cards.length;
    // Loaded from its tile, with its own message.
    await page.click("#newBtn");
    await page.click(`#newPick [data-new="${i}"]`);
    await toast("נפתח " + deck.label + ". אפשר לשנות בו הכול.");
    assert.equal(await page.isVisible("#newDlg"), false);
    assert.equal(await page.inputValue("#title"), deck.title);
    assert.equal(await page.inputValue("#audience"), deck.audience);
    assert.equal(await page.isChecked(`input[name="theme"][value="${deck.theme}"]`), true);
    assert.equal(await page.locator("#cards .it").count(), n);
    assert.equal(await page.textContent("#cnt"), `(${n} מלאים)`);
    assert.equal(await page.textContent("#status"), `✔ הכול מוכן · ${n} כרטיסים · 2 קבוצות · 60 שניות לתור`);
    assert.equal(await page.inputValue(`#cards input[data-i="${n - 1}"][data-f="w"]`), deck.cards[n - 1][0]);
    assert.equal(await page.locator("#cards input.bad, #cards input.warn").count(), 0, "no mark, no hint");

    // The game screen on it.
    const before = host.calls("chromium").length;
    await page.click("#playBtn");
    const app = await h.until(
      () =>
        host
          .calls("chromium")
          .slice(before)
          .flat()
          .find((a) => a.includes("/play?job=")),
      "the game window"
    );
    const url = new URL(app.replace(/^--app=/, ""));
    const play = await h.openPage(t, host, url.pathname + url.search);
    await play.locator(".intro h1").waitFor();
    assert.equal(await play.locator(".intro h1").innerText(), deck.title);
    assert.equal(
      await play.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--ta").trim()),
      Common.THEMES[deck.theme].a
    );
    await play.keyboard.press("Enter");
    assert.equal(await play.locator(".ready .line").first().innerText(), `תור 1 מתוך 3 · נשארו ${n} כרטיסים`);
    await play.click("text=▶ השעון מתחיל!");
    const shown = await play.locator(".card .word").first().innerText();
    assert.ok(
      deck.cards.some(([w]) => w === shown),
      `"${shown}" is a card of the deck`
    );
    assert.equal((await play.content()).includes("const Decks"), false, "the decks ride only in the editor page");
    assert.deepEqual(play.errors, []);

    // The kit as a PDF, printed by the real browser: the words nine to a card sheet.
    const had = new Set(outputFiles());
    await page.click("#pdfBtn");
    await toast(`ה-PDF נשמר בתיקייה "${FOLDER}".`);
    const made = outputFiles().filter((f) => !had.has(f));
    const base = deck.title.replace(":", " ").replace(/\s+/g, " ");
    assert.deepEqual(made, [base + ".pdf"]);
    const file = path.join(host.dirs.documents, FOLDER, made[0]);
    const count = Math.ceil(n / 9);
    const sheets = Array.from({ length: count }, (_, s) => pdfPage(file, s + 1));
    assert.match(sheets.join("\n"), /[א-ת]{3}/, "Hebrew text");
    for (let s = 0; s < count; s++) {
      for (const [w] of deck.cards.slice(s * 9, s * 9 + 9)) {
        const kids = deck.theme === "kids";
        for (const piece of letters(w).split(" "))
          assert.ok((kids ? squeeze : letters)(sheets[s]).includes(piece), `"${w}" on card sheet ${s + 1}`);
      }
    }
    assert.equal(sheets[count - 1].includes("רשימת הכרטיסים"), false, "the host's list starts after the card sheets");
    if (deck.theme === "kids") assert.match(sheets.join(""), POINTS, "the points are printed");
    else assert.doesNotMatch(sheets.join(""), POINTS);

    // The pointed deck in a Word file too, read by a real reader: every word with its points.
    if (deck.theme === "kids") {
      await page.click("#docxBtn");
      await toast(`קובץ ה-Word נשמר בתיקייה "${FOLDER}".`);
      const texts = JSON.parse(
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
print(json.dumps(texts))`,
            path.join(host.dirs.documents, FOLDER, base + ".docx"),
          ],
          { encoding: "utf8" }
        )
      ).join("\n");
      for (const [w, x] of deck.cards) {
        assert.ok(texts.includes(w), `"${w}" in the Word file`);
        for (const f of x.split(", ")) assert.ok(texts.includes(f), `"${f}" in the Word file`);
      }
    }
    assert.deepEqual(page.errors, []);
  });
}

// ---- a game from several decks ----

const game = () => page.evaluate(() => JSON.parse(JSON.stringify(shell.get())));
// The tile is found by what it says: its place among the tiles is free.
const MIX_LABEL = "משחק מכמה משחקים מוכנים";
const MIX_TILE = `#newPick button:has-text("${MIX_LABEL}")`;
const inMix = () => page.evaluate(() => document.getElementById("mixDlg").contains(document.activeElement));

test("a game from several decks: by keyboard, cancelled without a change, then drawn", async () => {
  // Three teams, two turns of 90 seconds: the advice asks for 3 × 2 × 9 = 54 cards.
  await page.click('label:has(input[name="seconds"][value="90"])');
  await page.click('label:has(input[name="turns"][value="2"])');
  await page.click("#teamsBox [data-tadd]");
  const was = await game();
  assert.equal(was.teams.length, 3);

  // Opened from its tile by the keyboard; the focus goes in and Tab stays inside. The new-game
  // dialog moves the focus to its first tile a moment after it opens: the tile is taken after that.
  await page.click("#newBtn");
  await page.waitForFunction(() => document.getElementById("newPick").contains(document.activeElement));
  await page.focus(MIX_TILE);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("mixDlg").hidden);
  await page.waitForFunction(() => document.getElementById("mixDlg").contains(document.activeElement));
  assert.equal(await page.inputValue("#mixCount"), "54");
  assert.deepEqual(
    await page.$$eval("#mixDecks label", (els) => els.map((l) => l.textContent.trim())),
    DECKS.map((k) => `${Common.THEMES[k.theme].name} (${k.cards.length})`)
  );
  for (let k = 0; k < 12; k++) {
    await page.keyboard.press(k % 3 ? "Tab" : "Shift+Tab");
    assert.ok(await inMix(), "Tab goes round inside the dialog");
  }
  // Escape closes it alone and the focus is back on its tile; the new-game dialog stays.
  await page.keyboard.press(" ");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#mixDlg"), false);
  assert.equal(await page.isVisible("#newDlg"), true);
  assert.ok((await page.evaluate(() => document.activeElement.textContent)).includes(MIX_LABEL), "back on its tile");
  // Cancel, after choosing decks and a count: nothing changes.
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("mixDlg").hidden);
  assert.equal(await page.isChecked('#mixDecks input[value="purim"]'), false, "every opening starts afresh");
  await page.check('#mixDecks input[value="purim"]');
  await page.fill("#mixCount", "20");
  await page.click('#mixDlg .foot [data-close="mixDlg"]');
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#newDlg"), false);
  assert.deepEqual(await game(), was, "cancelling changes nothing");

  // No deck chosen: a red message, and the dialog stays.
  await page.click("#newBtn");
  await page.click(MIX_TILE);
  await page.click("#mixGo");
  await toast("בחרו לפחות משחק מוכן אחד.");
  assert.equal(await page.isVisible("#mixDlg"), true);
  assert.deepEqual(await game(), was);

  // Purim and kids, the count the advice asks for.
  await page.check('#mixDecks input[value="purim"]');
  await page.check('#mixDecks input[value="kids"]');
  await page.click("#mixGo");
  await toast("נפתח משחק עם 54 כרטיסים מפורים וילדים. אפשר לשנות בו הכול.");
  assert.equal(await page.isVisible("#mixDlg"), false);
  assert.equal(await page.isVisible("#newDlg"), false);
  const d = await game();
  assert.equal(d.title, "קומברית: פורים וילדים");
  assert.equal(await page.inputValue("#title"), d.title);
  assert.equal(d.theme, "purim");
  assert.deepEqual([d.teams, d.seconds, d.turns], [was.teams, 90, 2], "the rules stay");
  assert.equal(await page.locator("#cards .it").count(), 54);
  const pool = new Set(
    DECKS.filter((k) => k.theme === "purim" || k.theme === "kids").flatMap((k) => k.cards.map((c) => c.join(":")))
  );
  assert.deepEqual(
    d.cards.filter((c) => !pool.has(c.w + ":" + c.x)),
    [],
    "every card from those decks"
  );
  assert.ok(d.cards.some((c) => /[\u05B0-\u05BC]/.test(c.w)) && d.cards.some((c) => !/[\u05B0-\u05BC]/.test(c.w)));
  const twins = await page.evaluate(
    (cards) =>
      cards.flatMap((c, i) =>
        cards
          .slice(i + 1)
          .filter((o) => Core.sameWord(c.w, o.w))
          .map((o) => c.w + "/" + o.w)
      ),
    d.cards
  );
  assert.deepEqual(twins, []);
  assert.equal(await page.textContent("#status"), "✔ הכול מוכן · 54 כרטיסים · 3 קבוצות · 90 שניות לתור");

  // More than the decks hold: every card of them, once.
  await page.click("#newBtn");
  await page.click(MIX_TILE);
  await page.check('#mixDecks input[value="chanukah"]');
  await page.fill("#mixCount", "500");
  await page.click("#mixGo");
  await toast("נפתח משחק עם 96 כרטיסים מחנוכה. אין בהם יותר כרטיסים שונים. אפשר לשנות בו הכול.");
  assert.equal((await game()).cards.length, 96);
  assert.deepEqual(page.errors, []);
});
