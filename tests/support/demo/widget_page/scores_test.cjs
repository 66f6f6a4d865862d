// The demo widget page keeps the scores of the last state frame while event
// frames arrive in between.
const test = require("node:test");
const assert = require("node:assert");
const { newestAnchors, rowsOf } = require("./scores.js");

const state = (anchors) => ({ type: "state", widget: "main", payload: { anchors } });
const event = (payload) => ({ type: "event", widget: "main", payload });

test("an event frame after a state keeps that state's anchors", () => {
  const mia = [{ id: "a1", name: "Mia", score: 12 }];
  const cases = [
    { frames: [], anchors: null },
    { frames: [event({ giftId: 5 })], anchors: null },
    { frames: [state(mia)], anchors: mia },
    { frames: [state(mia), event({ giftId: 5 }), event({ type: "comment" })], anchors: mia },
    { frames: [state([]), state(mia), event({ anchors: "not a list" })], anchors: mia },
    { frames: [state(mia), event({}), state([])], anchors: [] },
  ];
  for (const { frames, anchors } of cases) assert.deepStrictEqual(newestAnchors(frames), anchors);
});

test("rows show a name and a whole score for any anchor shape", () => {
  assert.deepStrictEqual(rowsOf([{ id: "a1", name: "Mia", score: 12.6 }, { id: "a2", score: "x" }, {}]), [
    { name: "Mia", score: "13" },
    { name: "a2", score: "0" },
    { name: "", score: "0" },
  ]);
});
