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
const { load, plain } = require("../js/lib");

const loaded = load(["common", "core"]);
loaded.run(fs.readFileSync(path.join(h.ROOT, "web", "pages", "decks.js"), "utf8"));
const { Common } = loaded;
const DECKS = plain(loaded.run("Decks").LIST);
const FOLDER = "קומברית";

// One program and one editor window for the whole file: the user goes from deck to deck.
let host = null;
let page = null;
before(async () => {
  host = await h.startHost(null, { prefs: { accepted: true } });
  page = await h.openPage(null, host, "/", { viewport: { width: 1400, height: 900 } });
  await page.waitForFunction(() => typeof kit === "object" && kit && document.querySelector("#cards .addrow") !== null);
});
after(async () => {
  if (page)
    await page
      .context()
      .close()
      .catch(() => {});
  if (host) await host.stop();
});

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

test("the new-game dialog: Chanukah first, the five other decks, the empty game last", async () => {
  assert.equal((await page.content()).split("const Decks = ").length, 2, "the editor page carries the decks once");
  await page.click("#newBtn");
  const tiles = await page.$$eval("#newPick button", (els) =>
    els.map((b) => [
      b.querySelector("span").textContent,
      b.childNodes[1].textContent,
      b.querySelector("small").textContent,
    ])
  );
  assert.deepEqual(tiles, [
    ["🕎", "משחק מוכן לחנוכה", "48 כרטיסים. אפשר לשנות הכול."],
    ["🎭", "משחק מוכן לפורים", "48 כרטיסים. אפשר לשנות הכול."],
    ["🍷", "משחק מוכן לפסח", "48 כרטיסים. אפשר לשנות הכול."],
    ["📜", "משחק מוכן לתורה ולפרשה", "48 כרטיסים. אפשר לשנות הכול."],
    ["🧸", "משחק מוכן לילדים", "48 כרטיסים. אפשר לשנות הכול."],
    ["💡", "משחק מוכן לכל אחד", "48 כרטיסים. אפשר לשנות הכול."],
    ["📝", "משחק ריק", "כותבים כרטיסים משלכם"],
  ]);

  // Equal tiles: four in a row at this window size, the last row centred; three at 700 px.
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
    [1400, [4, 3]],
    [700, [3, 3, 1]],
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

for (const [i, deck] of DECKS.entries()) {
  test(`${deck.label}: loads from the dialog, plays on the game screen and prints a PDF kit`, async (t) => {
    // Loaded from its tile, with its own message.
    await page.click("#newBtn");
    await page.click(`#newPick [data-new="${i}"]`);
    await toast("נפתח " + deck.label + ". אפשר לשנות בו הכול.");
    assert.equal(await page.isVisible("#newDlg"), false);
    assert.equal(await page.inputValue("#title"), deck.title);
    assert.equal(await page.inputValue("#audience"), deck.audience);
    assert.equal(await page.isChecked(`input[name="theme"][value="${deck.theme}"]`), true);
    assert.equal(await page.locator("#cards .it").count(), 48);
    assert.equal(await page.textContent("#cnt"), "(48 מלאים)");
    assert.equal(await page.textContent("#status"), "✔ הכול מוכן · 48 כרטיסים · 2 קבוצות · 60 שניות לתור");
    assert.equal(await page.inputValue('#cards input[data-i="47"][data-f="w"]'), deck.cards[47][0]);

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
    assert.equal(await play.locator(".ready .line").first().innerText(), "תור 1 מתוך 3 · נשארו 48 כרטיסים");
    await play.click("text=▶ השעון מתחיל!");
    const shown = await play.locator(".card .word").first().innerText();
    assert.ok(
      deck.cards.some(([w]) => w === shown),
      `"${shown}" is a card of the deck`
    );
    assert.equal((await play.content()).includes("const Decks"), false, "the decks ride only in the editor page");
    assert.deepEqual(play.errors, []);

    // The kit as a PDF, printed by the real browser: the 48 words on six card sheets.
    const had = new Set(outputFiles());
    await page.click("#pdfBtn");
    await toast(`ה-PDF נשמר בתיקייה "${FOLDER}".`);
    const made = outputFiles().filter((f) => !had.has(f));
    assert.deepEqual(made, [deck.title.replace(":", " ").replace(/\s+/g, " ") + ".pdf"]);
    const file = path.join(host.dirs.documents, FOLDER, made[0]);
    const sheets = [1, 2, 3, 4, 5, 6].map((n) => pdfPage(file, n));
    assert.match(sheets.join("\n"), /[א-ת]{3}/, "Hebrew text");
    for (let s = 0; s < 6; s++) {
      for (const [w] of deck.cards.slice(s * 9, s * 9 + 9)) {
        for (const piece of w.split(" ")) assert.ok(sheets[s].includes(piece), `"${w}" on card sheet ${s + 1}`);
      }
    }
    assert.equal(sheets[5].includes("רשימת הכרטיסים"), false, "the host's list starts after the six card sheets");
    assert.deepEqual(page.errors, []);
  });
}
