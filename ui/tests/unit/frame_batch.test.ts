// Native events gathered once a frame: handed over together, in order, none
// lost, also when the page draws no frames.
import { afterEach, describe, expect, it, vi } from "vitest";
import { frameBatch } from "../../src/stores/frame_batch";

describe("the frame batch", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A page's frames by hand: `frame()` draws one.
  function frames() {
    let waiting = new Map<number, FrameRequestCallback>();
    let next = 1;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (waiting.set(next, cb), next++));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => waiting.delete(id));
    return () => {
      const due = waiting;
      waiting = new Map();
      due.forEach((cb) => cb(0));
    };
  }

  it("hands over what came before a frame once, in order, then starts again", () => {
    vi.useFakeTimers();
    const frame = frames();
    const batches: number[][] = [];
    const batch = frameBatch<number>((items) => batches.push(items));
    [1, 2, 3].forEach((i) => batch.add(i));
    expect(batches).toEqual([]);
    frame();
    batch.add(4);
    frame();
    frame();
    vi.advanceTimersByTime(1000);
    expect(batches).toEqual([[1, 2, 3], [4]]);
  });

  it("hands over within its time when no frame comes (a hidden page), and once", () => {
    vi.useFakeTimers();
    const frame = frames();
    const batches: string[][] = [];
    const batch = frameBatch<string>((items) => batches.push(items), 100);
    batch.add("a");
    vi.advanceTimersByTime(99);
    batch.add("b");
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1);
    frame();
    expect(batches).toEqual([["a", "b"]]);
  });

  it("without frames, hands over once per its time whatever the frames", () => {
    vi.useFakeTimers();
    const frame = frames();
    const batches: number[][] = [];
    const batch = frameBatch<number>((items) => batches.push(items), 500, false);
    batch.add(1);
    frame();
    batch.add(2);
    vi.advanceTimersByTime(499);
    expect(batches).toEqual([]);
    vi.advanceTimersByTime(1);
    batch.add(3);
    vi.advanceTimersByTime(500);
    expect(batches).toEqual([[1, 2], [3]]);
  });

  it("hands over at once when flushed or disposed, and drops what is cleared", () => {
    vi.useFakeTimers();
    frames();
    const batches: number[][] = [];
    const batch = frameBatch<number>((items) => batches.push(items));
    batch.add(1);
    batch.flush();
    batch.add(2);
    batch.clear();
    batch.add(3);
    batch.dispose();
    batch.add(4);
    vi.advanceTimersByTime(1000);
    expect(batches).toEqual([[1], [3], [4]]);
  });

  it("with a spacing, hands over at most once per spacing, in the first frame after it", () => {
    vi.useFakeTimers();
    const frame = frames();
    const batches: number[][] = [];
    const batch = frameBatch<number>((items) => batches.push(items), 100, true, 250);
    // Nothing handed over yet: the first goes in the next frame.
    batch.add(1);
    frame();
    // Within the spacing: no frame takes it before the spacing has passed.
    vi.advanceTimersByTime(50);
    batch.add(2);
    frame();
    vi.advanceTimersByTime(150);
    batch.add(3);
    frame();
    expect(batches).toEqual([[1]]);
    vi.advanceTimersByTime(50);
    frame();
    expect(batches).toEqual([[1], [2, 3]]);
    // After a quiet spell longer than the spacing, at once again; a flush
    // (a state set by an answer) does not wait.
    vi.advanceTimersByTime(1000);
    batch.add(4);
    frame();
    batch.add(5);
    batch.flush();
    // A page without frames still gets them within the spacing and its time.
    batch.add(6);
    vi.advanceTimersByTime(349);
    expect(batches).toEqual([[1], [2, 3], [4], [5]]);
    vi.advanceTimersByTime(1);
    expect(batches).toEqual([[1], [2, 3], [4], [5], [6]]);
  });
});
