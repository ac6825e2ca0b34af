"use strict";
// Browser benchmark of the editor page on the real program, with 200 cards:
//   editor_keystroke_ms  one keystroke in a card's text box, from the input event through the
//                        marks, preview and status to the next layout (median of 300)
//   editor_paste200_ms   replacing the list by pasting 200 lines: parse, redraw of the list,
//                        preview, status and layout (median of 15)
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
    await page.waitForFunction(() => typeof kit === "object" && kit && document.querySelector("#cards .addrow"));
    const lines = Array.from({ length: 200 }, (_, i) => `מילה${i + 1}: אסור${i + 1}, עוד אחת ${i + 1}, שלישית`).join("\n");
    // The page's main-thread CPU time, which other processes on a busy machine do not inflate.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const cpu = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime").value * 1000;

    const PASTES = 15;
    const KEYS = 300;
    let c0 = await cpu();
    const paste = await page.evaluate(([text, n]) => {
      const times = [];
      document.querySelector("#cards [data-paste]").click();
      const area = document.getElementById("pasteText");
      for (let k = 0; k < n; k++) {
        Base.open("pasteDlg");
        area.value = text;
        void document.body.offsetHeight;
        const t0 = performance.now();
        document.getElementById("pasteReplace").click();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      return { times, rows: document.querySelectorAll("#cards .it").length };
    }, [lines, PASTES]);
    const pasteCpu = ((await cpu()) - c0) / PASTES;
    if (paste.rows !== 200) throw new Error(`expected 200 rows after pasting, found ${paste.rows}`);

    c0 = await cpu();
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
    console.log(`editor_keystroke_ms\t${median(keys.times).toFixed(2)}\t4`);
    console.log(`editor_keystroke_cpu_ms\t${keyCpu.toFixed(2)}\t4`);
    console.log(`editor_paste200_ms\t${median(paste.times).toFixed(2)}\t50`);
    console.log(`editor_paste200_cpu_ms\t${pasteCpu.toFixed(2)}\t50`);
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
