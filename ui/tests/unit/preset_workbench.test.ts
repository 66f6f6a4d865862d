import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  configOfVendor,
  gameConfigBody,
  mergeAnchor,
  newPresetName,
  presetOfVendor,
  runtimePreset,
  targetGiftList,
} from "../../src/domain/preset_record";
import { createSavePipeline, pendingPresetSaves, type SaveKind } from "../../src/pages/mode_page_kit/save_pipeline";

const defaults = (mode: string) => ({ default: mode, display: { a: true, b: true } });

describe("preset records", () => {
  it.each([
    ["PK", "pk"], ["FREE", "free"], ["SOLO", "solo"], ["MULTI_PK", "multi_pk"], ["STICKER", "sticker"], ["free", "sticker"], [undefined, "sticker"],
  ])("vendor mode %j is %s", (gameMode, mode) => {
    expect(presetOfVendor({ gameMode }, defaults).mode).toBe(mode);
  });

  it.each([
    ["the member of the mode", '{"free":{"roundDuration":60},"pk":{}}', "free", { roundDuration: 60 }],
    ["an older flat layout", '{"roundDuration":60}', "free", { roundDuration: 60 }],
    ["the sticker's older key", '{"stickerMode":{"x":1}}', "sticker", { x: 1 }],
    ["a PK member over the defaults, the right avatar following the avatar", '{"pk":{"showAvatar":false,"display":{"b":false}}}', "pk",
      { default: "pk", showAvatar: false, showRightAvatar: false, display: { a: true, b: false } }],
    ["unreadable text gives the defaults", "{oops", "solo", { default: "solo", display: { a: true, b: true } }],
    ["another mode's member gives the defaults", '{"pk":{"advantage":1}}', "solo", { default: "solo", display: { a: true, b: true } }],
  ])("configuration: %s", (_n, configJson, mode, expected) => {
    expect(configOfVendor(configJson, mode as any, defaults)).toEqual(expected);
  });

  it("maps the record with its anchors, gifts and times", () => {
    const p = presetOfVendor({
      id: "p1", name: "Config1", gameMode: "FREE", targetGiftsJson: "", widgetToken: "w",
      anchors: [{ id: "a1", name: "Mia", avatarUrl: "https://x/m.png", displayOrder: 3 }],
    }, defaults, 42);
    expect(p).toMatchObject({ id: "p1", targetGifts: { targetGifts: [] }, createdAt: 42, displayOrder: 0 });
    expect(p.anchors[0]).toEqual({
      id: "a1", tiktokId: "", name: "Mia", avatar: "https://x/m.png", exclusiveGiftId: null, exclusiveGiftIconUrl: null,
      exclusiveGiftName: null, totalScore: 0, isEliminated: false, isActive: true, order: 3,
    });
    expect(presetOfVendor({ targetGiftsJson: '{"targetGifts":[{"giftId":"1"}]}' }, defaults).targetGifts).toEqual({ targetGifts: [{ giftId: "1" }] });
  });

  it("merges library anchors: name and id when not empty, avatar and gift always", () => {
    const anchor = presetOfVendor({ anchors: [{ id: "a", name: "Old", tiktokId: "old", avatarUrl: "x", exclusiveGiftId: "9" }] }, defaults).anchors[0];
    expect(mergeAnchor(anchor, [{ id: "a", name: "", tiktokId: "new", avatarUrl: null, exclusiveGiftId: "5", exclusiveGiftName: "Rose" }])).toMatchObject({
      name: "Old", tiktokId: "new", avatar: "", exclusiveGiftId: "5", exclusiveGiftName: "Rose", exclusiveGiftIconUrl: null,
    });
    const preset = presetOfVendor({ id: "p", gameMode: "FREE", anchors: [{ id: "a" }], targetGiftsJson: '{"targetGifts":[1]}' }, defaults);
    expect(runtimePreset(preset, [{ id: "a", name: "Lib" }])).toMatchObject({ id: "p", mode: "free", targetGifts: [1], anchors: [{ id: "a", name: "Lib", order: 0 }] });
  });

  it("wraps the configuration under the mode's key unless it has one, and unwraps target gifts", () => {
    expect(gameConfigBody("multi_pk", { a: 1 })).toEqual({ multiPk: { a: 1 } });
    expect(gameConfigBody("free", { free: { a: 1 } })).toEqual({ free: { a: 1 } });
    expect(gameConfigBody("sticker", { stickerMode: {} })).toEqual({ stickerMode: {} });
    expect(gameConfigBody("free", "x")).toBeUndefined();
    expect([targetGiftList({ targetGifts: [1] }), targetGiftList([2]), targetGiftList("x")]).toEqual([[1], [2], undefined]);
  });

  it("names a new preset after the count of its own mode", () => {
    expect(newPresetName("配置", [{ mode: "free" }, { mode: "pk" }, { mode: "free" }], "free")).toBe("配置3");
    expect(newPresetName("Config", [{ mode: "free" }], "solo")).toBe("Config1");
  });
});

describe("save pipeline", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function page(options: { fail?: boolean; hold?: boolean; locked?: boolean } = {}) {
    const saves: { kind: SaveKind; signature: string }[] = [];
    let release: () => void = () => {};
    const w = { text: "a", presetId: "p1" as string | null, locked: options.locked ?? false, fail: options.fail ?? false, valid: true, stale: false };
    const events: string[] = [];
    const pipeline = createSavePipeline({
      signature: () => JSON.stringify({ id: w.presetId, text: w.text }),
      presetId: () => w.presetId,
      locked: () => w.locked,
      canSchedule: () => w.valid,
      now: () => 1234,
      saved: (id) => events.push(id),
      stale: () => w.stale,
      reload: () => {
        events.push("reload");
        w.stale = false;
        w.text = "a";
      },
      save: async (kind, run) => {
        saves.push({ kind, signature: run.signature });
        if (options.hold) await new Promise<void>((r) => (release = r));
        if (!w.fail) run.updated();
      },
    });
    const edit = (text: string) => {
      w.text = text;
      pipeline.changed();
    };
    return { w, saves, events, pipeline, edit, release: () => release() };
  }

  it("typing saves once, 1000 ms after the last change", async () => {
    const p = page();
    await p.pipeline.load(() => {});
    for (const text of ["b", "bc", "bcd"]) {
      p.edit(text);
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(p.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(p.saves).toEqual([{ kind: "full", signature: '{"id":"p1","text":"bcd"}' }]);
    expect([p.pipeline.state.value, p.pipeline.savedAt.value, p.events]).toEqual(["saved", 1234, ["p1"]]);
    // Back to the saved text: nothing more to save.
    p.edit("x");
    p.edit("bcd");
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.saves).toHaveLength(1);
  });

  it("a change during a save produces a second save after it, and the first is registered as pending", async () => {
    const p = page({ hold: true });
    await p.pipeline.load(() => {});
    p.edit("b");
    await vi.advanceTimersByTimeAsync(1000);
    expect(pendingPresetSaves.has("p1")).toBe(true);
    p.edit("c");
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.saves).toHaveLength(1);
    p.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(pendingPresetSaves.has("p1")).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.saves.map((s) => s.signature)).toEqual(['{"id":"p1","text":"b"}', '{"id":"p1","text":"c"}']);
  });

  it("a locked preset gets the reduced save", async () => {
    const p = page({ locked: true });
    await p.pipeline.load(() => {});
    p.edit("b");
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.saves.map((s) => s.kind)).toEqual(["reduced"]);
  });

  it("a failed save keeps the edit, says failed, and waits for the next change or the retry", async () => {
    const p = page({ fail: true });
    await p.pipeline.load(() => {});
    p.edit("b");
    await vi.advanceTimersByTimeAsync(5000);
    expect([p.saves.length, p.pipeline.state.value, p.events]).toEqual([1, "failed", []]);
    expect(p.pipeline.baseline()).toBe('{"id":"p1","text":"a"}');
    p.w.fail = false;
    await p.pipeline.retrySave();
    expect([p.saves.length, p.pipeline.state.value]).toEqual([2, "saved"]);
  });

  it("invalid values cancel a pending save; loading another preset resets the state and drops the timer", async () => {
    const p = page();
    await p.pipeline.load(() => {});
    p.edit("b");
    p.w.valid = false;
    p.edit("c");
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.saves).toHaveLength(0);
    p.w.valid = true;
    p.edit("d");
    await p.pipeline.load(() => (p.w.presetId = "p2"));
    await vi.advanceTimersByTimeAsync(2000);
    expect([p.saves.length, p.pipeline.state.value, p.pipeline.loadGeneration()]).toEqual([0, "idle", 2]);
  });

  it("flushing and unmounting save a pending change at once, after the save in flight", async () => {
    const p = page();
    await p.pipeline.load(() => {});
    p.edit("b");
    await p.pipeline.flushPendingAutoSave();
    expect(p.saves).toHaveLength(1);
    await p.pipeline.flushPendingAutoSave();
    p.edit("c");
    await p.pipeline.unmountFlush();
    expect(p.saves.map((s) => s.signature)).toEqual(['{"id":"p1","text":"b"}', '{"id":"p1","text":"c"}']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.saves).toHaveLength(2);
  });

  it("a working copy taken over for another preset is reloaded instead of saved, and not flushed at unmount", async () => {
    const p = page();
    await p.pipeline.load(() => {});
    p.edit("the other preset's record");
    p.w.stale = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect([p.saves, p.events]).toEqual([[], ["reload"]]);
    p.edit("b");
    p.w.stale = true;
    await p.pipeline.unmountFlush();
    expect(p.saves).toEqual([]);
  });
});
