"use strict";
// The print page prints by itself only when its query sets the key auto to 1.
const test = require("node:test");
const assert = require("node:assert/strict");
const { load } = require("./lib");

const { Kit } = load(["common", "core", "kit"]);

test("only the query key auto set to 1 asks for printing by itself", () => {
  const cases = [
    ["?auto=1", true],
    ["?auto=1&job=ab12", true],
    ["?job=ab12&auto=1", true],
    ["?job=ab12&auto=1&x=2", true],
    ["", false],
    ["?job=ab12", false],
    ["?xauto=1", false],
    ["?job=1&xauto=1", false],
    ["?auto=10", false],
    ["?auto=0", false],
    ["?auto", false],
    ["?job=auto=1", false],
  ];
  for (const [search, auto] of cases) assert.equal(Kit.autoPrint(search), auto, search);
});
