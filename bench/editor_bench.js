"use strict";
// Browser benchmark of the editor page on the real program, with 200 cards:
//   editor_keystroke_ms  one keystroke in a card's text box, from the input event through the
//                        marks, preview and status to the next layout (median of 300)
//   editor_paste200_ms   replacing the list by pasting 200 lines: parse, redraw of the list,
//                        preview, status and layout, the dialog already open and filled
//                        (median of 15)
// Each figure comes twice: the wall time measured in the page, and "_cpu" the page's
// main-thread CPU time per keystroke or paste (mean), which a loaded machine does not inflate.
// Prints one line per figure: name<TAB>value<TAB>target. Exits 1 when the list was redrawn
// by typing, which would make the keystroke figure meaningless.
// The harness closes its browser in a test hook; here there is no test run, and registering
// the hook would make Node print an empty test report into the figures.
require("node:test").after = () => {};
const h = require("../tests/browser/lib");

async function main() {
  const host = await h.startHost(null, { prefs: { accepted: true } });
  try {
    const page = await h.openPage(null, host, "/", { viewport: { width: 1400, height: 1000 } });
    await page.waitForFunction(() => typeof shell === "object" && shell && document.querySelector("#cards .addrow"));
    const lines = Array.from({ length: 200 }, (_, i) => `מילה${i + 1}: אסור${i + 1}, עוד אחת ${i + 1}, שלישית`).join(
      "\n"
    );
    // The page's main-thread CPU time, which other processes on a busy machine do not inflate.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const cpu = async () =>
      (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;

    const PASTES = 15;
    const KEYS = 300;
    // Each paste: the dialog opened and filled first, then only the replace itself is timed,
    // in the page and in main-thread CPU.
    await page.evaluate(() => document.querySelector("#cards [data-paste]").click());
    const paste = { times: [], cpu: 0, rows: 0 };
    for (let k = 0; k < PASTES; k++) {
      await page.evaluate((text) => {
        Base.open("pasteDlg");
        document.getElementById("pasteText").value = text;
        void document.body.offsetHeight;
      }, lines);
      const c0 = await cpu();
      const done = await page.evaluate(() => {
        const t0 = performance.now();
        document.getElementById("pasteReplace").click();
        void document.body.offsetHeight;
        return { took: performance.now() - t0, rows: document.querySelectorAll("#cards .it").length };
      });
      paste.cpu += (await cpu()) - c0;
      paste.times.push(done.took);
      paste.rows = done.rows;
    }
    const pasteCpu = paste.cpu / PASTES;
    if (paste.rows !== 200) throw new Error(`expected 200 rows after pasting, found ${paste.rows}`);

    const c0 = await cpu();
    const keys = await page.evaluate((n) => {
      const list = document.getElementById("cards");
      const items = list.querySelector(".items");
      const input = list.querySelector('input[data-i="120"][data-f="x"]');
      input.focus();
      const times = [];
      for (let k = 0; k < n; k++) {
        // Alternate adding and removing a letter so the card stays the same size.
        input.value = k % 2 ? input.value.slice(0, -1) : input.value + "ת";
        const t0 = performance.now();
        input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      return { times, kept: items.isConnected && input.isConnected && document.activeElement === input };
    }, KEYS);
    const keyCpu = ((await cpu()) - c0) / KEYS;

    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    console.log(`editor_keystroke_ms\t${median(keys.times).toFixed(2)} ms\t< 4 ms`);
    console.log(`editor_keystroke_cpu_ms\t${keyCpu.toFixed(2)} ms\t< 4 ms`);
    console.log(`editor_paste200_ms\t${median(paste.times).toFixed(2)} ms\t< 50 ms`);
    console.log(`editor_paste200_cpu_ms\t${pasteCpu.toFixed(2)} ms\t< 50 ms`);
    if (!keys.kept) {
      console.error("typing redrew the list");
      process.exitCode = 1;
    }
  } finally {
    await host.stop();
    await (await h.browser()).close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
