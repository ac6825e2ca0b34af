"use strict";
// Browser benchmark of the editor page on the real program, with 200 cards:
//   editor_keystroke_ms  one keystroke in a card's text box, from the input event through the
//                        marks, preview and status to the next layout (median of 300)
//   editor_paste200_ms   replacing the list by pasting 200 lines: parse, redraw of the list,
//                        preview, status and layout (median of 15)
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
    const r = await page.evaluate((text) => {
      const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const list = document.getElementById("cards");
      document.querySelector("#cards [data-paste]").click();
      const area = document.getElementById("pasteText");
      const paste = [];
      for (let k = 0; k < 15; k++) {
        Base.open("pasteDlg");
        area.value = text;
        void document.body.offsetHeight;
        const t0 = performance.now();
        document.getElementById("pasteReplace").click();
        void document.body.offsetHeight;
        paste.push(performance.now() - t0);
      }
      const rows = list.querySelectorAll(".it").length;
      const items = list.querySelector(".items");
      const input = list.querySelector('input[data-i="120"][data-f="x"]');
      input.focus();
      const keys = [];
      for (let k = 0; k < 300; k++) {
        // Alternate adding and removing a letter so the card stays the same size.
        input.value = k % 2 ? input.value.slice(0, -1) : input.value + "ת";
        const t0 = performance.now();
        input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
        void document.body.offsetHeight;
        keys.push(performance.now() - t0);
      }
      const kept = items.isConnected && input.isConnected && document.activeElement === input;
      return { rows, paste: median(paste), key: median(keys), kept };
    }, lines);
    if (r.rows !== 200) throw new Error(`expected 200 rows after pasting, found ${r.rows}`);
    console.log(`editor_keystroke_ms\t${r.key.toFixed(2)}\t4`);
    console.log(`editor_paste200_ms\t${r.paste.toFixed(2)}\t50`);
    if (!r.kept) {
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
