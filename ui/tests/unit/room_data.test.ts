import { describe, expect, it } from "vitest";
import { chooseRoom } from "../../src/shell/room_data";
import type { Room } from "../../src/stores/app";

const rooms = [{ id: "a" }, { id: "b" }] as Room[];

describe("chooseRoom", () => {
  it.each([
    ["keeps the current room while it is listed", { id: "b" }, "a", "b"],
    ["takes the last used room when the current one is gone", { id: "x" }, "a", "a"],
    ["takes the last used room when there is no current one", null, "b", "b"],
    ["falls back to the first room for an empty last id", null, "", "a"],
    ["falls back to the first room for an unknown last id", null, "zz", "a"],
    ["falls back to the first room without a last id", null, null, "a"],
  ])("%s", (_name, current, lastId, expected) => {
    expect(chooseRoom(rooms, current as Room | null, lastId)?.id).toBe(expected);
  });

  it("answers null when there are no rooms", () => {
    expect(chooseRoom([], { id: "a" } as Room, "a")).toBeNull();
  });
});
