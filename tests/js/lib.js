// Loads page modules (web/js/*.js) into a fresh Node `vm` context, the way a page's script
// bundle shares one global scope, and hands back their module objects.
//
//   const { load, plain } = require("./lib");
//   const { Common, Core } = load(["common", "core"]);
//
// The context gets the browser facilities that pure modules use (TextEncoder, TextDecoder,
// btoa, atob, crypto) and whatever `globals` adds. Values made inside the context have that
// context's prototypes, so compare them with `plain(value)` (a JSON copy) or assert.deepEqual.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ROOT = path.resolve(__dirname, "..", "..");
const WEB_JS = path.join(ROOT, "web", "js");

// "core" is Core, "game/state" GameState.
const moduleName = (file) =>
  file
    .split("/")
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join("");
const UPPER = { uikit: "UIKit", printpage: "PrintPage" };

function load(files, globals = {}) {
  const context = vm.createContext({
    TextEncoder,
    TextDecoder,
    btoa,
    atob,
    crypto: globalThis.crypto,
    console,
    ...globals,
  });
  const modules = { context };
  for (const file of files) {
    const full = path.join(WEB_JS, `${file}.js`);
    // The host fills the site's host name in when it builds its profile; here the default.
    const source = fs.readFileSync(full, "utf8").replaceAll("__SITEHOST__", "qelvorastimba.example");
    vm.runInContext(source, context, { filename: full });
  }
  for (const file of files) {
    const name = UPPER[file] || moduleName(file);
    // Top-level `const` bindings are not properties of the context object; read them by name.
    modules[name] = vm.runInContext(`typeof ${name} === "undefined" ? undefined : ${name}`, context);
  }
  modules.run = (code) => vm.runInContext(code, context);
  return modules;
}

const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

module.exports = { load, plain, ROOT };
