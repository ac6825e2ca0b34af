"use strict";
// The editor's draft on the real program: a failed start leaves the stored draft alone, and
// a draft that lands late never replaces a newer one.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./lib");

const doc = (title) => ({
  v: 1,
  kind: "mirvo",
  title,
  audience: "",
  theme: "purim",
  teams: ["הכחולים", "האדומים"],
  seconds: 60,
  turns: 3,
  skips: 2,
  penalty: true,
  cards: Array.from({ length: 8 }, (_, i) => ({ w: `מילה${i + 1}`, x: `אסור${i + 1}` })),
});

const loaded = (page) =>
  page.waitForFunction(() => typeof shell === "object" && shell && document.querySelector("#cards .addrow") !== null);
const draftFile = (host) => path.join(host.configDir, "draft.json");

// A host whose terms are accepted, with `text` stored as its draft byte for byte.
async function hostWithDraft(t, text) {
  const host = await h.startHost(t, { prefs: { accepted: true } });
  fs.mkdirSync(host.configDir, { recursive: true });
  fs.writeFileSync(draftFile(host), text);
  return host;
}

// The editor page in a context of its own whose "/api/state" calls go to `onState` from
// the very first load; its clock is the test's. `page.drafts` collects the bodies of the
// page's "/api/draft" requests.
async function editorWithState(t, host, onState) {
  const context = await (await h.browser()).newContext({ viewport: { width: 1200, height: 800 } });
  t.after(() => context.close().catch(() => {}));
  await context.route("**/api/state", onState);
  const page = await context.newPage();
  page.drafts = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/draft")) page.drafts.push(r.postData());
  });
  await page.clock.install();
  await page.goto(host.url);
  return page;
}

test("a failed start shows the sample and the error and stores no draft until the user changes something", async (t) => {
  // Spaces and the order of members as no page writes them: any rewrite shows.
  const stored = `{ "data": ${JSON.stringify(doc("העבודה שלי"))},  "id": "" }`;
  const failures = {
    "התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.": (r) => r.abort("connectionrefused"),
    "תקלה בהתחלה": (r) => r.fulfill({ status: 500, contentType: "application/json", body: '{"error":"תקלה בהתחלה"}' }),
  };
  for (const [error, fail] of Object.entries(failures)) {
    const host = await hostWithDraft(t, stored);
    const page = await editorWithState(t, host, fail);
    await loaded(page);
    assert.equal(await page.inputValue("#title"), "קומברית: חנוכה", error);
    await page.waitForFunction((e) => document.getElementById("toastText").textContent === e, error);

    await page.clock.runFor(2000);
    // A round trip to the host after the page's time has passed: anything sent has landed.
    await host.api("/api/state");
    assert.deepEqual(page.drafts, [], error);
    assert.equal(fs.readFileSync(draftFile(host), "utf8"), stored, error);

    // A change of the user's is the editor's work from then on.
    await page.fill("#title", "משחק חדש");
    await page.clock.runFor(700);
    await h.until(() => JSON.parse(fs.readFileSync(draftFile(host), "utf8")).data.title === "משחק חדש", error);
  }
});

test("a window closed before its start state came stores no draft", async (t) => {
  const stored = JSON.stringify({ id: "", data: doc("נשאר כמו שהיה") });
  const host = await hostWithDraft(t, stored);
  let asked = false;
  // The start state never comes.
  const page = await editorWithState(t, host, () => (asked = true));
  await page.waitForFunction(() => typeof shell === "object" && shell);
  await h.until(() => asked, "the start state to be asked for");
  await page.goto("about:blank");
  await host.api("/api/state");
  assert.deepEqual(page.drafts, []);
  assert.equal(fs.readFileSync(draftFile(host), "utf8"), stored);
});

test("a draft held back on its way never replaces the newer one sent after it", async (t) => {
  const host = await hostWithDraft(t, JSON.stringify({ id: "", data: doc("ערב חידון") }));
  const page = await h.openPage(t, host, "/", { clock: true });
  await loaded(page);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 2000));

  // The timer's draft is held on its way until the newer drafts have landed.
  let held = null;
  let heldBody = null;
  await page.route("**/api/draft", (r) => {
    if (!held) {
      held = r;
      heldBody = JSON.parse(r.request().postData());
    } else r.continue();
  });
  await page.fill("#title", "ערב חידון מתוקן");
  await page.clock.runFor(700);
  await h.until(() => held, "the timer's draft");
  assert.equal(heldBody.data.title, "ערב חידון מתוקן");

  // The save's draft carries the new item's ID; then the page is left with a last change.
  await page.click("#saveBtn");
  const saved = await h.until(async () => {
    const st = (await host.api("/api/state")).body;
    return st.draft && st.draft.id ? st.draft : null;
  }, "the save's draft");
  assert.equal(saved.data.title, "ערב חידון מתוקן");
  await page.fill("#audience", "לכל השכבה");
  const leaving = page.waitForRequest((r) => r.url().endsWith("/api/draft") && r.postData().includes("לכל השכבה"));
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
  const last = JSON.parse((await leaving).postData());
  await h.until(async () => (await host.api("/api/state")).body.draft.data.audience === "לכל השכבה", "the last draft");

  // Every draft names the same window and a higher number than the one before it.
  assert.equal(last.win, heldBody.win);
  assert.ok(last.seq > saved.seq && saved.seq > heldBody.seq, `${heldBody.seq} < ${saved.seq} < ${last.seq}`);

  // The oldest lands last and changes nothing.
  await held.continue();
  const answer = await held.request().response();
  assert.equal(answer.status(), 200);
  const st = (await host.api("/api/state")).body;
  assert.equal(st.draft.data.audience, "לכל השכבה");
  assert.equal(st.draft.id, saved.id);
});

test("a window that changed nothing sends no draft, so another window's newer change survives", async (t) => {
  const host = await hostWithDraft(t, JSON.stringify({ id: "", data: doc("ערב חידון") }));
  // Two editor windows of one program, in the one window profile.
  const context = await (await h.browser()).newContext({ viewport: { width: 1200, height: 800 } });
  t.after(() => context.close().catch(() => {}));
  const drafts = [];
  context.on("request", (r) => {
    if (r.url().endsWith("/api/draft")) drafts.push(JSON.parse(r.postData()));
  });
  const a = await context.newPage();
  await a.goto(host.url);
  await loaded(a);
  const b = await context.newPage();
  await b.goto(host.url);
  await loaded(b);
  // Longer than the draft timer: a window that only loaded sends nothing.
  await b.waitForTimeout(1500);
  assert.deepEqual(drafts, []);

  // B changes the game and closes at once: its closing draft carries the change.
  await b.fill("#title", "השינוי של חלון ב");
  await b.goto("about:blank");
  await h.until(
    async () => (await host.api("/api/state")).body.draft.data.title === "השינוי של חלון ב",
    "B's closing draft"
  );
  // A was never touched: closing it leaves B's change in place (a closing draft of A's, sent
  // with keepalive, would have landed by the time a later request is answered).
  await a.goto("about:blank");
  await a.waitForTimeout(500);
  assert.equal((await host.api("/api/state")).body.draft.data.title, "השינוי של חלון ב");
});
