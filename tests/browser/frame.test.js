"use strict";
// The page frame on the program's real editor page: terms, API failures, messages, dialogs,
// outside links and announcements.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const h = require("./lib");

const GONE = "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.";
const FAILED = "משהו לא הצליח. נסו שוב.";
const SITE = "https://qelvorastimba.example/";
// The editor page's about text.
const ABOUT =
  'כותבים כרטיסים: מילה שצריך להסביר, ומילים שאסור להגיד. משחקים על המסך בקבוצות עם שעון: נכון, דילוג, או "אסור!", והניקוד מתעדכן לבד. יש גם כרטיסים להדפסה ולגזירה, רשימה למנחה, וקובץ משחק לשליחה.';

const shown = (page, id) =>
  page.evaluate((i) => {
    const el = document.getElementById(i);
    return !!el && !el.hidden && getComputedStyle(el).display !== "none";
  }, id);
const textOf = (page, selector) => page.locator(selector).textContent();
const focused = (page, id) =>
  page.waitForFunction((i) => document.activeElement && document.activeElement.id === i, id);
const readPrefs = (host) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(host.configDir, "prefs.json"), "utf8"));
  } catch (e) {
    return null;
  }
};
// The body of a GET that carries no fetch metadata (Node's fetch sends Sec-Fetch-Mode).
const plainGet = (url) =>
  new Promise((resolve, reject) => {
    http
      .get(url, { agent: false, timeout: 30000 }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      })
      .on("error", reject);
  });
// A click on the dimmed area of an overlay, outside its dialog.
const backdrop = (page) => page.mouse.click(6, 6);

test("the first-run terms hold the window until they are accepted", async (t) => {
  const host = await h.startHost(t);
  const page = await h.openPage(t, host);
  await h.waitStarted(page);
  assert.equal(await textOf(page, "#aboutText"), ABOUT);
  // The about text is placed as plain text: markup in it shows as typed.
  await page.evaluate(() => Base.start("על התוכנה <b>הזאת</b>"));
  assert.equal(await textOf(page, "#aboutText"), "על התוכנה <b>הזאת</b>");
  assert.equal(await page.locator("#aboutText b").count(), 0);
  await page.locator("#about").waitFor({ state: "visible" });
  assert.equal(await shown(page, "firstRun"), true);
  assert.equal(await shown(page, "aboutX"), false);
  assert.equal(await page.isDisabled("#startBtn"), true);
  await focused(page, "updBtn");

  // Neither Escape nor the backdrop leaves the box; Escape hides a message instead.
  await page.evaluate(() => Base.toast("הודעה"));
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "toast"), false);
  await backdrop(page);
  assert.equal(await shown(page, "about"), true);

  await page.check("#agree");
  assert.equal(await page.isDisabled("#startBtn"), false);
  await page.uncheck("#agree");
  assert.equal(await page.isDisabled("#startBtn"), true);
  await page.check("#agree");
  await page.click("#startBtn");
  assert.equal(await shown(page, "about"), false);
  await h.until(() => readPrefs(host)?.accepted === true, "prefs.json to record the acceptance", 5000);

  // The next window starts without the terms.
  const next = await h.openPage(t, host);
  await h.waitStarted(next);
  const state = await next.evaluate(() => Base.api("/api/state"));
  assert.equal(state.prefs.accepted, true);
  assert.equal(await shown(next, "about"), false);
  assert.deepEqual(page.errors.concat(next.errors), []);
});

test("api gives the host's values and its three failure texts", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host);
  const outcome = (route, body, token) =>
    page.evaluate(
      async ([r, b, tok]) => {
        const keep = TOKEN;
        if (tok !== null) TOKEN = tok;
        try {
          return { value: await Base.api(r, b === null ? undefined : b) };
        } catch (e) {
          return { error: e.message, text: String(e) };
        } finally {
          TOKEN = keep;
        }
      },
      [route, body === undefined ? null : body, token === undefined ? null : token]
    );

  assert.deepEqual(await outcome("/api/ping"), { value: { ok: true } });
  assert.deepEqual(await outcome("/api/ping", {}), { value: { ok: true } }, "a value is sent as POST");
  assert.deepEqual(await outcome("/alive"), { value: {} }, "204 gives an empty object");
  // 400 with the host's sentence, unchanged.
  assert.deepEqual(await outcome("/api/save"), { error: "המידע שנשלח לא תקין", text: "המידע שנשלח לא תקין" });
  assert.deepEqual(await outcome("/api/link", { url: "http://example.org/" }), {
    error: "קישור לא תקין",
    text: "קישור לא תקין",
  });
  // Plain-text refusals: 403 for a wrong token, 404 for an unknown route.
  assert.deepEqual(await outcome("/api/ping", undefined, "0".repeat(48)), { error: FAILED, text: FAILED });
  assert.deepEqual(await outcome("/api/nothing-here"), { error: FAILED, text: FAILED });

  await host.stop();
  assert.deepEqual(await outcome("/api/ping"), { error: GONE, text: GONE });
});

test("the window calls /alive every 5 seconds, a plain GET without the token", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/", { clock: true });
  const sent = [];
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/alive") sent.push({ method: r.method(), token: r.headers()["x-token"] });
  });
  await h.waitStarted(page);
  const calls = () => page.evaluate(() => window.__calls.filter((c) => c.path === "/alive").length);
  const before = await calls();
  await page.clock.runFor(10000);
  assert.equal((await calls()) - before, 2, "one call every 5 s");
  await h.until(() => sent.length >= 2, "the calls to reach the network", 5000);
  assert.deepEqual([...new Set(sent.map((r) => `${r.method} ${r.token}`))], ["GET undefined"]);
  assert.deepEqual(page.errors, []);
});

test("the message strip keeps its time by the page's clock", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/", { clock: true });
  await page.evaluate(() => Base.toast("<b>נשמר</b>"));
  assert.equal(await textOf(page, "#toastText"), "<b>נשמר</b>", "placed as text");
  assert.equal(await page.locator("#toast b").count(), 0);
  await page.clock.runFor(4900);
  assert.equal(await shown(page, "toast"), true);
  await page.clock.runFor(200);
  assert.equal(await shown(page, "toast"), false, "gone after 5 s");

  await page.evaluate(() => {
    window.ran = 0;
    Base.toast("שגיאה", [{ label: "לנסות שוב", run: () => window.ran++ }], true);
  });
  assert.equal(await page.locator("#toast.bad #toastBtns .btn").textContent(), "לנסות שוב");
  await page.clock.runFor(11900);
  assert.equal(await shown(page, "toast"), true, "a message with buttons stays longer");
  // A new message replaces the shown one and starts its own time.
  await page.evaluate(() => Base.toast("חדשה"));
  assert.equal(await textOf(page, "#toastText"), "חדשה");
  assert.equal(await page.locator("#toastBtns .btn").count(), 0);
  assert.equal(await page.locator("#toast.bad").count(), 0);
  await page.clock.runFor(4900);
  assert.equal(await shown(page, "toast"), true);
  await page.clock.runFor(200);
  assert.equal(await shown(page, "toast"), false);

  await page.evaluate(() => Base.toast("שוב", [{ label: "לחצו", run: () => window.ran++ }]));
  await page.clock.runFor(11900);
  await page.click("#toastBtns .btn");
  assert.equal(await shown(page, "toast"), false);
  assert.equal(await page.evaluate(() => window.ran), 1);
  await page.evaluate(() => Base.toast("עוד"));
  await page.click("#toastX");
  assert.equal(await shown(page, "toast"), false);

  await page.evaluate(() => Base.busy("שומרים..."));
  assert.equal(await shown(page, "busy"), true);
  assert.equal(await textOf(page, "#busyText"), "שומרים...");
  await page.evaluate(() => Base.busy(""));
  assert.equal(await shown(page, "busy"), false);
  assert.equal(await textOf(page, "#busyText"), "רגע...");
  assert.deepEqual(page.errors, []);
});

test("dialogs close by button, Escape and backdrop, and give the focus back", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host);
  await page.evaluate(() => {
    document.body.insertAdjacentHTML("afterbegin", '<button id="opener" type="button">פתיחה</button>');
    document.getElementById("opener").focus();
    window.ran = 0;
  });
  const ask = () => page.evaluate(() => Base.ask("למחוק?", "<i>כל הכרטיסים</i>", "מחיקה", () => window.ran++));

  await ask();
  await focused(page, "askYes");
  assert.equal(await textOf(page, "#askYes"), "מחיקה");
  assert.equal(await textOf(page, "#askText"), "<i>כל הכרטיסים</i>");
  await backdrop(page);
  assert.equal(await shown(page, "askDlg"), false);
  await focused(page, "opener");

  await ask();
  await focused(page, "askYes");
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "askDlg"), false);
  await ask();
  await page.click('#askDlg .foot [data-close="askDlg"]');
  assert.equal(await shown(page, "askDlg"), false);
  assert.equal(await page.evaluate(() => window.ran), 0, "closing never runs the action");

  await page.evaluate(() => Base.ask("בטוח?", "טקסט", undefined, () => window.ran++));
  assert.equal(await textOf(page, "#askYes"), "כן");
  await page.click("#askYes");
  assert.equal(await shown(page, "askDlg"), false);
  assert.equal(await page.evaluate(() => window.ran), 1);

  // The about box in its normal mode ignores the backdrop; Escape closes the top dialog first.
  await page.evaluate(() => Base.showAbout(false));
  assert.equal(await shown(page, "aboutX"), true);
  assert.equal(await shown(page, "firstRun"), false);
  await backdrop(page);
  assert.equal(await shown(page, "about"), true);
  await page.evaluate(() => Base.ask("שאלה", "טקסט", "כן", () => {}));
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "askDlg"), false);
  assert.equal(await shown(page, "about"), true);
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "about"), false);
  await page.evaluate(() => Base.showAbout(false));
  await page.click("#aboutX");
  assert.equal(await shown(page, "about"), false);
  assert.deepEqual(page.errors, []);
});

test("https links open in the user's browser and the window stays", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host);
  await page.evaluate(() => {
    document.body.insertAdjacentHTML(
      "afterbegin",
      '<p><a id="ext" href="https://example.org/page?x=1">בחוץ</a> <a id="here" href="#mark">כאן</a></p>'
    );
  });
  const start = page.url();
  const opened = (url) =>
    h.until(() => host.calls("xdg-open").some((args) => args.includes(url)), `xdg-open ${url}`, 5000);

  await page.click("#ext");
  await opened("https://example.org/page?x=1");
  await page.click("footer.sig a");
  await opened(SITE);
  assert.equal(page.url(), start);
  assert.equal(page.context().pages().length, 1, "no new window");

  await page.evaluate(() => Base.showAbout(false));
  await page.click("#siteBtn");
  await page.keyboard.press("Escape");
  const links = await h.callsTo(page, "/api/link");
  assert.deepEqual(
    links.map((c) => c.body.url),
    ["https://example.org/page?x=1", SITE, SITE]
  );

  await page.click("#here");
  assert.equal(page.url(), `${start}#mark`, "other links are followed as usual");
  assert.deepEqual(page.errors, []);
});

test("announcements show one at a time and the update check reports", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const news = {
    ads: [
      {
        id: "first",
        title: "חדש",
        text: '<img src="x" onerror="window.hacked=1">פרטים',
        link: "https://example.org/ad",
        label: "",
      },
      { id: 7, text: "שנייה", link: "", label: "" },
    ],
  };
  const page = await h.openPage(t, host, "/", { clock: true, news });
  await page.evaluate(() => {
    if (!document.getElementById("news")) {
      document.body.insertAdjacentHTML("afterbegin", '<div id="news" class="news" role="status" hidden></div>');
    }
  });
  await h.waitStarted(page);
  await page.clock.runFor(1500);
  const bar = page.locator("#news");
  await bar.waitFor({ state: "visible" });
  assert.equal(await bar.locator("p b").textContent(), "חדש");
  assert.equal(await bar.locator("p").textContent(), 'חדש <img src="x" onerror="window.hacked=1">פרטים');
  assert.equal(await bar.locator("img").count(), 0);
  assert.equal(await bar.locator(".btn").textContent(), "לפרטים");
  await bar.locator(".btn").click();
  await bar.locator(".x").click();
  assert.equal(await bar.locator("p").textContent(), "שנייה");
  assert.equal(await bar.locator(".btn, p b").count(), 0);
  await bar.locator(".x").click();
  assert.equal(await shown(page, "news"), false);
  assert.deepEqual(
    (await h.callsTo(page, "/api/adseen")).map((c) => c.body),
    [{ id: "first" }, { id: 7 }]
  );
  assert.deepEqual(
    (await h.callsTo(page, "/api/link")).map((c) => c.body),
    [{ url: "https://example.org/ad" }]
  );

  // The check that the user asks for reports in the about box, once per run.
  h.setNews(page, { newer: true, latest: "2.0.0", notes: "תיקונים", url: "https://example.org/dl" });
  await page.evaluate(() => Base.showAbout(false));
  await page.click("#updBtn");
  const report = page.locator("#updText");
  await report.locator(".btn").waitFor();
  await page.click("#updBtn");
  await report.locator(".btn").waitFor();
  assert.equal(await report.textContent(), "יש גרסה חדשה: 2.0.0. תיקונים⬇ להורדת הגרסה החדשה");
  assert.equal(await report.locator(".btn").count(), 1);
  await report.locator(".btn").click();
  h.setNews(page, { error: true, latest: "", url: "" });
  await page.click("#updBtn");
  await h.until(
    async () => (await report.textContent()) === "לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.",
    "the offline report"
  );
  h.setNews(page, null);
  await page.click("#updBtn");
  await h.until(async () => (await report.textContent()) === "לא הצלחנו לבדוק עכשיו.", "the failure report");
  h.setNews(page, {});
  await page.click("#updBtn");
  await h.until(async () => (await report.textContent()) === "יש לכם את הגרסה החדשה ביותר.", "the up-to-date report");
  assert.deepEqual(
    (await h.callsTo(page, "/api/link")).slice(1).map((c) => c.body),
    [{ url: "https://example.org/dl" }]
  );
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.deepEqual(page.errors, []);
});

test("a quiet check that finds a newer version offers it in the message strip", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const news = { newer: true, latest: "1.4.0", url: "https://example.org/get" };
  const page = await h.openPage(t, host, "/", { clock: true, news });
  await h.waitStarted(page);
  await page.clock.runFor(1500);
  await page.locator("#toast").waitFor({ state: "visible" });
  assert.equal(await textOf(page, "#toastText"), "יש גרסה חדשה של התוכנה (1.4.0). העבודות השמורות יישארו.");
  await page.click("#toastBtns .btn");
  assert.equal(await shown(page, "toast"), false);
  assert.deepEqual(
    (await h.callsTo(page, "/api/link")).map((c) => c.body),
    [{ url: "https://example.org/get" }]
  );
  await h.until(
    () => host.calls("xdg-open").some((args) => args.includes("https://example.org/get")),
    "the download address",
    5000
  );
  assert.deepEqual(page.errors, []);
});

test("the theme sheet: hidden always wins, reduced motion and print", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host);
  const look = () =>
    page.evaluate(() => {
      const css = (el, name) => getComputedStyle(el).getPropertyValue(name);
      if (!document.getElementById("tallDlg")) {
        document.body.insertAdjacentHTML(
          "beforeend",
          '<div class="seg" id="segT"><label><input type="radio" name="q">1</label></div>' +
            '<div class="overlay" id="tallOv"><div class="dlg" id="tallDlg"><div style="height:3000px"></div></div></div>'
        );
      }
      const dlg = document.getElementById("tallDlg");
      return {
        about: css(document.getElementById("about"), "display"),
        busy: css(document.getElementById("busy"), "display"),
        toast: css(document.getElementById("toast"), "display"),
        sig: css(document.querySelector("footer.sig"), "display"),
        spinner: css(document.querySelector("#busy i"), "animation-name"),
        strip: css(document.getElementById("toast"), "animation-name"),
        columns: css(document.getElementById("segT"), "grid-template-columns").split(" ").length,
        dialog: dlg.getBoundingClientRect().height,
        scrolls: dlg.scrollHeight > dlg.clientHeight && css(dlg, "overflow-y") === "auto",
        room: innerHeight - 40,
      };
    });
  const before = await look();
  assert.equal(before.about, "none", "a hidden overlay stays hidden");
  assert.equal(before.busy, "none");
  assert.equal(before.toast, "none");
  assert.equal(before.columns, 3, "a segmented choice has three columns by default");
  assert.ok(before.dialog <= before.room && before.scrolls, "a tall dialog scrolls inside the window");

  await page.evaluate(() => {
    document.getElementById("tallOv").hidden = true;
    Base.busy("רגע");
    Base.toast("הודעה");
  });
  const moving = await look();
  assert.equal(moving.spinner, "spin");
  assert.equal(moving.strip, "tin");
  await page.emulateMedia({ reducedMotion: "reduce" });
  const still = await look();
  assert.equal(still.spinner, "none");
  assert.equal(still.strip, "none");
  await page.emulateMedia({ media: "print" });
  const printed = await look();
  assert.equal(printed.sig, "none");
  assert.equal(printed.toast, "none");
  assert.deepEqual(page.errors, []);
});

test("the editor page carries the hand-off texts where a newer copy reads them", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const script = fs.readFileSync(path.join(h.ROOT, "web", "js", "base.js"), "utf8").split("\n");
  assert.match(script[0], /^\/\//, "the frame script opens with a comment");
  assert.equal(script[1], 'var TOKEN = "__TOKEN__";');
  // As the copy probe asks: a plain GET with no fetch metadata.
  const page = await plainGet(host.url);
  assert.equal(/var TOKEN = "([0-9a-f]+)"/.exec(page)[1], host.token);
  assert.match(host.token, /^[0-9a-f]{48}$/);
  assert.equal(/data-version="([0-9.]+)"/.exec(page)[1], "1.0.0");
  assert.ok(page.includes('<html lang="he" dir="rtl"') && page.includes('data-app="Qelvorastimba"'));
  assert.ok(
    !/__[A-Z]+__/.test(page.replace(/<script>[\s\S]*?<\/script>/g, "")),
    "every placeholder of the markup is filled"
  );
});

// The ids (or, without one, the text) of the elements that Tab visits, `n` presses from here.
async function tabWalk(page, n, back = false) {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    seen.push(
      await page.evaluate(() => {
        const a = document.activeElement;
        const box = a && a.closest(".overlay");
        return (box ? box.id : "page") + ":" + (a.id || a.textContent.trim().slice(0, 30));
      })
    );
  }
  return seen;
}
const inert = (page, id) => page.evaluate((i) => !!document.getElementById(i).closest("[inert]"), id);

test("an open dialog holds the keyboard, and the first-run terms cannot be left without accepting", async (t) => {
  const host = await h.startHost(t);
  const page = await h.openPage(t, host);
  await h.waitStarted(page);
  await page.locator("#about").waitFor({ state: "visible" });
  await focused(page, "updBtn");

  // Tab and Shift+Tab go round the box's own controls; the page behind cannot be reached.
  const ring = ["about:siteBtn", "about:agree", "about:updBtn"];
  assert.deepEqual(await tabWalk(page, 6), [...ring, ...ring]);
  assert.deepEqual(await tabWalk(page, 3, true), ["about:agree", "about:siteBtn", "about:updBtn"]);
  assert.equal(await inert(page, "aboutBtn"), true);
  assert.equal(await inert(page, "agree"), false);

  // Neither the about button's call nor a close request leaves the first-run mode.
  await page.evaluate(() => Base.showAbout(false));
  assert.equal(await shown(page, "firstRun"), true);
  assert.equal(await shown(page, "aboutX"), false);
  await page.evaluate(() => Base.close("about"));
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "about"), true);
  assert.equal(await shown(page, "firstRun"), true);
  assert.equal((await h.callsTo(page, "/api/accept")).length, 0);

  await page.check("#agree");
  assert.deepEqual(await tabWalk(page, 4), ["about:startBtn", "about:updBtn", "about:siteBtn", "about:agree"]);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.equal(await shown(page, "about"), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0);
  await h.until(() => readPrefs(host)?.accepted === true, "the acceptance", 5000);

  // Once accepted, the about button gives the normal mode; a question over it holds the keys.
  await page.focus("#aboutBtn");
  await page.keyboard.press("Enter");
  await focused(page, "updBtn");
  assert.equal(await shown(page, "aboutX"), true);
  assert.equal(await shown(page, "firstRun"), false);
  await page.evaluate(() => Base.ask("שאלה", "טקסט", "כן", () => {}));
  await focused(page, "askYes");
  assert.deepEqual(await tabWalk(page, 4), ["askDlg:ביטול", "askDlg:×", "askDlg:askYes", "askDlg:ביטול"]);
  assert.equal(await inert(page, "aboutX"), true, "the dialog below is out of reach too");
  await page.keyboard.press("Escape");
  await focused(page, "updBtn");
  assert.equal(await inert(page, "aboutX"), false);
  assert.deepEqual(await tabWalk(page, 3, true), ["about:aboutX", "about:siteBtn", "about:updBtn"]);
  await page.keyboard.press("Escape");
  await focused(page, "aboutBtn");
  assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0);
  assert.deepEqual(page.errors, []);
});

test("the message strip is centred and as wide as the window allows", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/", { viewport: { width: 1000, height: 800 } });
  await h.waitStarted(page);
  // A message of about 560 px on one line, and one far longer.
  const [short, long] = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;white-space:nowrap;font:600 17px var(--font)";
    document.body.appendChild(probe);
    let s = "";
    while (probe.offsetWidth < 560) probe.textContent = s += "מילה ארוכה ";
    probe.remove();
    return [s.trim(), (s + s + s).trim()];
  });
  const strip = (message) =>
    page.evaluate((m) => {
      Base.toast(m);
      const r = document.getElementById("toast").getBoundingClientRect();
      const line = parseFloat(getComputedStyle(document.getElementById("toastText")).lineHeight);
      // The window's width beside the page's scroll bar.
      const across = document.documentElement.getBoundingClientRect().width;
      return {
        left: r.left,
        right: across - r.right,
        width: r.width,
        room: across - 32,
        lines: Math.round(document.getElementById("toastText").getBoundingClientRect().height / line),
      };
    }, message);

  let s = await strip(short);
  assert.equal(s.lines, 1, "a message that fits 680 px stays on one line");
  assert.ok(Math.abs(s.left - s.right) <= 1, `centred: ${JSON.stringify(s)}`);
  s = await strip(long);
  assert.ok(Math.abs(s.width - 680) <= 0.5 && Math.abs(s.left - s.right) <= 1, `680 px at most: ${JSON.stringify(s)}`);
  for (const width of [700, 420]) {
    await page.setViewportSize({ width, height: 800 });
    s = await strip(long);
    assert.ok(
      Math.abs(s.width - s.room) <= 0.5 && Math.abs(s.left - s.right) <= 1,
      `${width} px: ${JSON.stringify(s)}`
    );
  }
  assert.deepEqual(page.errors, []);
});

test("the signature's credit opens by a moving width to the width of its text", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/", { viewport: { width: 1400, height: 900 } });
  await h.waitStarted(page);
  await page.hover("footer.sig a");
  const moving = await page.evaluate(() =>
    document
      .querySelector("footer.sig span")
      .getAnimations()
      .map((a) => a.transitionProperty)
      .sort()
  );
  assert.ok(moving.includes("width"), `transitions: ${moving}`);
  await page.waitForFunction(() => document.querySelector("footer.sig span").getAnimations().length === 0);
  const open = await page.evaluate(() => {
    const span = document.querySelector("footer.sig span");
    return { width: span.getBoundingClientRect().width, clipped: span.scrollWidth > span.clientWidth };
  });
  assert.ok(open.width > 100 && open.width <= 260 && !open.clipped, JSON.stringify(open));
  assert.deepEqual(page.errors, []);
});

test("the token reaches the editor's own navigation, never a script's fetch of the page", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/");
  await h.waitStarted(page);
  assert.equal(await page.evaluate(() => TOKEN), host.token, "the window that navigated holds the token");
  // A script of the program's own origin (a page a port squatter left there) reads "/".
  const read = await page.evaluate(async () => {
    const viaFetch = await (await fetch("/", { cache: "no-store" })).text();
    const viaXHR = await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open("GET", "/");
      x.onload = () => resolve(x.responseText);
      x.send();
    });
    return { viaFetch, viaXHR };
  });
  for (const [how, text] of Object.entries(read)) {
    assert.ok(!text.includes(host.token), `${how} got the token`);
    assert.ok(text.includes('var TOKEN = "";'), how);
    assert.ok(text.includes('data-app="Qelvorastimba"'), `${how}: still the editor page`);
  }
  assert.deepEqual(page.errors, []);

  // A page of the origin that is not the program's (here its plain 404 answer) opens the
  // editor in a window of its own: it gets no hold of that window's page.
  const squatter = await page.context().newPage();
  await squatter.goto(host.url + "elsewhere");
  const opened = squatter.waitForEvent("popup");
  const reach = squatter.evaluate(async () => {
    const w = window.open("/", "_blank");
    for (let i = 0; i < 100; i++) {
      await new Promise((r) => setTimeout(r, 50));
      try {
        if (w && !w.closed && w.TOKEN) return w.TOKEN;
      } catch (e) {
        return "refused";
      }
    }
    return w === null ? "no handle" : w.closed ? "closed" : "nothing";
  });
  const popup = await opened;
  await popup.waitForFunction(() => typeof TOKEN === "string" && TOKEN !== "");
  assert.notEqual(await reach, host.token);
});

test("when the program is gone the editor says so, keeps the changes and offers the game as a download", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/");
  await page.waitForFunction(() => typeof shell === "object" && shell && document.getElementById("title").value !== "");
  await h.waitStarted(page);

  host.proc.kill("SIGKILL");
  const toldAt = Date.now();
  await page.waitForFunction(
    (gone) => {
      const strip = document.getElementById("toast");
      return !strip.hidden && strip.classList.contains("bad") && strip.textContent.includes(gone);
    },
    "התוכנה נסגרה",
    { timeout: 10000 }
  );
  t.diagnostic(`told ${Date.now() - toldAt} ms after the kill`);

  // What is typed from now on stays in the browser.
  await page.fill("#title", "נכתב אחרי הסגירה");
  await page.waitForFunction(
    () => (JSON.parse(localStorage.getItem("qelvorastimba.rescue") || "null") || {}).data?.title === "נכתב אחרי הסגירה"
  );
  // The message outlives the strip's usual time and offers the download, which needs no program.
  await page.waitForTimeout(5500);
  assert.ok(await shown(page, "toast"), "the message stays");
  const download = page.waitForEvent("download");
  await page.click("#toastBtns button");
  const file = await download;
  assert.equal(file.suggestedFilename(), "נכתב אחרי הסגירה.mirvo");
  const saved = JSON.parse(fs.readFileSync(await file.path(), "utf8"));
  assert.equal(saved._app, "Qelvorastimba");
  assert.equal(saved.title, "נכתב אחרי הסגירה");
  assert.equal(saved.kind, "mirvo");

  // The program started again on the same address: the editor takes up what the browser kept.
  const again = await h.startHost(t, {
    prefs: { accepted: true },
    env: { QELVORASTIMBA_PORT: String(new URL(host.url).port) },
  });
  assert.equal(again.url, host.url);
  await page.goto(again.url);
  await page.waitForFunction(() => document.getElementById("title").value === "נכתב אחרי הסגירה");
  await h.until(
    async () => ((await again.api("/api/state")).body.draft || {}).data?.title === "נכתב אחרי הסגירה",
    "the kept change as the new program's draft"
  );
  assert.equal(await page.evaluate(() => localStorage.getItem("qelvorastimba.rescue")), null);
  assert.deepEqual(page.errors, []);
});

test("a failed draft is told and kept in the browser", async (t) => {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  const page = await h.openPage(t, host, "/");
  await page.waitForFunction(() => typeof shell === "object" && shell && document.getElementById("title").value !== "");
  await page.route("**/api/draft", (r) =>
    r.fulfill({ status: 400, contentType: "application/json", body: '{"error":"אין מקום בדיסק"}' })
  );
  await page.fill("#title", "לא נשמר בתוכנה");
  await page.waitForFunction(() => document.getElementById("toastText").textContent.includes("אין מקום בדיסק"));
  assert.ok(await page.evaluate(() => document.getElementById("toast").classList.contains("bad")));
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("qelvorastimba.rescue")));
  assert.equal(kept.data.title, "לא נשמר בתוכנה");
});
