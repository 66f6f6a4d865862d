// The page's clocks on one beat: every ticker's ticks at the same instants
// (one frame for what changes together), on the round clock's second.
import { afterEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import { BEAT_LATE_MS, clockBeat } from "../../src/stores/clock_beat";
import { STATE_BUSY_MS as BEAT_BUSY_MS, STATE_JOIN_MS as BEAT_JOIN_MS } from "../../src/stores/state_frames";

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

  // While states come, a due tick turns with the next state (in the call
  // that takes it, so in that state's frame), or by itself once it waited
  // BEAT_JOIN_MS; states that stopped a second before its instant hold no
  // tick back.
  describe("joined to the states' frames", () => {
    const late = BEAT_LATE_MS;
    // Ticks of a second's ticker on the phase 0, from 100_000, with states
    // taken at the given instants; answers the instants it turned at.
    function ticks(states: number[], until: number, periods = [1000]) {
      vi.useFakeTimers({ now: 100_000 });
      const beat = clockBeat(() => 0);
      const seen = periods.map(() => [] as number[]);
      periods.forEach((p, i) => watch(beat.ticker(p).now, (now) => seen[i].push(now), { flush: "sync" }));
      for (const at of states) {
        vi.advanceTimersByTime(at - Date.now());
        beat.joined();
      }
      vi.advanceTimersByTime(until - Date.now());
      return seen;
    }

    it.each([
      ["turns with the state that comes after its instant", [100_950, 101_040], 101_500, [101_040]],
      ["turns by itself when no state comes within the wait", [100_950], 101_500, [101_000 + late + BEAT_JOIN_MS]],
      ["turns on its instant when no state came in the second before it", [101_000 - BEAT_BUSY_MS], 101_500, [101_000 + late]],
      ["is not pulled early by a state before its instant", [100_950, 100_990], 101_500, [101_000 + late + BEAT_JOIN_MS]],
      ["waits for each second's state in a steady stream", [100_900, 101_030, 101_900, 102_060], 102_500, [101_030, 102_060]],
    ])("%s", (_, states, until, expected) => {
      expect(ticks(states, until)[0]).toEqual(expected);
    });

    it("runs no timer of its own while states come", () => {
      vi.useRealTimers();
      vi.useFakeTimers({ now: 100_000 });
      let fired = 0;
      const beat = clockBeat(() => 0, {
        now: () => Date.now(),
        setTimeout: (fn, ms) => setTimeout(() => (fired++, fn()), ms),
        clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
      });
      const seen: number[] = [];
      watch(beat.ticker(1000).now, (now) => seen.push(now), { flush: "sync" });
      for (let at = 100_050; at <= 103_000; at += 80) {
        vi.advanceTimersByTime(at - Date.now());
        beat.joined();
      }
      expect(seen).toEqual([101_010, 102_050]);
      expect(fired).toBe(0);
    });

    it("turns every ticker due, and skips no tick when a ticker comes while one waits", () => {
      const [quarter, second] = ticks([100_950, 101_040], 101_200, [250, 1000]);
      expect(second).toEqual([101_040]);
      expect(quarter).toEqual([100_250 + late, 100_500 + late, 100_750 + late, 101_040]);

      vi.useRealTimers();
      vi.useFakeTimers({ now: 100_000 });
      const beat = clockBeat(() => 0);
      const first = beat.ticker(1000);
      const seen: number[] = [];
      watch(first.now, (now) => seen.push(now), { flush: "sync" });
      vi.advanceTimersByTime(900);
      beat.joined();
      vi.advanceTimersByTime(100 + late + 10);
      expect(seen).toEqual([]);
      beat.ticker(250);
      expect(seen).toEqual([101_000 + late + 10]);
      first.stop();
      expect(vi.getTimerCount()).toBe(1);
    });
  });
});
