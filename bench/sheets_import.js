"use strict";
// Browser benchmark of the import from a spreadsheet on the real program: a workbook of 200
// cards written by LibreOffice Calc (shared strings, a heading) is chosen in the editor, and
//   sheets_import200_ms  the time from the file to the preview drawn and laid out: the ZIP
//                        read and inflated, the XML parsed, the cards made, the game's checks
//                        and hints run over them, the table of 200 rows drawn (median of 15,
//                        into a game without cards, so that all 200 are offered)
// Prints one line: name<TAB>value<TAB>target.
require("node:test").after = () => {};
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
if (process.argv[2]) process.env.QV_BINARY = process.argv[2];
const h = require("../tests/browser/lib");

function workbook() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-sheets-bench-"));
  try {
    const lines = ["מילה,מילים אסורות"];
    for (let i = 1; i <= 200; i++) lines.push(`מילה${i},"אסור${i}, עוד אחת ${i}, שלישית, רביעית ${i}, חמישית"`);
    fs.writeFileSync(path.join(dir, "cards.csv"), lines.join("\n") + "\n");
    execFileSync(
      "soffice",
      ["--headless", "--infilter=CSV:44,34,76,1", "--convert-to", "xlsx", "--outdir", dir, "cards.csv"],
      {
        cwd: dir,
        env: { ...process.env, HOME: dir },
        stdio: "ignore",
      }
    );
    return fs.readFileSync(path.join(dir, "cards.xlsx"));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const bytes = workbook();
  const host = await h.startHost(null, { prefs: { accepted: true } });
  try {
    const page = await h.openPage(null, host, "/", { viewport: { width: 1400, height: 1000 } });
    await page.waitForFunction(() => typeof shell === "object" && shell && document.querySelector("#cards .addrow"));
    const times = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      shell.load(Core.blank(), "");
      const out = [];
      for (let k = 0; k < 15; k++) {
        const file = new File([bytes], "cards.xlsx");
        const t0 = performance.now();
        await Sheets.openFile(file);
        void document.body.offsetHeight;
        out.push(performance.now() - t0);
        if (document.querySelectorAll("#sheetRows tbody tr").length !== 200) throw new Error("not 200 rows");
        Base.close("sheetDlg");
      }
      return out;
    }, bytes.toString("base64"));
    times.sort((a, b) => a - b);
    console.log(`sheets_import200_ms\t${times[times.length >> 1].toFixed(1)} ms\t< 300 ms`);
  } finally {
    await host.stop();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  }
);
