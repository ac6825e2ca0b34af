"use strict";
// First paint of the editor page on the real program: the page opened afresh N times in
// headless Chromium, each time in a new page of one browser; prints the median time from the
// start of navigation to the first contentful paint, and the size of the page as served.
//   editor_first_paint_ms   median of 25 loads (QV_LOADS sets another count)
//   editor_load_cpu_ms      the page's main-thread CPU time up to then, median (each page is
//                           loaded once, then reloaded and measured)
//   editor_load_script_ms   of which running scripts, median
//   editor_page_kb          the editor page as the host serves it
// Prints one line per figure: name<TAB>value<TAB>target.
// script/bench hands the program's path as the first argument; the harness reads QV_BINARY.
if (process.argv[2]) process.env.QV_BINARY = process.argv[2];
require("node:test").after = () => {};
const h = require("../tests/browser/lib");

async function main() {
  const host = await h.startHost(null, { prefs: { accepted: true } });
  try {
    const LOADS = Number(process.env.QV_LOADS || 25);
    const times = [];
    let size = 0;
    const cpu = [];
    for (let k = 0; k < LOADS; k++) {
      const page = await h.openPage(null, host, "/", { viewport: { width: 1400, height: 1000 } });
      // The page's main-thread CPU time, which a busy machine inflates less than the wall time,
      // counted from a fresh load of the page.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send("Performance.enable");
      await page.reload();
      await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
      const m = (await cdp.send("Performance.getMetrics")).metrics;
      const r = await page.evaluate(() => ({
        fcp: performance.getEntriesByName("first-contentful-paint")[0].startTime,
        size: performance.getEntriesByType("navigation")[0].decodedBodySize,
      }));
      const get = (name) => m.find((x) => x.name === name).value * 1000;
      cpu.push([get("ThreadTime"), get("ScriptDuration")]);
      times.push(r.fcp);
      size = r.size;
      await page.context().close();
    }
    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    console.log(`editor_first_paint_ms\t${median(times).toFixed(1)} ms\t-`);
    console.log(`editor_load_cpu_ms\t${median(cpu.map((c) => c[0])).toFixed(1)} ms\t-`);
    console.log(`editor_load_script_ms\t${median(cpu.map((c) => c[1])).toFixed(1)} ms\t-`);
    console.log(`editor_page_kb\t${(size / 1024).toFixed(1)} KiB\t-`);
  } finally {
    await host.stop();
  }
  await (await h.browser()).close();
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
