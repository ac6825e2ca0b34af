"use strict";
// The editor's eye for Hebrew words on the real program: a forbidden word that is the card's
// word in another form, and two cards of one word, get a gold hint at the box and a line beside
// the advice; neither blocks anything, and mending the card takes the hint away.
const test = require("node:test");
const assert = require("node:assert/strict");
const h = require("./lib");

const box = (page, i, f) => page.locator(`#cards input[data-i="${i}"][data-f="${f}"]`);
const mark = (locator) =>
  locator.evaluate((el) => [el.classList.contains("bad"), el.classList.contains("warn"), el.getAttribute("title")]);

test("hints: a give-away and two cards of one word, beside the advice and never blocking", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/");
  await page.waitForFunction(
    () => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null
  );

  // Ten cards by the quick paste: card 1 forbids the word in another form, card 9 is card 2's
  // word in the plural (with vowel points on it), card 10 repeats card 3 exactly (a problem).
  const lines = [
    "שמן זית: זיתים, בקבוק, סלט, ירוק, חנוכה",
    "סביבון: מסתובב, נס, גדול, היה, פה",
    "מגילה: אסתר, קוראים, פורים",
    "שולחן: רגליים, אוכלים",
    "חלון: זכוכית, וילון",
    "כוכב: שמיים, לילה",
    "מטרייה: גשם, פותחים",
    "כדורסל: סל, כדור, מכבי",
    "סְבִיבוֹנִים: חנוכה",
  ].join("\n");
  await page.click("#cards [data-paste]");
  await page.fill("#pasteText", lines);
  await page.click("#pasteReplace");
  await page.fill("#title", "מילים");
  await page.waitForFunction(() => document.getElementById("status").classList.contains("ok"));

  assert.deepEqual(await mark(box(page, 0, "x")), [false, true, "כמעט המילה עצמה"]);
  assert.deepEqual(await mark(box(page, 8, "w")), [false, true, "דומה לכרטיס 2"]);
  assert.deepEqual(await mark(box(page, 7, "x")), [false, false, null], "a piece of the word is a clue");
  assert.equal(await page.locator("#cards input.warn").count(), 2);
  assert.equal(
    await page.textContent("#status .adv"),
    "💡 יש 9 כרטיסים. למשחק של 2 קבוצות, 3 תורות ו-60 שניות כדאי בערך 36. אם הכרטיסים ייגמרו, המשחק פשוט ייגמר מוקדם. " +
      'כרטיס 1: "זיתים" היא בעצם המילה "שמן זית" בצורה אחרת. כדאי לבחור במקומה רמז אחר. (ועוד 1)'
  );

  // Nothing blocks: play goes out at once, without a question.
  const before = host.calls("chromium").length;
  await page.click("#playBtn");
  await h.until(
    () =>
      host
        .calls("chromium")
        .slice(before)
        .flat()
        .find((a) => a.includes("/play?job=")),
    "the game window"
  );
  assert.equal(await page.isVisible("#askDlg"), false);

  // Mending card 1 takes its hint away; the other stays and is now the one beside the advice.
  await box(page, 0, "x").fill("בקבוק, סלט, ירוק, חנוכה, מטבח");
  assert.deepEqual(await mark(box(page, 0, "x")), [false, false, null]);
  assert.equal(await page.locator("#cards input.warn").count(), 1);
  assert.match(await page.textContent("#status .adv"), /כרטיס 9: "סְבִיבוֹנִים" הוא כמעט "סביבון" שבכרטיס 2\.$/);

  // A problem's red mark wins over a hint on the same box: the same word, pointed, is a repeat.
  await box(page, 8, "w").fill("סְבִיבוֹן");
  assert.deepEqual(await mark(box(page, 8, "w")), [true, false, "כפול"]);
  assert.deepEqual(page.errors, []);
});
