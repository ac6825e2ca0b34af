// The linter of the page scripts (script/format-check runs it): the modules of web/js, the
// editor's decks and the scripts inside the page templates of web/pages. Every name a script
// uses must be declared (no-undef): by the browser, by the script itself, or by a module that
// every page taking the script in holds. So a misspelt name, or a call into a module that
// some page of the script lacks, fails here and not in a user's window.
const js = require("@eslint/js");
const globals = require("globals");

// The page modules, each one global made once at load, by the pages that carry them. The
// bundle (common, edit, play, uikit, core, in that order) rides in every page; the rest is
// taken in by one page only, after the bundle.
const BUNDLE = ["Common", "Edit", "Play", "UIKit", "Core"];
const PAGES = {
  editor: [...BUNDLE, "Base", "Decks", "Editor", "Sheets"],
  game: [...BUNDLE, "GameState", "GameScreens", "GameLink", "Game"],
  print: [...BUNDLE, "PrintPage"],
};
const EVERY_PAGE = Object.keys(PAGES);

// Each script: the pages that carry it, and the modules it calls, each of which must be on
// every one of those pages. A module of web/js that is not listed here is taken to live on
// the game page, with the modules of that page; a new module adds its own line.
const SCRIPTS = {
  "web/js/common.js": { on: EVERY_PAGE, uses: [] },
  "web/js/edit.js": { on: EVERY_PAGE, uses: ["Common"] },
  "web/js/play.js": { on: EVERY_PAGE, uses: ["Common"] },
  "web/js/uikit.js": { on: EVERY_PAGE, uses: ["Common"] },
  "web/js/core.js": { on: EVERY_PAGE, uses: ["Common"] },
  "web/js/base.js": { on: ["editor"], uses: ["Common"] },
  "web/pages/decks.js": { on: ["editor"], uses: ["Common", "Core"] },
  "web/js/editor.js": { on: ["editor"], uses: ["Common", "Core", "Edit", "UIKit", "Base", "Decks"] },
  "web/js/sheets.js": { on: ["editor"], uses: ["Common", "Core", "Base"] },
  "web/js/printpage.js": { on: ["print"], uses: ["Common", "Core"] },
  "web/js/game/state.js": { on: ["game"], uses: ["Common", "Core"] },
  "web/js/game/screens.js": { on: ["game"], uses: ["Common", "Play", "Core", "GameState"] },
  "web/js/game/link.js": { on: ["game"], uses: ["GameState"] },
  "web/js/game/page.js": { on: ["game"], uses: ["Common", "Play", "Core", "GameState", "GameScreens", "GameLink"] },
  "web/pages/editor.html": { on: ["editor"], uses: ["Editor", "Sheets"] },
  "web/pages/kit.html": { on: ["print"], uses: ["PrintPage"], fills: ["__DATA__", "__PARTS__"] },
  "web/pages/play.html": { on: ["game"], uses: ["Game"], fills: ["__DATA__"] },
};

for (const [file, s] of Object.entries(SCRIPTS)) {
  for (const m of s.uses) {
    const lacking = s.on.filter((page) => !PAGES[page].includes(m));
    if (lacking.length) throw new Error(`eslint.config.js: ${file} calls ${m}, which the ${lacking[0]} page lacks`);
  }
}

const readonly = (names) => Object.fromEntries(names.map((n) => [n, "readonly"]));

// The scripts of a page template, as one text with every other line blanked, so that the
// linter's lines are the template's. A line that is only a placeholder (a module or the bundle
// the host puts there) goes too; a placeholder inside code stays, declared as a name.
const templates = {
  preprocess(text) {
    const out = text.split("\n").map(() => "");
    const lines = text.split("\n");
    let inside = false;
    lines.forEach((line, i) => {
      let rest = line;
      let code = "";
      while (rest !== "") {
        if (!inside) {
          const at = rest.search(/<script\b[^>]*>/i);
          if (at < 0) break;
          rest = rest.slice(at + rest.slice(at).indexOf(">") + 1);
          inside = true;
        } else {
          const end = rest.search(/<\/script>/i);
          code += end < 0 ? rest : rest.slice(0, end);
          if (end < 0) break;
          rest = rest.slice(end + "</script>".length);
          inside = false;
          code += " ";
        }
      }
      out[i] = /^\s*__[A-Z]+__\s*$/.test(code) ? "" : code;
    });
    return [{ text: out.join("\n"), filename: "page.js" }];
  },
  postprocess: (messages) => messages.flat(),
  supportsAutofix: false,
};

const base = {
  languageOptions: { ecmaVersion: "latest", sourceType: "script", globals: { ...globals.browser } },
  linterOptions: { reportUnusedDisableDirectives: "error" },
  rules: {
    ...js.configs.recommended.rules,
    "no-undef": "error",
    // A module's own global is used by the pages that take it in, not by its file.
    "no-unused-vars": ["error", { vars: "local", args: "none", caughtErrors: "none" }],
    // Every module runs strict: its one top-level function says so.
    strict: ["error", "function"],
  },
};

const listed = Object.keys(SCRIPTS).filter((f) => f.endsWith(".js"));

module.exports = [
  { files: ["web/js/**/*.js", "web/pages/**/*.js"], ...base },
  { files: ["web/js/**/*.js"], ignores: listed, languageOptions: { globals: readonly(PAGES.game) } },
  { files: ["web/pages/**/*.html"], plugins: { page: { processors: { templates } } }, processor: "page/templates" },
  { files: ["web/pages/**/*.html/*.js"], ...base },
  ...Object.entries(SCRIPTS).map(([file, s]) => ({
    files: file.endsWith(".html") ? [file + "/*.js"] : [file],
    languageOptions: { globals: readonly([...s.uses, ...(s.fills || [])]) },
  })),
];
