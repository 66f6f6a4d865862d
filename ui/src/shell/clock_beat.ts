// The clocks the page shows change once a second: the deck's countdown, the
// status bar's time collected. On timers of their own they change at
// instants of their own, and the window draws a frame for each (painted in
// software where there is no GPU, every frame costs). On one beat they tick
// at the same instants, from one timer, so what changes together is drawn in
// one frame. The beat's second is that of the running round's clock (its
// `endsAt`), so the countdown turns as its second passes, not up to a tick
// later; without a running round it is the wall clock's second.
//
// While the runtime's states come (a busy room draws one every 100-200 ms),
// a tick waits a moment for the next state's frame and turns in it: the
// clocks change in a frame the page draws anyway instead of one of their
// own, at most `BEAT_JOIN_MS` after their instant (no longer than the
// container may hold a state before it draws it). With no state coming they
// turn on their instant.
import { effectScope, onScopeDispose, ref, watch, type Ref } from "vue";
import { useAppStore } from "../stores/app";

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
/// How long a tick due while states come waits for the next state.
export const BEAT_JOIN_MS = 100;
/// States count as coming while the last one came within this long.
export const BEAT_BUSY_MS = 1000;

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
  let lastState = -Infinity;
  // A tick is due and waits for a state's frame.
  let waiting = false;
  // The first instant of the ticker's grid after `t`.
  const nextAfter = (t: number, period: number) => {
    const offset = (((t - phase()) % period) + period) % period;
    return t - offset + period;
  };
  function schedule() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    if (tickers.size === 0) return;
    const t = timers.now();
    let due = Infinity;
    for (const k of tickers) {
      k.next = nextAfter(t, k.period);
      due = Math.min(due, k.next);
    }
    timer = timers.setTimeout(fire, due - t + BEAT_LATE_MS);
  }
  function turn() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    waiting = false;
    const t = timers.now();
    for (const k of tickers) if (k.next <= t) k.now.value = t;
    schedule();
  }
  function fire() {
    timer = null;
    if (!waiting && timers.now() - lastState < BEAT_BUSY_MS) {
      waiting = true;
      timer = timers.setTimeout(turn, BEAT_JOIN_MS);
      return;
    }
    turn();
  }
  // A ticker that comes or goes while a tick waits: the waiting tick turns
  // first, so that the grid taken again skips none of it.
  const changed = () => (waiting ? turn() : schedule());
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
      lastState = timers.now();
      if (waiting) turn();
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
    effectScope(true).run(() => watch(() => store.runtimeSnapshot, () => beat.joined(), { flush: "sync" }));
  }
  const { now, stop } = pageBeat.ticker(periodMs);
  onScopeDispose(stop);
  return now;
}
