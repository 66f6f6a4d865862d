import { describe, expect, it } from "vitest";
import { snapshotSelection } from "../../src/pages/operations/anchor_selection";
import { adjustmentsAffectProgress, mainActionKey, roundStatusKey } from "../../src/pages/operations/panel_support";

describe("what the single-anchor panels share", () => {
  it.each([
    ["the snapshot's selected anchor", { free: { selectedAnchorId: "b" }, activeAnchorId: "c" }, "b"],
    ["else its active anchor", { activeAnchorId: 3 }, "3"],
    ["else the first, when the snapshot's is not in the preset", { free: { selectedAnchorId: "zz" } }, "a"],
    ["the first without a snapshot", null, "a"],
  ])("selects %s", (_name, snapshot, selected) => {
    expect(snapshotSelection(snapshot, ["a", "b", "3"])).toBe(selected);
  });

  it("selects nobody in a preset without anchors", () => {
    expect(snapshotSelection({ free: { selectedAnchorId: "b" } }, [])).toBeNull();
  });

  it.each([
    [{ ticketAdjustmentAffectsProgress: true }, true],
    [{ ticket_adjustment_affects_progress: true }, true],
    [{ ticketAdjustmentAffectsProgress: false, ticket_adjustment_affects_progress: true }, false],
    [{}, false],
    [null, false],
  ])("reads the room's progress setting from %j: %s", (room, on) => {
    expect(adjustmentsAffectProgress(room)).toBe(on);
  });

  it("labels the main button and the round's status", () => {
    expect((["idle", "running", "paused", "ended"] as const).map(mainActionKey)).toEqual([
      "operationPanel.common.start",
      "operationPanel.common.pause",
      "operationPanel.common.resume",
      "operationPanel.common.start",
    ]);
    expect([roundStatusKey("ended", false), roundStatusKey("idle", true)]).toEqual(["operationPanel.common.ended", "operationPanel.common.standby"]);
  });
});
