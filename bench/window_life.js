"use strict";
// The program's life with a window whose page is frozen (no script at all, so no keep-alive
// calls), on the real program and headless Chromium: how long the program stays up
// under the frozen editor (watched for QV_WATCH seconds, default 150), and how long after
// the window closes it ends by itself.
//   frozen_window_program_up_s      seconds the program stayed up under the frozen window
//                                   (the whole watch when it stayed)
//   program_end_after_close_s       seconds from the window's close to the program's end
// Prints one line per figure: name<TAB>value<TAB>target. Takes about four minutes.
// script/bench hands the program's path as the first argument; the harness reads QV_BINARY.
if (process.argv[2]) process.env.QV_BINARY = process.argv[2];
const { chromium } = require("playwright-core");
const { CHROMIUM_ARGS, delay, makeHome, launch, freeze } = require("../tests/program");

async function main() {
  const WATCH = Number(process.env.QV_WATCH || 150) * 1000;
  const dirs = makeHome("qv-bench-life-");
  const program = await launch(dirs);
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(program.url);
    await page.waitForFunction(
      () => typeof shell === "object" && shell && document.getElementById("title").value !== ""
    );
    const renderers = await freeze(browser, context, page);
    const frozen = Date.now();
    await Promise.race([program.exit, delay(WATCH)]);
    const up = (Date.now() - frozen) / 1000;
    console.log(`frozen_window_program_up_s\t${up.toFixed(0)}\t>= ${WATCH / 1000} s`);
    for (const pid of renderers) process.kill(pid, "SIGCONT");
    if (!program.exited) {
      const closed = Date.now();
      await context.close();
      await Promise.race([program.exit, delay(120000)]);
      const end = program.exited ? ((Date.now() - closed) / 1000).toFixed(1) : "never";
      console.log(`program_end_after_close_s\t${end}\t45 to 50 s`);
    }
  } finally {
    await browser.close().catch(() => {});
    await program.kill();
    dirs.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
