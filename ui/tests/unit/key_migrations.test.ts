import { beforeEach, describe, expect, it } from "vitest";
import { ANCHOR_DONE_PREFIX, BRAND_DONE_PREFIX, migrateAccountKeys } from "../../src/shell/key_migrations";

const rooms = [{ id: "r1", tiktokId: "host_one", tiktokUniqueId: "7001" }];
const stored = () => Object.fromEntries(Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).map((k) => [k, localStorage.getItem(k)]));

beforeEach(() => localStorage.clear());

describe("one-time key migrations", () => {
  it("renames the older brand prefixes once, keeping a value already under the new name", () => {
    Object.entries({
      "KV-device-id": "old-device",
      "ZELTOP-device-id": "kept-device",
      "KV-device-name": "Studio",
      "KV:last-room:u1": "r1",
      "KV:operation-panel-cache:v1:pk:u1:r1:p:s": "{}",
      "KV:unrelated": "stays",
    }).forEach(([k, v]) => localStorage.setItem(k, v));
    migrateAccountKeys(localStorage, { userId: "u1", rooms: [], presetSelections: {} });
    expect(stored()).toMatchObject({
      "ZELTOP-device-id": "kept-device",
      "ZELTOP-device-name": "Studio",
      "ZELTOP:last-room:u1": "r1",
      "ZELTOP:operation-panel-cache:v1:pk:u1:r1:p:s": "{}",
      "KV:unrelated": "stays",
      [BRAND_DONE_PREFIX + "u1"]: "1",
    });
    expect(stored()["KV-device-id"]).toBeUndefined();
    // Done once: a key written later under the old name stays.
    localStorage.setItem("KV:last-room:u1", "r2");
    migrateAccountKeys(localStorage, { userId: "u1", rooms: [], presetSelections: {} });
    expect(localStorage.getItem("KV:last-room:u1")).toBe("r2");
  });

  it("re-keys the TikTok-id caches to room and unique ids and moves the preset selections", () => {
    localStorage.setItem(BRAND_DONE_PREFIX + "u1", "1");
    Object.entries({
      "zelto:operations:selected-preset:v1:u1:host_one": "p9",
      "KV:profile-border:recent:u1:dev:host_one": "[1]",
      "KV:profile-border:recent-stats:u1:dev:host_one:r1": "{}",
      "gift-selector-cache": JSON.stringify({ host_one: { gifts: 3 }, other: 1 }),
      "zelto:cache-anchor-migration:v1:done:u1": "1",
    }).forEach(([k, v]) => localStorage.setItem(k, v));
    const selections = migrateAccountKeys(localStorage, {
      userId: "u1",
      rooms,
      presetSelections: { host_one: { pk: "p1" }, r1: { free: "p2" } },
    });
    expect(selections).toEqual({ r1: { pk: "p1", free: "p2" } });
    expect(stored()).toEqual({
      [BRAND_DONE_PREFIX + "u1"]: "1",
      [ANCHOR_DONE_PREFIX + "u1"]: "1",
      "KV:operations:selected-preset:v1:u1:r1": "p9",
      "KV:profile-border:recent:u1:dev:7001": "[1]",
      "KV:profile-border:recent-stats:u1:dev:7001:r1": "{}",
      "gift-selector-cache": JSON.stringify({ other: 1, "7001": { gifts: 3 } }),
    });
  });
});
