"use strict";
// The editor page on the real program: the terms and the sample game at first start, typing
// a game from an empty one, the draft, saving and the saved list, edit files, every output,
// and the row editors' edges.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./lib");

const NOT_READY = "צריך לפחות 8 כרטיסים מלאים.";
const FOLDER = "קומברית";

// ---- documents ----

const doc = (over = {}) => ({
  v: 1,
  kind: "mirvo",
  title: "ערב חידון",
  audience: "",
  theme: "purim",
  teams: ["הכחולים", "האדומים"],
  seconds: 60,
  turns: 3,
  skips: 2,
  penalty: true,
  cards: [],
  ...over,
});
const full = (n, tag = "") =>
  Array.from({ length: n }, (_, i) => ({ w: `מילה${tag}${i + 1}`, x: `אסור${i + 1}, עוד${i + 1}` }));

// ---- page helpers ----

async function withDraft(host, draft) {
  fs.mkdirSync(host.configDir, { recursive: true });
  fs.writeFileSync(path.join(host.configDir, "draft.json"), JSON.stringify(draft));
}

// A host whose terms are accepted, and the editor page once it has loaded its document.
async function editor(t, { draft, host, options } = {}) {
  host = host || (await h.startHost(t, { prefs: { accepted: true } }));
  if (draft) await withDraft(host, draft);
  const page = await h.openPage(t, host, "/", options);
  await loaded(page);
  return { host, page };
}

const loaded = (page) =>
  page.waitForFunction(() => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null);

const current = (page) => page.evaluate(() => JSON.parse(JSON.stringify(shell.get())));
const rowCount = (page) => page.locator("#cards .it").count();
const box = (page, i, f = "w") => page.locator(`#cards input[data-i="${i}"][data-f="${f}"]`);
const marked = (locator) => locator.evaluate((el) => [el.classList.contains("bad"), el.getAttribute("title")]);
const visible = (page, id) =>
  page.evaluate((i) => {
    const el = document.getElementById(i);
    return !!el && !el.hidden && getComputedStyle(el).display !== "none";
  }, id);

// Waits for the message strip to show exactly this text; `bad` tells the red form.
async function toast(page, text, bad) {
  await page.waitForFunction(
    (want) => {
      const s = document.getElementById("toast");
      return !s.hidden && document.getElementById("toastText").textContent === want;
    },
    text,
    { timeout: 60000 }
  );
  if (bad !== undefined)
    assert.equal(await page.evaluate(() => document.getElementById("toast").classList.contains("bad")), bad);
}

const hideToast = (page) => page.evaluate(() => (document.getElementById("toast").hidden = true));
const callsTo = (page, route) => h.callsTo(page, route);
const answered = (page, route, n) =>
  page.waitForFunction(
    ([r, k]) => window.__calls.filter((c) => c.path === r && c.status !== null).length >= k,
    [route, n]
  );
const windowsOpened = (host, part) => host.calls("chromium").filter((args) => args.some((a) => a.includes(part)));
const outputFiles = (host) => {
  const dir = path.join(host.dirs.documents, FOLDER);
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
};

// Types the cards into rows from `from` on, the way a user does: word, Tab, forbidden words.
async function typeCards(page, cards, from = 0) {
  for (let k = 0; k < cards.length; k++) {
    await box(page, from + k, "w").click();
    await page.keyboard.type(cards[k].w);
    await page.keyboard.press("Tab");
    await page.keyboard.type(cards[k].x);
  }
}

// ---- first start, the draft ----

test("first start shows the terms over the sample game, and the draft carries on the work", async (t) => {
  const host = await h.startHost(t);
  const page = await h.openPage(t, host);
  await loaded(page);
  await page.locator("#about").waitFor({ state: "visible" });
  assert.equal(await visible(page, "firstRun"), true);

  // Behind the terms: the sample game, ready to go out.
  assert.equal(await page.inputValue("#title"), "קומברית: חנוכה");
  assert.equal(await page.inputValue("#audience"), "לכל המשפחה");
  assert.equal(await rowCount(page), 48);
  assert.equal(await page.textContent("#cnt"), "(48 מלאים)");
  assert.equal(await page.getAttribute("#status", "class"), "status ok");
  assert.equal(await page.textContent("#status"), "✔ הכול מוכן · 48 כרטיסים · 2 קבוצות · 60 שניות לתור");
  assert.equal(await box(page, 2, "x").inputValue(), "נרות, מדליקים, שמונה, שמש, חלון");
  assert.equal(await page.isChecked('input[name="theme"][value="chanukah"]'), true);
  assert.equal(await page.isChecked('input[name="seconds"][value="60"]'), true);
  assert.equal(await page.locator("#parts input:checked").count(), 4);
  assert.equal(
    await page.locator("#newPick button").nth(0).textContent(),
    "🕎משחק מוכן לחנוכה96 כרטיסים. אפשר לשנות הכול."
  );

  await page.check("#agree");
  await page.click("#startBtn");
  assert.equal(await visible(page, "about"), false);

  // A change is kept as the draft; the next window opens it again.
  const sending = page.waitForRequest((r) => r.url().endsWith("/api/draft") && r.postData().includes("חנוכה בכיתה ג"));
  await page.fill("#title", "חנוכה בכיתה ג");
  const sent = await sending;
  // The draft, with the page's mark and number that keep drafts in order on the host.
  assert.deepEqual(Object.keys(JSON.parse(sent.postData())), ["id", "data", "win", "seq"]);
  await sent.response();
  const kept = JSON.parse(fs.readFileSync(path.join(host.configDir, "draft.json"), "utf8"));
  assert.equal(kept.id, "");
  assert.equal(kept.data.title, "חנוכה בכיתה ג");

  const next = await h.openPage(t, host);
  await loaded(next);
  assert.equal(await next.inputValue("#title"), "חנוכה בכיתה ג");
  assert.equal(await visible(next, "about"), false);
  assert.deepEqual(page.errors.concat(next.errors), []);
});

test("the draft waits 700 ms after the last change, goes at once after a save and on leaving", async (t) => {
  const { host, page } = await editor(t, {
    draft: { id: "", data: doc({ cards: full(8) }) },
    options: { clock: true },
  });
  // From here on page time moves only when the test moves it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2000));
  await page.clock.runFor(700);
  const before = (await callsTo(page, "/api/draft")).length;

  await page.click("#title");
  await page.keyboard.press("End");
  await page.keyboard.type("אבג");
  await page.clock.runFor(600);
  await page.keyboard.type("ד");
  await page.clock.runFor(600);
  assert.equal((await callsTo(page, "/api/draft")).length, before, "a burst of typing restarts the timer");
  await page.clock.runFor(100);
  const drafts = await callsTo(page, "/api/draft");
  assert.equal(drafts.length, before + 1);
  assert.equal(drafts.at(-1).body.data.title, "ערב חידוןאבגד");

  // A save sends the draft with the new item's ID without waiting.
  await page.click("#saveBtn");
  await toast(page, 'נשמר ב"המשחקים שלי".', false);
  await answered(page, "/api/draft", before + 2);
  const saveId = (await callsTo(page, "/api/save"))[0];
  const afterSave = (await callsTo(page, "/api/draft")).at(-1).body;
  assert.match(afterSave.id, /^[0-9a-f]{20}$/);
  assert.equal(saveId.body.id, "");

  // Leaving the page sends the last change even though its timer never ran.
  await page.fill("#audience", "לכל השכבה");
  await page.goto("about:blank");
  await h.until(() => {
    const d = JSON.parse(fs.readFileSync(path.join(host.configDir, "draft.json"), "utf8"));
    return d.data.audience === "לכל השכבה" && d.id === afterSave.id;
  }, "the draft written on leaving");
});

test("a draft of another kind is ignored; a draft with an ID goes on saving that item", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  await withDraft(host, { id: "", data: { kind: "quiz", title: "אחר" } });
  const first = await h.openPage(t, host);
  await loaded(first);
  assert.equal(await first.inputValue("#title"), "קומברית: חנוכה");

  // A host of its own: the first page may still write its draft to the first one.
  const second = await h.startHost(t, { prefs: { accepted: true } });
  const saved = await second.api("/api/save", { id: "", data: doc({ title: "שמור" }) });
  await withDraft(second, { id: saved.body.id, data: doc({ title: "שמור ושונה" }) });
  const page = await h.openPage(t, second);
  await loaded(page);
  assert.equal(await page.inputValue("#title"), "שמור ושונה");
  await page.click("#saveBtn");
  await toast(page, 'נשמר ב"המשחקים שלי".');
  assert.equal((await callsTo(page, "/api/save"))[0].body.id, saved.body.id);
  const list = await second.api("/api/saved");
  assert.deepEqual(
    list.body.map((it) => [it.id, it.title]),
    [[saved.body.id, "שמור ושונה"]]
  );
});

test("when the host does not answer at start the sample game is shown with the error", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host);
  await loaded(page);
  await page.route("**/api/state", (r) => r.abort("connectionrefused"));
  await page.reload();
  await loaded(page);
  assert.equal(await page.inputValue("#title"), "קומברית: חנוכה");
  await toast(page, "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.", true);
});

// ---- a game typed from an empty one, and every way out ----

test("a game typed from the empty choice unblocks play and print at eight cards", async (t) => {
  const { host, page } = await editor(t);
  await page.click("#newBtn");
  await page.click("#newPick button:last-child"); // the empty game
  assert.equal(await visible(page, "newDlg"), false);
  assert.equal(await rowCount(page), 12);
  await page.waitForFunction(() => document.activeElement.id === "title");
  assert.equal(await page.inputValue("#title"), "");
  assert.match(await page.textContent("#prev"), /עוד אין כרטיסים מלאים\./);
  assert.equal(await page.locator("#prev [data-pv]").count(), 0);

  await page.keyboard.type("ערב משפחה");
  for (const id of ["playBtn", "printBtn", "pdfBtn", "docxBtn", "exportBtn"]) {
    await hideToast(page);
    await page.click("#" + id);
    await toast(page, NOT_READY, true);
  }
  const cards = [
    { w: "סביבון", x: "מסתובב, נס" },
    { w: "חנוכייה", x: "נרות, שמונה" },
    { w: "לביבה", x: "תפוחי אדמה, שמן" },
    { w: "שמש", x: "נר, באמצע" },
    { w: "נס", x: "פלא, גדול" },
    { w: "פתילה", x: "חוט, שמן" },
    { w: "מכבים", x: "יהודה, גיבורים" },
  ];
  await typeCards(page, cards);
  assert.equal(await page.textContent("#cnt"), "(7 מלאים)");
  await hideToast(page);
  await page.click("#playBtn");
  await toast(page, NOT_READY, true);

  // The caret stays where the user types: the box is the same element, not a redrawn one.
  const w = box(page, 7, "w");
  await w.click();
  await page.evaluate(() => (document.activeElement.__mine = true));
  await page.keyboard.type("סופגנה");
  await page.evaluate(() => document.activeElement.setSelectionRange(5, 5));
  await page.keyboard.type("י");
  assert.deepEqual(
    await page.evaluate(() => [
      document.activeElement.__mine,
      document.activeElement.value,
      document.activeElement.selectionStart,
    ]),
    [true, "סופגניה", 6]
  );
  await page.keyboard.press("Tab");
  await page.keyboard.type("ריבה, בצק");
  assert.equal(await page.textContent("#cnt"), "(8 מלאים)");
  assert.equal(await page.getAttribute("#status", "class"), "status ok");
  assert.match(await page.textContent("#status"), /^✔ הכול מוכן · 8 כרטיסים · 2 קבוצות · 60 שניות לתור/);
  assert.match(await page.textContent("#status .adv"), /^💡 יש 8 כרטיסים\./);

  await page.click("#playBtn");
  await h.until(() => windowsOpened(host, "/play?job=").length === 1, "the game window");
  const play = (await callsTo(page, "/api/play"))[0].body;
  assert.ok(play.data.packed && play.data.n > 0, "the game goes out packed");
  const unpacked = await page.evaluate((p) => Core.unpack(p), play.data);
  assert.equal(unpacked.title, "ערב משפחה");
  assert.deepEqual(
    unpacked.cards.map((c) => c.w),
    [...cards.map((c) => c.w), "סופגניה"]
  );

  await page.click("#printBtn");
  await h.until(() => windowsOpened(host, "/kit?auto=1&job=").length === 1, "the print window");
  const print = (await callsTo(page, "/api/print"))[0].body;
  assert.deepEqual(print.parts, ["cards", "list", "score", "guide"]);
  assert.equal(print.data.cards.length, 8);
  assert.equal(print.data.title, "ערב משפחה");
  assert.deepEqual(page.errors, []);
});

test("PDF, Word and the game file land in the output folder and the message names it", async (t) => {
  const { host, page } = await editor(t, { draft: { id: "", data: doc({ title: "חידון: <חנוכה>", cards: full(9) }) } });
  await page.uncheck('#parts input[value="list"]');
  await page.uncheck('#parts input[value="guide"]');

  await page.click("#pdfBtn");
  await toast(page, `ה-PDF נשמר בתיקייה "${FOLDER}".`, false);
  assert.equal(await visible(page, "busy"), false);
  const pdf = (await callsTo(page, "/api/pdf"))[0].body;
  assert.deepEqual([pdf.name, pdf.parts], ["חידון: <חנוכה>", ["cards", "score"]]);
  const pdfFile = path.join(host.dirs.documents, FOLDER, "חידון חנוכה.pdf");
  assert.equal(fs.readFileSync(pdfFile).subarray(0, 5).toString(), "%PDF-");

  // The message's button opens the output folder.
  await page.click("#toastBtns button");
  await answered(page, "/api/folder", 1);
  await h.until(() => host.calls("xdg-open").some((a) => a.some((x) => x.endsWith(FOLDER))), "the folder to open");

  await page.click("#docxBtn");
  await toast(page, `קובץ ה-Word נשמר בתיקייה "${FOLDER}".`, false);
  const word = (await callsTo(page, "/api/docx"))[0].body;
  assert.equal(word.doc.title, "חידון: <חנוכה>");
  assert.ok(Array.isArray(word.doc.blocks) && word.doc.blocks.length > 0);
  const docx = fs.readFileSync(path.join(host.dirs.documents, FOLDER, "חידון חנוכה.docx"));
  assert.equal(docx.subarray(0, 2).toString(), "PK");

  await page.click("#exportBtn");
  await toast(page, `קובץ המשחק נשמר בתיקייה "${FOLDER}".`, false);
  const game = fs.readFileSync(path.join(host.dirs.documents, FOLDER, "חידון חנוכה - משחק.html"), "utf8");
  assert.ok(!game.includes("מילה1"), "the game file holds the cards only packed");
  assert.deepEqual(outputFiles(host), ["חידון חנוכה - משחק.html", "חידון חנוכה.docx", "חידון חנוכה.pdf"]);

  // With no part ticked nothing goes out, before any other check.
  for (const id of ["score", "cards"]) await page.uncheck(`#parts input[value="${id}"]`);
  for (const id of ["printBtn", "pdfBtn", "docxBtn"]) {
    await hideToast(page);
    await page.click("#" + id);
    await toast(page, "סמנו לפחות חלק אחד להדפסה.", true);
  }
  assert.equal((await callsTo(page, "/api/print")).length, 0);
  assert.deepEqual(page.errors, []);
});

test("a title of only spaces sends an empty name and the host names the file", async (t) => {
  const { host, page } = await editor(t, { draft: { id: "", data: doc({ title: "   ", cards: full(8) }) } });
  await page.click("#exportBtn");
  await page.click("#askYes"); // the title counts as missing
  await toast(page, `קובץ המשחק נשמר בתיקייה "${FOLDER}".`);
  assert.equal((await callsTo(page, "/api/export"))[0].body.name, "");
  assert.deepEqual(outputFiles(host), ["קומברית - משחק.html"]);
});

test("a host failure on an action shows its text in red and keeps the game", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(8) }) } });
  await page.route("**/api/pdf", (r) =>
    r.fulfill({
      status: 400,
      contentType: "application/json",
      body: JSON.stringify({ error: "שמירת ה-PDF לא הצליחה." }),
    })
  );
  await page.click("#pdfBtn");
  await toast(page, "שמירת ה-PDF לא הצליחה.", true);
  assert.equal(await visible(page, "busy"), false);
  assert.equal((await current(page)).cards.length, 8);
});

// ---- saving and the saved list ----

test("saving with Ctrl+S and the button keeps one item that opens and deletes from the list", async (t) => {
  const title = 'ערב <img src=x onerror="window.__hit=1">';
  const { host, page } = await editor(t, { draft: { id: "", data: doc({ title, cards: full(10) }) } });
  let downloads = 0;
  page.on("download", () => downloads++);

  await page.click("#itemsBtn");
  await page.locator("#itemList .empty").waitFor();
  assert.equal(await page.textContent("#itemList"), 'עוד אין כאן כלום. לוחצים על "שמירה" והמשחק יופיע כאן.');
  await page.click('[data-close="itemsDlg"]');

  // The browser's own save is suppressed for the Latin key and for the Hebrew-layout letter.
  await page.evaluate(() => {
    window.__kept = [];
    window.addEventListener(
      "keydown",
      (e) => e.ctrlKey && e.key !== "Control" && window.__kept.push([e.key, e.defaultPrevented])
    );
  });
  await box(page, 3, "x").click();
  await page.keyboard.press("Control+s");
  await toast(page, 'נשמר ב"המשחקים שלי".', false);
  const cdp = await page.context().newCDPSession(page);
  for (const type of ["keyDown", "keyUp"]) {
    await cdp.send("Input.dispatchKeyEvent", { type, key: "ד", code: "KeyS", windowsVirtualKeyCode: 83, modifiers: 2 });
  }
  await answered(page, "/api/save", 2);
  assert.deepEqual(await page.evaluate(() => window.__kept), [
    ["s", true],
    ["ד", true],
  ]);
  await page.click("#saveBtn");
  await answered(page, "/api/save", 3);
  const saves = await callsTo(page, "/api/save");
  assert.equal(saves[0].body.id, "");
  assert.equal(saves[1].body.id, saves[2].body.id);
  assert.match(saves[1].body.id, /^[0-9a-f]{20}$/);
  assert.equal(saves[0].body.data._summary, "10 כרטיסים · 2 קבוצות · 60 שניות לתור");
  assert.equal(downloads, 0);

  await page.click("#itemsBtn");
  await page.locator("#itemList .item").waitFor();
  assert.equal(await page.locator("#itemList .item").count(), 1);
  const today = await page.evaluate(() => new Date().toLocaleDateString("he-IL"));
  assert.equal(await page.textContent("#itemList .item b"), title);
  assert.equal(await page.textContent("#itemList .item small"), `10 כרטיסים · 2 קבוצות · 60 שניות לתור · ${today}`);
  assert.equal(await page.getAttribute("#itemList [data-rm]", "aria-label"), "מחיקת " + title);
  await page.click('[data-close="itemsDlg"]');

  // Another game, then the saved one opened from the list.
  await page.click("#newBtn");
  await page.click('#newPick [data-new="0"]');
  await toast(page, "נפתח משחק מוכן לחנוכה. אפשר לשנות בו הכול.");
  await page.click("#itemsBtn");
  await page.click("#itemList [data-open]");
  await toast(page, "נפתח.");
  assert.equal(await visible(page, "itemsDlg"), false);
  assert.equal(await page.inputValue("#title"), title);
  assert.equal(await page.isChecked('input[name="theme"][value="purim"]'), true);
  assert.equal(await rowCount(page), 10);

  // Delete asks first; cancel keeps it, yes removes it and the next save makes a new item.
  await page.click("#itemsBtn");
  await page.click("#itemList [data-rm]");
  assert.equal(await page.textContent("#askTitle"), "למחוק?");
  assert.equal(await page.textContent("#askText"), `"${title}" יימחק מ"המשחקים שלי".`);
  assert.equal(await page.textContent("#askYes"), "🗑 מחיקה");
  await page.click('#askDlg .foot [data-close="askDlg"]');
  assert.equal((await host.api("/api/saved")).body.length, 1);
  await page.click("#itemList [data-rm]");
  await page.click("#askYes");
  await page.locator("#itemList .empty").waitFor();
  assert.equal((await host.api("/api/saved")).body.length, 0);
  await page.keyboard.press("Escape");
  await page.click("#saveBtn");
  await answered(page, "/api/save", 4);
  assert.equal((await callsTo(page, "/api/save"))[3].body.id, "");
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(page.errors, []);
});

test("an edit file is saved to the output folder and opened again; other files are refused", async (t) => {
  const { host, page } = await editor(t, { draft: { id: "", data: doc({ title: "להעברה", cards: full(9) }) } });
  await page.click("#itemsBtn");
  await page.click("#fileSave");
  await toast(page, `הקובץ נשמר בתיקייה "${FOLDER}".`, false);
  const file = path.join(host.dirs.documents, FOLDER, "להעברה.mirvo");
  const kept = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.equal(kept._app, "Qelvorastimba");
  assert.equal(kept.cards.length, 9);

  await page.click('[data-close="itemsDlg"]');
  await page.click("#newBtn");
  await page.click("#newPick button:last-child"); // the empty game
  await page.click("#itemsBtn");
  await page.setInputFiles("#fileInput", file);
  await toast(page, 'הקובץ נפתח. כדי שיופיע ב"המשחקים שלי", לחצו על "שמירה".', false);
  assert.equal(await visible(page, "itemsDlg"), false);
  assert.equal(await page.inputValue("#title"), "להעברה");
  assert.equal(await rowCount(page), 9);
  assert.equal((await current(page))._app, undefined);

  // A packed game, a file of another kind and text that is not JSON change nothing.
  const packed = await page.evaluate(() => Core.pack(shell.get()));
  const refused = [
    { name: "packed.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(packed)) },
    {
      name: "other.mirvo",
      mimeType: "application/json",
      buffer: Buffer.from(JSON.stringify({ kind: "quiz", title: "x" })),
    },
    { name: "list.json", mimeType: "application/json", buffer: Buffer.from("[1,2]") },
    { name: "broken.mirvo", mimeType: "application/json", buffer: Buffer.from('{"kind":"mirvo",') },
  ];
  for (const f of refused) {
    await hideToast(page);
    await page.setInputFiles("#fileInput", f);
    await toast(page, "הקובץ הזה לא מתאים לתוכנה.", true);
    assert.equal(await page.inputValue("#title"), "להעברה");
  }

  // The opened file is a new game: saving it makes a new item.
  await page.click("#saveBtn");
  await answered(page, "/api/save", 1);
  assert.equal((await callsTo(page, "/api/save"))[0].body.id, "");
});

// ---- readiness and what goes out ----

test("with 25 problems the status lists 20 and the question names the first and counts 24", async (t) => {
  const words = Array.from({ length: 24 }, (_, i) => ({ w: `חסר${i + 1}`, x: "" }));
  const { host, page } = await editor(t, {
    draft: { id: "", data: doc({ title: "", cards: [...full(8), ...words] }) },
  });
  assert.equal(await page.locator("#status li").count(), 20);
  assert.equal(await page.locator("#status li").first().textContent(), "למשחק אין שם.");
  assert.equal(await page.getAttribute("#status", "class"), "status");
  assert.match(await page.textContent("#status"), /^8 כרטיסים · 2 קבוצות · 60 שניות לתורעוד חסר:/);
  assert.deepEqual(await marked(box(page, 8, "x")), [true, "חסרות מילים אסורות"]);

  await page.click("#playBtn");
  assert.equal(await page.textContent("#askTitle"), "עוד חסרים כמה דברים");
  assert.equal(await page.textContent("#askText"), "למשחק אין שם. (ועוד 24) לשחק בכל זאת?");
  assert.equal(await page.textContent("#askYes"), "להמשיך");
  await page.keyboard.press("Escape");
  assert.equal((await callsTo(page, "/api/play")).length, 0);

  await page.click("#printBtn");
  assert.equal(await page.textContent("#askText"), "למשחק אין שם. (ועוד 24) להדפיס בכל זאת?");
  await page.click("#askYes");
  await answered(page, "/api/print", 1);

  // Cards with a word and no forbidden words stay in the editor and in saved games but never
  // go out: the print job holds the eight full cards only.
  const print = (await callsTo(page, "/api/print"))[0].body;
  assert.deepEqual(
    print.data.cards.map((c) => c.w),
    full(8).map((c) => c.w)
  );
  await page.click("#playBtn");
  await page.click("#askYes");
  await h.until(() => windowsOpened(host, "/play?job=").length === 1, "the game window");
  const play = (await callsTo(page, "/api/play"))[0].body;
  assert.equal((await page.evaluate((p) => Core.unpack(p), play.data)).cards.length, 8);
  await page.click("#saveBtn");
  await answered(page, "/api/save", 1);
  assert.equal((await callsTo(page, "/api/save"))[0].body.data.cards.length, 32);
  assert.equal(await rowCount(page), 32);
});

// ---- the row editor ----

test("Enter moves down, adds at the end and does nothing on the last row of a full list", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(197) }) } });
  await box(page, 5, "x").click();
  await page.keyboard.press("Enter");
  assert.equal(
    await page.evaluate(() => [document.activeElement.dataset.i, document.activeElement.dataset.f].join()),
    "6,x"
  );
  assert.equal(await rowCount(page), 197);

  await box(page, 196, "x").click();
  await page.keyboard.press("Enter");
  assert.equal(await rowCount(page), 198);
  assert.equal(
    await page.evaluate(() => [document.activeElement.dataset.i, document.activeElement.dataset.f].join()),
    "197,x"
  );

  // Ten more when two places are left adds two, the focus in the first new row.
  await page.click('#cards [data-add="10"]');
  assert.equal(await rowCount(page), 200);
  assert.equal(
    await page.evaluate(() => [document.activeElement.dataset.i, document.activeElement.dataset.f].join()),
    "198,w"
  );
  await box(page, 199, "w").click();
  await page.keyboard.press("Enter");
  assert.equal(await rowCount(page), 200);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.i), "199");
  await page.click('#cards [data-add="1"]');
  assert.equal((await current(page)).cards.length, 200);
});

test("delete can be undone once, back at its number; a blank row goes without a message", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: [...full(6), { w: "  ", x: " " }] }) } });
  await page.click('#cards [data-del="2"]');
  await toast(page, "השורה נמחקה.");
  assert.equal(await box(page, 2).inputValue(), "מילה4");
  await page.click("#toastBtns button");
  assert.equal(await rowCount(page), 7);
  assert.equal(await box(page, 2).inputValue(), "מילה3");
  assert.equal(await box(page, 2, "x").inputValue(), "אסור3, עוד3");

  // Only the latest deletion can be undone.
  await page.click('#cards [data-del="0"]');
  await page.click('#cards [data-del="0"]');
  await page.click("#toastBtns button");
  assert.deepEqual((await current(page)).cards.map((c) => c.w).slice(0, 2), ["מילה2", "מילה3"]);

  await hideToast(page);
  await page.click('#cards [data-del="5"]');
  assert.equal(await rowCount(page), 5);
  assert.equal(await visible(page, "toast"), false);
});

test("typing marks a duplicate at once, without redrawing the list", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(9) }) } });
  await page.evaluate(() => (document.querySelector("#cards .items").__old = true));
  await box(page, 8).fill("מילה2");
  assert.deepEqual(await marked(box(page, 8)), [true, "כפול"]);
  assert.match(await page.textContent("#status"), /כרטיס 9: "מילה2" כבר מופיע בכרטיס 2\./);
  await box(page, 8).fill("מילה99");
  assert.deepEqual(await marked(box(page, 8)), [false, null]);
  assert.equal(await page.evaluate(() => document.querySelector("#cards .items").__old), true);
});

test("quick paste adds, replaces, stops at the limit and refuses text with nothing in it", async (t) => {
  const { page } = await editor(t);
  await page.click("#newBtn");
  await page.click("#newPick button:last-child"); // the empty game
  const paste = async (text, button = "#pasteAdd") => {
    await hideToast(page);
    await page.click("#cards [data-paste]");
    await page.locator("#pasteText").waitFor({ state: "visible" });
    await page.fill("#pasteText", text);
    await page.click(button);
  };

  // Into twelve blank rows: only the pasted rows stay; a line without a colon or tab is dropped.
  await paste("סביבון: מסתובב, נס\nבלי נקודתיים\n\n  \nשמש\tנר\tבאמצע\r\nנר:\n");
  await toast(page, "3 שורות נוספו.");
  assert.equal(await visible(page, "pasteDlg"), false);
  assert.deepEqual((await current(page)).cards, [
    { w: "סביבון", x: "מסתובב, נס" },
    { w: "שמש", x: "נר,באמצע" },
    { w: "נר", x: "" },
  ]);

  // Nothing usable: the dialog stays open with its text.
  await paste("\n   \nאין כאן נקודתיים\n");
  await toast(page, "לא נמצא מה להוסיף.");
  assert.equal(await visible(page, "pasteDlg"), true);
  assert.equal(await page.inputValue("#pasteText"), "\n   \nאין כאן נקודתיים\n");
  await page.fill("#pasteText", "א: ב\n\nג: ד\n");
  assert.equal(await page.textContent("#pasteCount"), "2 שורות");
  await page.keyboard.press("Escape");
  assert.equal(await visible(page, "pasteDlg"), false);

  // Replace drops every earlier row.
  await paste("לביבה: שמן\nנס: פלא", "#pasteReplace");
  await toast(page, "2 שורות נוספו.");
  assert.deepEqual(
    (await current(page)).cards.map((c) => c.w),
    ["לביבה", "נס"]
  );

  // 2 rows + 205 lines: 198 fit.
  await paste(Array.from({ length: 205 }, (_, i) => `מילה${i}: אסור${i}`).join("\n"));
  await toast(page, "198 שורות נוספו.");
  assert.equal(await rowCount(page), 200);
  assert.equal(await page.textContent("#cnt"), "(200 מלאים)");
  await paste("עוד: אחת");
  await toast(page, "0 שורות נוספו.");
  assert.equal((await current(page)).cards.length, 200);
});

test("team names: dots, add with the name selected, delete down to two, up to four", async (t) => {
  const { page } = await editor(t);
  const teams = async () => (await current(page)).teams;
  assert.equal(await page.locator("#teamsBox [data-tdel]").count(), 0);
  assert.equal(await page.getAttribute('#teamsBox input[data-t="1"]', "aria-label"), "שם קבוצה 2");
  await page.click("#teamsBox [data-tadd]");
  assert.deepEqual(await teams(), ["קבוצה א", "קבוצה ב", "קבוצה 3"]);
  await page.keyboard.type("הירוקים");
  await page.click("#teamsBox [data-tadd]");
  assert.deepEqual(await teams(), ["קבוצה א", "קבוצה ב", "הירוקים", "קבוצה 4"]);
  assert.equal(await page.locator("#teamsBox [data-tadd]").count(), 0);
  assert.equal(await page.locator("#teamsBox [data-tdel]").count(), 4);
  const dots = await page.$$eval("#teamsBox .tdot", (els) => els.map((e) => getComputedStyle(e).backgroundColor));
  assert.deepEqual(dots, ["rgb(240, 192, 79)", "rgb(90, 168, 255)", "rgb(126, 226, 168)", "rgb(255, 122, 168)"]);
  assert.match(await page.textContent("#status"), /4 קבוצות/);

  await page.click('#teamsBox [data-tdel="0"]');
  await page.click('#teamsBox [data-tdel="0"]');
  assert.deepEqual(await teams(), ["הירוקים", "קבוצה 4"]);
  assert.equal(await page.locator("#teamsBox [data-tdel]").count(), 0);
  await page.fill('#teamsBox input[data-t="1"]', "  הסגולים ");
  assert.deepEqual(await teams(), ["הירוקים", "  הסגולים "]);
});

// ---- rules, preview, layout ----

test("rules with no cell of their own show none chosen and keep their value until picked", async (t) => {
  const { page } = await editor(t, {
    draft: { id: "", data: doc({ turns: 7, skips: 5, seconds: 45, penalty: false, cards: full(8) }) },
  });
  assert.equal(await page.locator('input[name="turns"]:checked').count(), 0);
  assert.equal(await page.locator('input[name="skips"]:checked').count(), 0);
  assert.equal(await page.isChecked('input[name="seconds"][value="45"]'), true);
  assert.equal(await page.isChecked("#penalty"), false);
  await page.fill("#title", "חידון");
  assert.deepEqual(await page.evaluate(() => [shell.get().turns, shell.get().skips]), [7, 5]);

  await page.click('.seg label:has(input[name="turns"][value="2"])');
  await page.click('.seg label:has(input[name="skips"][value="9"])');
  await page.click('.seg label:has(input[name="seconds"][value="120"])');
  await page.check("#penalty");
  await page.click('label.theme:has(input[value="kids"])');
  const d = await current(page);
  assert.deepEqual([d.turns, d.skips, d.seconds, d.penalty, d.theme], [2, 9, 120, true, "kids"]);
  assert.equal(await page.evaluate(() => document.getElementById("prev").style.getPropertyValue("--tb")), "#0d3b66");
});

test("the preview walks the full cards around and falls back to the first", async (t) => {
  const cards = [{ w: "ריק", x: "" }, ...full(3)];
  const { page } = await editor(t, { draft: { id: "", data: doc({ title: "", cards }) } });
  const at = () => page.textContent("#prev .pnav span");
  assert.equal(await page.textContent("#prev .pt"), "קומברית");
  assert.equal(await at(), "כרטיס 1 מתוך 3");
  assert.equal(await page.textContent("#prev .w"), "מילה1");
  assert.deepEqual(await page.$$eval("#prev li", (els) => els.map((e) => e.textContent)), ["אסור1", "עוד1"]);
  await page.click('#prev [data-pv="-1"]');
  assert.equal(await at(), "כרטיס 3 מתוך 3");
  assert.equal(await page.textContent("#prev .w"), "מילה3");
  await page.click('#prev [data-pv="1"]');
  assert.equal(await at(), "כרטיס 1 מתוך 3");
  await page.click('#prev [data-pv="-1"]');
  await page.click('#cards [data-del="3"]');
  assert.equal(await at(), "כרטיס 1 מתוך 2");
  await box(page, 0, "x").fill("מילה");
  assert.equal(await at(), "כרטיס 1 מתוך 3");
  assert.equal(await page.textContent("#prev .w"), "ריק");
});

test("the page narrows to one column below 1050 px and its field grids below 640 px", async (t) => {
  const { page } = await editor(t, { options: { viewport: { width: 1300, height: 900 } } });
  const look = () =>
    page.evaluate(() => ({
      cols: getComputedStyle(document.querySelector(".layout")).gridTemplateColumns.split(" ").length,
      side: getComputedStyle(document.querySelector(".side")).position,
      themes: getComputedStyle(document.getElementById("themes")).gridTemplateColumns.split(" ").length,
      fields: getComputedStyle(document.querySelector(".g2")).gridTemplateColumns.split(" ").length,
    }));
  assert.deepEqual(await look(), { cols: 2, side: "sticky", themes: 6, fields: 2 });
  await page.setViewportSize({ width: 1000, height: 900 });
  assert.deepEqual(await look(), { cols: 1, side: "static", themes: 3, fields: 2 });
  await page.setViewportSize({ width: 600, height: 900 });
  assert.deepEqual(await look(), { cols: 1, side: "static", themes: 3, fields: 1 });
});

test("deleting a row keeps the list where it was and the focus in it; undo brings the row back into view", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(200) }) } });
  const list = () =>
    page.evaluate(() => {
      const items = document.querySelector("#cards .items");
      const a = document.activeElement;
      const v = items.getBoundingClientRect();
      const r = a.getBoundingClientRect();
      const row = a.closest(".items > *");
      return {
        top: items.scrollTop,
        at: r.top - v.top,
        rowHeight: row ? row.getBoundingClientRect().height : 0,
        del: a.dataset.del,
        i: a.dataset.i,
        f: a.dataset.f,
        inView: r.top >= v.top && r.bottom <= v.bottom,
      };
    });
  await page.evaluate(() => document.querySelector('#cards [data-del="150"]').scrollIntoView({ block: "center" }));

  // By the keyboard: the next row takes the deleted row's place on screen, and the focus.
  await page.focus('#cards [data-del="150"]');
  const before = await list();
  assert.ok(before.top > 4000 && before.inView);
  await page.keyboard.press("Enter");
  await toast(page, "השורה נמחקה.");
  let now = await list();
  // A row is some 40 to 50 pixels high, and a list that lost its place is off by a good part
  // of one; a pixel or so comes from whole-pixel scrolling and sub-pixel layout alone.
  assert.ok(
    Math.abs(now.at - before.at) < before.rowHeight / 8,
    `the row moved from ${before.at} to ${now.at} in the list (rows are ${before.rowHeight} pixels high)`
  );
  assert.equal(now.del, "150");
  assert.ok(now.inView);
  assert.equal(await box(page, 150).inputValue(), "מילה152");

  // Undo puts it back at its number, in view, with the focus in its word.
  await page.evaluate(() => (document.querySelector("#cards .items").scrollTop = 0));
  await page.click("#toastBtns button");
  now = await list();
  assert.equal(await box(page, 150).inputValue(), "מילה151");
  assert.deepEqual([now.i, now.f, now.inView], ["150", "w", true]);
  assert.ok(now.top > 4000);

  // The last row: the focus goes to the new last row.
  await page.focus('#cards [data-del="199"]');
  await page.keyboard.press("Enter");
  assert.equal((await list()).del, "198");
  assert.deepEqual(page.errors, []);
});

test("undo into a list that is full again says why it cannot", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(200) }) } });
  await page.click('#cards [data-del="5"]');
  await toast(page, "השורה נמחקה.");
  await page.click('#cards [data-add="1"]');
  assert.equal(await rowCount(page), 200);
  await page.click("#toastBtns button");
  await toast(page, "אי אפשר להחזיר את השורה: ברשימה כבר יש 200 שורות, וזה המקסימום.", true);
  const cards = (await current(page)).cards;
  assert.equal(cards.length, 200);
  assert.equal(cards[5].w, "מילה7");
});

test("after a quick paste the focus is back on the paste button", async (t) => {
  const { page } = await editor(t, { draft: { id: "", data: doc({ cards: full(3) }) } });
  await page.focus("#cards [data-paste]");
  await page.keyboard.press("Enter");
  await page.locator("#pasteText").waitFor({ state: "visible" });
  await page.waitForFunction(() => document.activeElement.id === "pasteText");
  await page.keyboard.type("סביבון: מסתובב, נס");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "pasteAdd");
  await page.keyboard.press("Enter");
  await toast(page, "1 שורות נוספו.");
  assert.equal(await rowCount(page), 4);
  assert.equal(await page.evaluate(() => document.activeElement.matches("#cards [data-paste]")), true);
});

test("the theme tiles' names are 13 px, inside their field", async (t) => {
  const { page } = await editor(t, { options: { viewport: { width: 1400, height: 900 } } });
  assert.deepEqual(
    await page.$$eval("#themes .theme", (els) => els.map((e) => getComputedStyle(e.querySelector("span")).fontSize)),
    Array(6).fill("13px")
  );
});

test("at the window's own size every action is in reach and none is under the emblem", async (t) => {
  const { page } = await editor(t, { options: { viewport: { width: 1400, height: 900 } } });
  assert.ok(
    await page.evaluate(() => document.querySelector(".side").scrollHeight > innerHeight - 96),
    "the sample game's side column is taller than the window"
  );
  // Each control of the side column is brought into view by the column itself, whole and
  // clear of the signature emblem; the page does not move.
  const reach = await page.evaluate(() => {
    const emblem = document.querySelector("footer.sig a").getBoundingClientRect();
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const out = [];
    for (const el of document.querySelectorAll(".side button, .side input")) {
      el.scrollIntoView({ block: "nearest" });
      const r = el.getBoundingClientRect();
      if (scrollY !== 0 || r.top < 0 || r.bottom > innerHeight || meets(r, emblem)) {
        out.push(
          `${el.id || el.value || el.textContent}: ${Math.round(r.top)}..${Math.round(r.bottom)}, page at ${scrollY}`
        );
      }
    }
    return out;
  });
  assert.deepEqual(reach, []);
});
