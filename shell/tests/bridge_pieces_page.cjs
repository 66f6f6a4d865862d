// The page bridge as a page runs it, fed the shell's deliveries of one
// event: node bridge_pieces_page.cjs <bridge script> <deliveries> <texts> [late]
// (the deliveries one script a line, the texts the event's whole texts in
// the same order, one JSON string a line; with `late`, the listener comes
// only before delivery number `late`, so that those before it reach none).
// For each delivery a listener gets it checks that the value equals
// JSON.parse of the whole text, and counts the list entries that are the
// very objects of the value before (kept, not parsed again) and the lists
// that are the very list at the same place in the value before (sameLists).
// Prints {"checked", "kept", "sameLists", "mismatches": [...]} and exits 0.
"use strict";
const fs = require("node:fs");
const util = require("node:util");
const vm = require("node:vm");

const [bridgePath, deliveriesPath, textsPath, lateArg] = process.argv.slice(2);
const late = Number(lateArg ?? 0);
const lines = (path) => fs.readFileSync(path, "utf8").split("\n").filter((l) => l.length > 0);
const posted = [];
const handler = { postMessage: (text) => posted.push(JSON.parse(text)) };
globalThis.window = globalThis;
globalThis.location = { protocol: "test:" };
globalThis.addEventListener = () => {};
globalThis.webkit = { messageHandlers: new Proxy({}, { get: () => handler }) };
vm.runInThisContext(fs.readFileSync(bridgePath, "utf8"));

const got = [];
function listen() {
  window.__ZELTO__.listen("runtime-state", (value) => got.push(value));
  for (const call of posted.splice(0)) window.__ZELTO_IPC__.settle(call.id, true, null);
}
if (late === 0) listen();

// The lists of `value` that are the very list at the same place in
// `before` (what such a list or a kept object holds is not counted again).
function sameLists(value, before) {
  if (!value || typeof value !== "object" || !before || typeof before !== "object") return 0;
  if (value === before) return Array.isArray(value) ? 1 : 0;
  let n = 0;
  for (const key of Object.keys(value)) n += sameLists(value[key], before[key]);
  return n;
}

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
let same = 0;
let checked = 0;
let before = new Map();
let last = null;
setImmediate(() => {
  deliveries.forEach((script, i) => {
    if (late > 0 && i === late) listen();
    const count = got.length;
    vm.runInThisContext(script);
    if (i < late) return;
    checked++;
    if (got.length !== count + 1) return mismatches.push({ state: i, error: "no value delivered" });
    const value = got[got.length - 1];
    same += sameLists(value, last);
    last = value;
    if (!util.isDeepStrictEqual(value, JSON.parse(texts[i]))) {
      mismatches.push({ state: i, got: JSON.stringify(value).slice(0, 400), want: texts[i].slice(0, 400) });
    }
    const now = entriesOf(value);
    for (const [text, object] of now) if (before.get(text) === object) kept++;
    before = now;
  });
  console.log(JSON.stringify({ checked, kept, sameLists: same, mismatches }));
});
