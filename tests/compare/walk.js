// The page side of a comparison run: a fixed walk through the editor, the game screen with
// the room's screen, and the print page in headless Chromium, with the DOM after each step.
// The pages' clock stands still at a fixed time and moves only when a step moves it; their
// randomness (Math.random, crypto.getRandomValues) is drawn from a fixed seed; "/api/news"
// is answered by the walk with a fixed "nothing new".
"use strict";
const crypto = require("node:crypto");
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS, until, standinCalls, launch } = require("../program");
const { filesOf, windowsText } = require("./http");

const NO_NEWS = { latest: "1.0.0", url: "https://qelvorastimba.example/", newer: false, ads: [] };
const START = Date.UTC(2026, 0, 15, 10, 0, 0); // the pages' clock

const CARDS = [
  ["סביבון", "מסתובב, נס"],
  ["חנוכייה", "נרות, שמונה"],
  ["לביבה", "תפוחי אדמה, שמן"],
  ["שמש", "נר, באמצע"],
  ["נס", "פלא, גדול"],
  ["פתילה", "חוט, שמן"],
  ["מכבים", "יהודה, גיבורים"],
  ["סופגניה", "ריבה, בצק"],
  ["דמי חנוכה", "כסף, מטבעות"],
];

// What every page of the walk runs before its own scripts: seeded randomness, a stubbed
// print, and a log of its API calls so that a step can wait until all were answered.
function pageSetup() {
  let seed = 20260115;
  const next = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  Math.random = next;
  crypto.getRandomValues = (array) => {
    const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(next() * 256);
    return array;
  };
  window.print = () => {};
  window.__open = 0;
  const realFetch = window.fetch.bind(window);
  window.fetch = (...args) => {
    window.__open += 1;
    const answer = realFetch(...args);
    answer.then(
      () => (window.__open -= 1),
      () => (window.__open -= 1)
    );
    return answer;
  };
}

// Waits until the page's API calls are answered and what they started has run.
async function settle(page) {
  await page.waitForFunction(() => window.__open === 0, null, { timeout: 150000 });
  for (let i = 0; i < 3; i++) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        })
    );
  }
}

// The title and the body's markup, one tag to a line; a script's text is given by its length
// and a hash of its normalised text (the page's own text is compared whole among the routes'
// answers).
async function dom(page, norm) {
  const [title, html, scripts] = await page.evaluate(() => {
    const body = document.body.cloneNode(true);
    const texts = [];
    for (const script of body.querySelectorAll("script")) {
      texts.push(script.textContent);
      script.textContent = `@@script ${texts.length - 1}@@`;
    }
    return [document.title, body.outerHTML, texts];
  });
  const markup = html.replace(/@@script (\d+)@@/g, (_, i) => {
    const text = norm.text(scripts[Number(i)]);
    const hash = crypto.createHash("sha256").update(text).digest("hex").slice(0, 16);
    return `${Buffer.byteLength(text)} bytes, sha256 ${hash}`;
  });
  return `<title>${title}</title>\n` + markup.replace(/></g, ">\n<");
}

async function walkRun(dirs, record, norm) {
  const program = await launch(dirs);
  norm.learn(program);
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "he-IL" });
    await context.addInitScript(pageSetup);
    await context.route("**/api/news", (r) =>
      r.fulfill({ status: 200, contentType: "application/json; charset=utf-8", body: JSON.stringify(NO_NEWS) })
    );
    // The clock stands still from before the first page: only the steps move it.
    await context.clock.install({ time: START });
    await context.clock.pauseAt(START + 1000);
    const step = async (page, name, action) => {
      if (action) await action();
      await settle(page);
      record(`page ${name}`, await dom(page, norm));
    };
    // The room's screen follows the game's window over the browser's channel, at a moment of
    // its own: its step waits (up to 15 s) until it shows the game's countdown, scores and team.
    const view = (page, clock) =>
      page.evaluate(
        (c) => ({
          left: document.querySelector(c)?.textContent ?? null,
          scores: Array.from(document.querySelectorAll("#teams .sc"), (e) => e.textContent),
          team: document.querySelector("#teams .tm.on .nm")?.textContent ?? null,
        }),
        clock
      );
    const roomStep = async (room, game, name, action) => {
      if (action) await action();
      await until(
        async () => JSON.stringify(await view(game, "#tm")) === JSON.stringify(await view(room, "#htm")),
        "the room's screen",
        15000
      ).catch(() => {});
      await step(room, name);
    };
    const windowAt = async (part, before) => {
      const arg = await until(
        () =>
          standinCalls(dirs)
            .slice(before)
            .flat()
            .find((a) => a.includes(part)),
        part
      );
      return arg.replace(/^--app=/, "");
    };

    // The editor, first start.
    const editor = await context.newPage();
    await editor.goto(program.url);
    await editor.locator("#about").waitFor({ state: "visible" });
    await step(editor, "editor · first start, the terms");
    await step(editor, "editor · terms accepted", async () => {
      await editor.check("#agree");
      await editor.click("#startBtn");
    });
    await step(editor, "editor · new game chooser", () => editor.click("#newBtn"));
    await step(editor, "editor · empty game", () => editor.click("#newPick button:last-child"));
    await step(editor, "editor · title and cards", async () => {
      await editor.fill("#title", "ערב חנוכה <ג>");
      await editor.fill("#audience", "כיתה ג");
      for (let i = 0; i < CARDS.length; i++) {
        if (i >= (await editor.locator("#cards .it").count())) await editor.click("#cards .addrow");
        await editor.fill(`#cards input[data-i="${i}"][data-f="w"]`, CARDS[i][0]);
        await editor.fill(`#cards input[data-i="${i}"][data-f="x"]`, CARDS[i][1]);
      }
    });
    await step(editor, "editor · settings", async () => {
      await editor.check('input[name="theme"][value="purim"]', { force: true });
      await editor.check('input[name="seconds"][value="30"]', { force: true });
      await editor.check('input[name="turns"][value="1"]', { force: true });
      await editor.check('input[name="skips"][value="1"]', { force: true });
      await editor.check("#penalty", { force: true });
      await editor.clock.runFor(1000); // the draft goes out
    });
    await step(editor, "editor · saved", () => editor.click("#saveBtn"));
    await step(editor, "editor · my games", () => editor.click("#itemsBtn"));
    await step(editor, "editor · my games closed", () => editor.click('[data-close="itemsDlg"]'));

    // The game's window, as the program opened it, with the room's screen.
    let before = standinCalls(dirs).length;
    await step(editor, "editor · play", () => editor.click("#playBtn"));
    const game = await context.newPage();
    await game.goto(await windowAt("/play?job=", before));
    await step(game, "game · intro");
    await step(game, "game · ready", () => game.keyboard.press("Enter"));
    const [room] = await Promise.all([context.waitForEvent("page"), game.keyboard.press("a")]);
    await room.waitForLoadState();
    await roomStep(room, game, "room · opened");
    await step(game, "game · turn started", () => game.click("text=▶ השעון מתחיל!"));
    await step(game, "game · a right answer", async () => {
      await game.keyboard.press("Space");
      await game.clock.runFor(700);
    });
    await step(game, "game · a skip", () => game.keyboard.press("s"));
    await roomStep(room, game, "room · during the turn");
    await step(game, "game · time up", () => game.clock.runFor(31000));
    await step(game, "game · next team", () => game.click("text=✔ להוסיף ולהמשיך"));
    await step(game, "game · second turn", async () => {
      await game.keyboard.press("Space");
      await game.keyboard.press("Enter");
      await game.clock.runFor(31000);
    });
    await step(game, "game · the end", () => game.keyboard.press("Enter"));
    await roomStep(room, game, "room · the end", () => room.clock.runFor(1000));

    // The print page, as the program opened it.
    before = standinCalls(dirs).length;
    await step(editor, "editor · print", () => editor.click("#printBtn"));
    const kit = await context.newPage();
    await kit.goto(await windowAt("/kit?", before));
    await step(kit, "print page");
    // The files now: a page that closes sends a last draft, which may or may not arrive
    // before the quit.
    filesOf(dirs, "page walk ", record, norm);
    await context.close();
  } finally {
    await browser.close().catch(() => {});
    await program.quit(5000);
  }
  record("windows · page walk", windowsText(standinCalls(dirs), norm));
}

module.exports = { walkRun };
