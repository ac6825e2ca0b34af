"use strict";
// The maker's site address is one setting of the build: the editor's footer and about box,
// the game screen, the print page, a printed PDF, a Word file and a game file all name the
// address the program was built with. QV_SITE_URL names that address (default: the
// placeholder of a build without one); for any other address nothing may name the
// placeholder.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./lib");

const PLACEHOLDER = "qelvorastimba.example";
const SITE = process.env.QV_SITE_URL || `https://${PLACEHOLDER}/`;
const SITE_HOST = new URL(SITE).hostname;
const FOLDER = "קומברית";
const TITLE = "ערב אתר";

const doc = {
  v: 1,
  kind: "mirvo",
  title: TITLE,
  audience: "",
  theme: "purim",
  teams: ["הכחולים", "האדומים"],
  seconds: 60,
  turns: 3,
  skips: 2,
  penalty: true,
  cards: Array.from({ length: 9 }, (_, i) => ({ w: `מילה${i + 1}`, x: `אסור${i + 1}, עוד${i + 1}` })),
};

// Names the build's site, and the placeholder only when that is the build's site.
function namesSite(what, text, needle = SITE_HOST) {
  assert.ok(text.includes(needle), `${what} does not name ${needle}`);
  if (SITE_HOST !== PLACEHOLDER) assert.ok(!text.includes(PLACEHOLDER), `${what} names ${PLACEHOLDER}`);
}

const output = (host, name) => path.join(host.dirs.documents, FOLDER, name);
const toast = (page, text) =>
  page.waitForFunction(
    (want) => !document.getElementById("toast").hidden && document.getElementById("toastText").textContent === want,
    text,
    { timeout: 60000 }
  );

test("every page and every file the program writes names the build's site", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  fs.mkdirSync(host.configDir, { recursive: true });
  fs.writeFileSync(path.join(host.configDir, "draft.json"), JSON.stringify({ id: "", data: doc }));
  const page = await h.openPage(t, host);
  await page.waitForFunction(() => typeof shell === "object" && shell && document.querySelector("#cards .addrow"));

  // The editor: its source, the footer's link and the credit line of its scripts.
  namesSite("the editor page", await (await fetch(host.url)).text());
  assert.equal(await page.getAttribute("footer.sig a", "href"), SITE);
  namesSite("the credit line", await page.evaluate(() => Core.CREDIT), ` · ${SITE_HOST}`);

  // The about box's site button opens the site outside the window.
  await page.click("#aboutBtn");
  await page.click("#siteBtn");
  await h.until(() => host.calls("xdg-open").some((args) => args.includes(SITE)), "the site to open");
  await page.click("#aboutX");

  // The game screen and the print page, as their windows would load them.
  const before = host.calls("chromium").length;
  await page.click("#playBtn");
  const play = await h.windowRoute(host, "/play?job=", before);
  namesSite("the game screen", await (await fetch(host.url + play.slice(1))).text(), `href="${SITE}"`);
  await page.click("#printBtn");
  const kit = await h.windowRoute(host, "/kit?auto=1&job=", before);
  const print = await h.openPage(t, host, kit.replace("auto=1&", ""));
  namesSite("the print page's credit", await print.textContent("#kitcss"), `· ${SITE_HOST}"`);

  // The files: a PDF printed by Chromium, a Word file read by python-docx, a game file.
  await page.click("#pdfBtn");
  await toast(page, `ה-PDF נשמר בתיקייה "${FOLDER}".`);
  namesSite("the PDF's text", execFileSync("pdftotext", [output(host, TITLE + ".pdf"), "-"], { encoding: "utf8" }));
  await page.click("#docxBtn");
  await toast(page, `קובץ ה-Word נשמר בתיקייה "${FOLDER}".`);
  const footers = execFileSync(
    "/usr/bin/python3",
    [
      "-c",
      "import docx, sys\n" +
        "for s in docx.Document(sys.argv[1]).sections:\n" +
        "    print('\\n'.join(p.text for p in s.footer.paragraphs))",
      output(host, TITLE + ".docx"),
    ],
    { encoding: "utf8" }
  );
  namesSite("the Word file's footer", footers);
  const word = execFileSync("unzip", ["-p", output(host, TITLE + ".docx")], { encoding: "latin1" });
  if (SITE_HOST !== PLACEHOLDER) assert.ok(!word.includes(PLACEHOLDER), "the Word file names the placeholder");
  await page.click("#exportBtn");
  await toast(page, `קובץ המשחק נשמר בתיקייה "${FOLDER}".`);
  const game = fs.readFileSync(output(host, TITLE + " - משחק.html"), "utf8");
  namesSite("the game file", game, `href="${SITE}"`);
  namesSite("the game file's credit line", game, SITE_HOST);
  assert.deepEqual(page.errors, []);
});
