// The clocks the page shows change once a second: the deck's countdown, the
// status bar's time collected. On timers of their own they change at
// instants of their own, and the window draws a frame for each (painted in
// software where there is no GPU, every frame costs). On one beat they tick
// at the same instants, from one timer, so what changes together is drawn in
// one frame. The beat's second is that of the running round's clock (its
// `endsAt`), so the countdown turns as its second passes, not up to a tick
// later; without a running round it is the wall clock's second.
//
// While the runtime's states come (the container takes one at most every
// `STATE_SPACING_MS`, `state_frames.ts`), a tick waits for the next state's
// frame and turns in it: the clocks change in a frame the page draws anyway
// instead of one of their own, at most `STATE_JOIN_MS` after their instant,
// no longer than a state may wait to be taken. With no state coming they
// turn on their instant.
import { onScopeDispose, ref, type Ref } from "vue";
import { useAppStore } from "./app";
import { onStateTaken, STATE_BUSY_MS, STATE_JOIN_MS } from "./state_frames";

export interface BeatTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const realTimers: BeatTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

/// How long after its instant a tick comes: a clock read then has turned.
export const BEAT_LATE_MS = 2;

export interface ClockBeat {
  /// The wall clock, refreshed at the instants `phase + k × periodMs`
  /// (`periodMs` divides 1000); `stop` takes the ticker off the beat.
  ticker(periodMs: number): { now: Ref<number>; stop(): void };
  /// A state is being taken for the frame being made: a tick waiting for
  /// it turns now, in the same frame.
  joined(): void;
}

interface Ticker {
  period: number;
  now: Ref<number>;
  next: number;
}

/// A beat whose instants fall on `phase()` modulo each ticker's period.
export function clockBeat(phase: () => number, timers: BeatTimers = realTimers): ClockBeat {
  const tickers = new Set<Ticker>();
  let timer: unknown = null;
  // The next instant a ticker is due at, and whether its timer waits for
  // a state past it.
  let due = Infinity;
  let waits = false;
  let lastState = -Infinity;
  // The first instant of the ticker's grid after `t`.
  const nextAfter = (t: number, period: number) => {
    const offset = (((t - phase()) % period) + period) % period;
    return t - offset + period;
  };
  // While states come, the timer is only the latest a tick turns: the
  // state that comes after its instant turns it first.
  function arm(t: number) {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    if (tickers.size === 0) return;
    waits = due - lastState < STATE_BUSY_MS;
    timer = timers.setTimeout(turn, Math.max(0, due - t) + BEAT_LATE_MS + (waits ? STATE_JOIN_MS : 0));
  }
  function schedule() {
    const t = timers.now();
    due = Infinity;
    for (const k of tickers) {
      k.next = nextAfter(t, k.period);
      due = Math.min(due, k.next);
    }
    arm(t);
  }
  function turn() {
    const t = timers.now();
    for (const k of tickers) if (k.next <= t) k.now.value = t;
    schedule();
  }
  // A ticker that comes or goes after a tick's instant: the tick turns
  // first, so that the grid taken again skips none of it.
  const changed = () => (timers.now() >= due ? turn() : schedule());
  return {
    ticker(periodMs) {
      const k: Ticker = { period: periodMs, now: ref(timers.now()), next: Infinity };
      tickers.add(k);
      changed();
      return {
        now: k.now,
        stop() {
          if (tickers.delete(k)) changed();
        },
      };
    },
    joined() {
      const t = timers.now();
      lastState = t;
      if (t >= due) turn();
      else if (!waits) arm(t);
    },
  };
}

let pageBeat: ClockBeat | null = null;

/// The wall clock on the page's one beat, refreshed every `periodMs` while
/// the calling scope lives.
export function useBeat(periodMs: number): Ref<number> {
  if (!pageBeat) {
    const store = useAppStore();
    pageBeat = clockBeat(() => {
      const snapshot = store.runtimeSnapshot;
      const endsAt = snapshot?.roundClock?.endsAt;
      return snapshot?.roundStatus === "running" && typeof endsAt === "number" && Number.isFinite(endsAt) ? endsAt : 0;
    });
    // Every state the container takes is drawn in the frame it is taken
    // for; the beat lives as long as the page, not the first caller's scope.
    const beat = pageBeat;
    onStateTaken(() => beat.joined());
  }
  const { now, stop } = pageBeat.ticker(periodMs);
  onScopeDispose(stop);
  return now;
}
