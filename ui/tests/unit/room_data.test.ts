import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it, vi } from "vitest";

const vendor = vi.hoisted(() => ({ answers: [] as ((answer: unknown) => void)[] }));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: () => new Promise((resolve) => vendor.answers.push(resolve)),
}));

import { chooseRoom, loadRoomData, presetsLoadedFor } from "../../src/pages/room_data";
import { useAppStore, type Room } from "../../src/stores/app";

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

describe("the room's presets", () => {
  it("count as none only once the vendor answered, not while they load", async () => {
    setActivePinia(createPinia());
    const store = useAppStore();
    store.user = { id: "u1", accessToken: "tok" } as never;
    store.currentRoom = { id: "r1", tiktokId: "t1" };
    const loading = loadRoomData(store, { silent: true });
    expect(presetsLoadedFor.value).toBeNull();
    await vi.waitFor(() => expect(vendor.answers.length).toBe(3));
    vendor.answers.splice(0).forEach((answer) => answer({ success: true, data: [] }));
    await loading;
    expect([presetsLoadedFor.value, store.presets]).toEqual(["r1", []]);
  });
});
