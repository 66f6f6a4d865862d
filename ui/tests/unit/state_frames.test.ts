// A change that comes without a state waits for the next state's frame
// while states come, at most STATE_JOIN_MS, and goes on at once otherwise.
import { afterEach, describe, expect, it, vi } from "vitest";
import { nextStateFrame, stateTaken, STATE_BUSY_MS, STATE_JOIN_MS } from "../../src/stores/state_frames";

describe("the next state's frame", () => {
  afterEach(() => vi.useRealTimers());

  // When each of the waits asked at `asks` settled, with states taken at
  // `states` (every case takes one first, so no earlier case's counts).
  async function settled(states: number[], asks: number[], until: number) {
    vi.useFakeTimers({ now: 100_000 });
    const at: number[] = [];
    const steps = [...states.map((t) => ({ t, state: true })), ...asks.map((t) => ({ t, state: false }))].sort((a, b) => a.t - b.t);
    for (const step of steps) {
      await vi.advanceTimersByTimeAsync(step.t - Date.now());
      if (step.state) stateTaken();
      else void nextStateFrame().then(() => at.push(Date.now()));
    }
    await vi.advanceTimersByTimeAsync(until - Date.now());
    return at;
  }

  it.each([
    ["goes on with the next state taken", [100_000, 100_150], [100_060], [100_150]],
    ["goes on by itself when no state comes in time", [100_000], [100_060], [100_060 + STATE_JOIN_MS]],
    ["goes on at once when no state came for a second", [100_000], [100_000 + STATE_BUSY_MS], [100_000 + STATE_BUSY_MS]],
    ["lets every change waiting go with one state", [100_000, 100_090], [100_020, 100_050], [100_090, 100_090]],
  ])("%s", async (_, states, asks, expected) => {
    expect(await settled(states, asks, 102_000)).toEqual(expected);
  });
});
