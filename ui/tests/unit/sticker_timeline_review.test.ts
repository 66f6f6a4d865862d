import { createPinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, nextTick, ref } from "vue";

// The vendor: four rounds of session s1 (round 3 the current one), no stored gifts.
vi.mock("../../src/api/sessions", () => ({
  sessionsApi: {
    rounds: async () => ({
      success: true,
      data: [
        { id: "r1", roundNumber: 1, startTime: 10, endTime: 20 },
        { id: "r0", roundNumber: 0 },
        { id: "r3", roundNumber: 3, startTime: 50 },
        { id: "r2", roundNumber: 2, startTime: 30, endTime: 40 },
      ],
    }),
    giftTimeline: async () => ({ success: true, data: { items: [], nextCursor: null, hasMore: false, totalCount: 0, totalVotes: 0, rounds: [] } }),
    roundGifts: async () => ({ success: true, data: [] }),
  },
}));

import { useStickerTimeline } from "../../src/pages/operations/sticker/use_sticker_timeline";

const flush = async () => {
  await nextTick();
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// The composable inside a bare component, so the timeline is disposed on unmount.
function reviewPanel() {
  let timeline!: ReturnType<typeof useStickerTimeline>;
  const app = createApp({
    setup() {
      timeline = useStickerTimeline({
        cycle: { caller: () => ({}) } as any,
        timelineSession: ref({ id: "s1", status: "ended", currentRound: 3, currentRoundId: "r3" } as any),
        snap: ref(null),
        status: ref("ended") as any,
        anchors: ref([]),
        texts: () => ({ unknownUser: "?", giftFallback: "gift" }),
        fail: () => {},
      });
      return () => null;
    },
  });
  app.use(createPinia()).mount(document.createElement("div"));
  return { timeline, stop: () => app.unmount() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the sticker timeline's review selector", () => {
  it("offers the earlier rounds newest first, without the current round or round zero", async () => {
    const panel = reviewPanel();
    await flush();
    expect(panel.timeline.reviewChoices.value.map((r) => r.id)).toEqual(["r2", "r1"]);
    panel.stop();
  });

  it("steps older and newer within the current round and the oldest one", async () => {
    const panel = reviewPanel();
    await flush();
    // Each step from where the previous one left the selector.
    const steps: [number, string | null, boolean][] = [
      [1, "r2", true],
      [1, "r1", true],
      [1, "r1", true],
      [-1, "r2", true],
      [-1, null, false],
      [-1, null, false],
    ];
    const seen: [number, string | null, boolean][] = [];
    for (const [delta] of steps) {
      panel.timeline.stepReview(delta);
      await flush();
      seen.push([delta, panel.timeline.reviewRoundId.value, panel.timeline.reviewing.value]);
    }
    expect(seen).toEqual(steps);
    panel.stop();
  });
});
