import { afterEach, describe, expect, it, vi } from "vitest";
import { computed, effectScope, ref } from "vue";

const vendor = vi.hoisted(() => ({ answers: new Map<string, (v: any) => void>(), calls: [] as string[] }));
vi.mock("../../src/api/sessions", () => ({
  sessionsApi: {
    // The answer's body goes through the caller's reader, as the request client does it.
    roundGifts: (_c: unknown, id: string, roundId: string, reading?: { readBody?: (r: Response) => Promise<unknown> }) => {
      const readBody = reading?.readBody;
      vendor.calls.push(`${id}/${roundId}`);
      const body = (v: any) => ({ arrayBuffer: async () => new TextEncoder().encode(JSON.stringify(v)).buffer }) as Response;
      return new Promise((resolve) => vendor.answers.set(`${id}/${roundId}`, (v) => resolve(readBody ? readBody(body(v)) : v)));
    },
  },
}));

import { ROUND_GIFTS_QUIET_MS, RoundGiftThrottle, useRoundGiftRecords } from "../../src/pages/operations/shared/round_gifts";
import { keepUnchangedRecords } from "../../src/pages/operations/shared/gift_record_lists";
import { localReader } from "../../src/pages/operations/shared/gift_records_reader";
import { giftRecordOf } from "../../src/pages/operations/shared/rankings";
import { useFreeRoundGifts } from "../../src/pages/operations/free/use_free_round_gifts";
import type { RoundEntry } from "../../src/pages/operations/free/free_rankings";

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// The free panel's live round (score 5, the runtime's `details`) in session
// s1, round r1, on a deck `shown` or not.
function liveRound(shownAtFirst: boolean, details: object[]) {
  const scope = effectScope();
  const shown = ref(shownAtFirst);
  const entry = ref({ key: "free-live-round-1", live: true, roundNumber: 1, baseScore: 5, giftDetails: details } as unknown as RoundEntry);
  scope.run(() =>
    useFreeRoundGifts({
      entry: computed(() => entry.value),
      session: computed(() => ({ id: "s1", currentRound: 1, currentRoundId: "r1" }) as any),
      serverRounds: ref([]),
      caller: () => ({}),
      shown,
    }),
  );
  return { scope, shown, entry };
}

describe("round gift loads", () => {
  afterEach(() => {
    vendor.answers.clear();
    vendor.calls.length = 0;
  });

  it("loads a round's gifts at most once per quiet time, and once more when it is over", () => {
    let now = 0;
    const pending: { fn: () => void; at: number }[] = [];
    const throttle = new RoundGiftThrottle(3000, () => now, {
      setTimeout: (fn, ms) => pending.push({ fn, at: now + ms }),
      clearTimeout: () => {},
    });
    const loads: string[] = [];
    throttle.request("r1", () => loads.push("r1"));
    throttle.request("r2", () => loads.push("r2"));
    now = 1000;
    throttle.request("r1", () => loads.push("r1 again"));
    throttle.request("r1", () => loads.push("r1 thrice"));
    expect(loads).toEqual(["r1", "r2"]);
    expect(pending.map((p) => p.at)).toEqual([3000]);
    now = 3000;
    pending.shift()!.fn();
    expect(loads).toEqual(["r1", "r2", "r1 again"]);
  });

  it("runs a forced load at once, in place of the one waiting", () => {
    let now = 0;
    const pending: { fn: () => void; id: number }[] = [];
    const cleared: unknown[] = [];
    const throttle = new RoundGiftThrottle(3000, () => now, {
      setTimeout: (fn) => pending.push({ fn, id: pending.length + 1 }),
      clearTimeout: (id) => cleared.push(id),
    });
    const loads: string[] = [];
    throttle.request("round-1", () => loads.push("first"));
    throttle.request("round-1", () => loads.push("waiting"));
    throttle.request("round-2", () => loads.push("other"));
    throttle.request("round-1", () => loads.push("forced"), true);
    expect([loads, cleared]).toEqual([["first", "other", "forced"], [1]]);
    now = 2999;
    throttle.request("round-1", () => loads.push("too soon"));
    expect(loads).toHaveLength(3);
  });

  it("keeps one session's records: another session's answer is dropped and its rounds load at once", async () => {
    const session = ref<any>({ id: "s1", currentRound: 1 });
    const scope = effectScope();
    const gifts = scope.run(() => useRoundGiftRecords({ session: computed(() => session.value), caller: () => ({}), panel: "Test" }))!;
    const request = () => gifts.request("round-1", { roundId: () => "r1" });
    request();
    await flush();
    vendor.answers.get("s1/r1")!({ success: true, data: [{ id: 5, userName: "Ann", giftName: "Rose", totalCost: 10 }] });
    await flush();
    expect(gifts.records.value["round-1"].map((g) => [g.messageId, g.userName])).toEqual([["5", "Ann"]]);

    gifts.request("round-2", { roundId: () => "r2" });
    await flush();
    session.value = { id: "s2", currentRound: 1 };
    await flush();
    expect(gifts.records.value).toEqual({});
    request();
    await flush();
    expect(vendor.calls).toEqual(["s1/r1", "s1/r2", "s2/r1"]);
    vendor.answers.get("s1/r2")!({ success: true, data: [{ id: 6 }] });
    await flush();
    expect(gifts.records.value).toEqual({});
    scope.stop();
  });

  it("asks again after the quiet time while the vendor holds fewer records than expected", async () => {
    vi.useFakeTimers();
    try {
      const scope = effectScope();
      const gifts = scope.run(() => useRoundGiftRecords({ session: computed(() => ({ id: "s1" }) as any), caller: () => ({}), panel: "Test" }))!;
      gifts.request("live", { roundId: () => "r9", again: (loaded) => loaded < 2 });
      await flush();
      vendor.answers.get("s1/r9")!({ success: true, data: [{ id: 1 }] });
      await flush();
      expect(vendor.calls).toEqual(["s1/r9"]);
      vi.advanceTimersByTime(ROUND_GIFTS_QUIET_MS);
      await flush();
      expect(vendor.calls).toEqual(["s1/r9", "s1/r9"]);
      vendor.answers.get("s1/r9")!({ success: true, data: [{ id: 1 }, { id: 2 }] });
      await flush();
      vi.advanceTimersByTime(ROUND_GIFTS_QUIET_MS);
      await flush();
      expect([vendor.calls.length, gifts.records.value.live.length]).toEqual([2, 2]);
      scope.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the objects of the records that did not change, and the list itself when none did", () => {
    const texts = { unknownUser: "?", giftFallback: "gift" };
    const load = (raw: object[]) => raw.map((g) => giftRecordOf(g, texts));
    const a = { id: 1, userName: "Ann", giftName: "Rose", totalCost: 10 };
    const b = { id: 2, userName: "Bo", giftName: "Rose", totalCost: 5 };
    const c = { id: 3, userName: "Cy", giftName: "Lion", totalCost: 50 };
    const held = load([a, b]);
    // Each row: the next answer, which of its records are held objects
    // (by index in `held`, -1 for a new one), and whether the list is `held`.
    const rows: [object[], number[], boolean][] = [
      [[a, b], [0, 1], true],
      [[a, b, c], [0, 1, -1], false],
      [[b, a], [1, 0], false],
      [[a, { ...b, totalCost: 6 }], [0, -1], false],
      [[{ ...a, bindType: "MANUAL", assignedAnchorId: "x" }, b], [-1, 1], false],
      [[b], [1], false],
      [[], [], false],
    ];
    for (const [answer, kept, same] of rows) {
      const fresh = load(answer);
      const out = keepUnchangedRecords(held, fresh);
      expect(out).toEqual(fresh);
      expect(out.map((r) => held.indexOf(r))).toEqual(kept);
      expect(out === held).toBe(same);
    }
  });

  it("leaves the held list alone when the vendor answers the same records again", async () => {
    const scope = effectScope();
    const gifts = scope.run(() => useRoundGiftRecords({ session: computed(() => ({ id: "s1" }) as any), caller: () => ({}), panel: "Test" }))!;
    const answer = () => ({ success: true, data: [{ id: 1, userName: "Ann" }, { id: 2, userName: "Bo" }] });
    gifts.request("live", { roundId: () => "r1", force: true });
    await flush();
    vendor.answers.get("s1/r1")!(answer());
    await flush();
    const first = gifts.records.value;
    gifts.request("live", { roundId: () => "r1", force: true });
    await flush();
    vendor.answers.get("s1/r1")!(answer());
    await flush();
    expect(vendor.calls).toHaveLength(2);
    expect(gifts.records.value).toBe(first);
    scope.stop();
  });
  it("takes the whole list, keeping the objects that did not change, when the reader no longer holds the panel's list", async () => {
    const reader = localReader();
    const scope = effectScope();
    const gifts = scope.run(() => useRoundGiftRecords({ session: computed(() => ({ id: "s1" }) as any), caller: () => ({}), panel: "Test", reader }))!;
    const load = async (data: object[]) => {
      gifts.request("live", { roundId: () => "r1", force: true });
      await flush();
      vendor.answers.get("s1/r1")!({ success: true, data });
      await flush();
      return gifts.records.value.live;
    };
    const first = await load([{ id: 1, userName: "Ann" }, { id: 2, userName: "Bo" }]);
    reader.forget("");
    const second = await load([{ id: 1, userName: "Ann" }, { id: 2, userName: "Bob" }, { id: 3, userName: "Cy" }]);
    expect(second.map((g) => g.userName)).toEqual(["Ann", "Bob", "Cy"]);
    expect(second.map((g) => first.indexOf(g))).toEqual([0, -1, -1]);
    // And builds on the new list from then on.
    const third = await load([{ id: 1, userName: "Ann" }, { id: 2, userName: "Bob" }, { id: 3, userName: "Cy" }]);
    expect(third).toBe(second);
    scope.stop();
  });

  it("loads the live round's gifts only while the deck is shown", async () => {
    vi.useFakeTimers();
    const { scope, shown, entry } = liveRound(false, [{}, {}]);
    await flush();
    entry.value = { ...entry.value, baseScore: 9 };
    await flush();
    expect(vendor.calls).toEqual([]);
    shown.value = true;
    await flush();
    expect(vendor.calls).toEqual(["s1/r1"]);
    // Hidden again before the vendor answers short of the runtime's count:
    // it does not ask again once the quiet time is over.
    shown.value = false;
    vendor.answers.get("s1/r1")!({ success: true, data: [{ id: 1 }] });
    await flush();
    vi.advanceTimersByTime(ROUND_GIFTS_QUIET_MS);
    await flush();
    expect(vendor.calls).toEqual(["s1/r1"]);
    scope.stop();
    vi.useRealTimers();
  });

  it("drops a load that waited out the quiet time when the deck went behind another page meanwhile", async () => {
    vi.useFakeTimers();
    try {
      const { scope, shown, entry } = liveRound(true, []);
      await flush();
      // The score moves inside the quiet time: a load waits for its end.
      entry.value = { ...entry.value, baseScore: 9 };
      await flush();
      shown.value = false;
      vi.advanceTimersByTime(ROUND_GIFTS_QUIET_MS);
      await flush();
      expect(vendor.calls).toEqual(["s1/r1"]);
      scope.stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
