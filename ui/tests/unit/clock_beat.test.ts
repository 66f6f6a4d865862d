// The page's clocks on one beat: every ticker's ticks at the same instants
// (one frame for what changes together), on the round clock's second.
import { afterEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import { BEAT_LATE_MS, clockBeat } from "../../src/shell/clock_beat";

describe("the clock beat", () => {
  afterEach(() => vi.useRealTimers());

  // The instants at which each ticker's clock changed, in `ms` from the start.
  function record(phase: () => number, periods: number[], ms: number, start = 100_000) {
    vi.useFakeTimers({ now: start });
    const beat = clockBeat(phase);
    const seen = periods.map(() => [] as number[]);
    const tickers = periods.map((p, i) => {
      const t = beat.ticker(p);
      watch(t.now, (now) => seen[i].push(now), { flush: "sync" });
      return t;
    });
    vi.advanceTimersByTime(ms);
    return { seen, tickers };
  }

  it("ticks the second's tickers at instants the quarter's tickers tick too, on the phase", () => {
    const { seen } = record(() => 437, [250, 1000], 3000, 100_100);
    const late = BEAT_LATE_MS;
    expect(seen[1]).toEqual([100_437 + late, 101_437 + late, 102_437 + late]);
    expect(seen[0]).toEqual([100_187, 100_437, 100_687, 100_937, 101_187, 101_437, 101_687, 101_937, 102_187, 102_437, 102_687, 102_937].map((t) => t + late));
    for (const t of seen[1]) expect(seen[0]).toContain(t);
  });

  it("turns a countdown on the round clock's second, within the beat's lateness", () => {
    const endsAt = 110_437;
    const { seen } = record(() => endsAt, [1000], 4000, 105_000);
    const shown = seen[0].map((now) => Math.ceil((endsAt - now) / 1000));
    expect(shown).toEqual([5, 4, 3, 2]);
    expect(seen[0].map((now) => now - BEAT_LATE_MS)).toEqual([105_437, 106_437, 107_437, 108_437]);
  });

  it("follows a new phase after the tick already set, and keeps no timer once its tickers stop", () => {
    let phase = 0;
    const { seen, tickers } = record(() => phase, [1000], 1500, 100_000);
    expect(seen[0]).toEqual([101_000 + BEAT_LATE_MS]);
    phase = 300;
    vi.advanceTimersByTime(2000);
    expect(seen[0].slice(1)).toEqual([102_000, 102_300, 103_300].map((t) => t + BEAT_LATE_MS));
    tickers.forEach((t) => t.stop());
    expect(vi.getTimerCount()).toBe(0);
  });
});
