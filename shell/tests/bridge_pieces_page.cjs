// The page bridge as a page runs it, fed the shell's deliveries of one
// event: node bridge_pieces_page.cjs <bridge script> <deliveries> <texts>
// (the deliveries one script a line, the texts the event's whole texts in
// the same order, one JSON string a line). For each delivery it checks that
// the value a listener got equals JSON.parse of the whole text, and counts
// the list entries that are the very objects of the value before (kept, not
// parsed again). Prints {"checked", "kept", "mismatches": [...]} and exits 0.
"use strict";
const fs = require("node:fs");
const util = require("node:util");
const vm = require("node:vm");

const [bridgePath, deliveriesPath, textsPath] = process.argv.slice(2);
const lines = (path) => fs.readFileSync(path, "utf8").split("\n").filter((l) => l.length > 0);
const posted = [];
const handler = { postMessage: (text) => posted.push(JSON.parse(text)) };
globalThis.window = globalThis;
globalThis.location = { protocol: "test:" };
globalThis.addEventListener = () => {};
globalThis.webkit = { messageHandlers: new Proxy({}, { get: () => handler }) };
vm.runInThisContext(fs.readFileSync(bridgePath, "utf8"));

const got = [];
window.__ZELTO__.listen("runtime-state", (value) => got.push(value));
for (const call of posted.splice(0)) window.__ZELTO_IPC__.settle(call.id, true, null);

// The objects of every list inside `value`, by their JSON text.
function entriesOf(value, out = new Map()) {
  if (Array.isArray(value)) {
    for (const item of value) {
      if (item && typeof item === "object") out.set(JSON.stringify(item), item);
      entriesOf(item, out);
    }
  } else if (value && typeof value === "object") {
    for (const key of Object.keys(value)) entriesOf(value[key], out);
  }
  return out;
}

const texts = lines(textsPath).map((l) => JSON.parse(l));
const deliveries = lines(deliveriesPath);
const mismatches = [];
let kept = 0;
let before = new Map();
setImmediate(() => {
  deliveries.forEach((script, i) => {
    const count = got.length;
    vm.runInThisContext(script);
    if (got.length !== count + 1) return mismatches.push({ state: i, error: "no value delivered" });
    const value = got[got.length - 1];
    if (!util.isDeepStrictEqual(value, JSON.parse(texts[i]))) {
      mismatches.push({ state: i, got: JSON.stringify(value).slice(0, 400), want: texts[i].slice(0, 400) });
    }
    const now = entriesOf(value);
    for (const [text, object] of now) if (before.get(text) === object) kept++;
    before = now;
  });
  console.log(JSON.stringify({ checked: deliveries.length, kept, mismatches }));
});
