// The clocks the page shows change once a second: the deck's countdown, the
// status bar's time collected. On timers of their own they change at
// instants of their own, and the window draws a frame for each (painted in
// software where there is no GPU, every frame costs). On one beat they tick
// at the same instants, from one timer, so what changes together is drawn in
// one frame. The beat's second is that of the running round's clock (its
// `endsAt`), so the countdown turns as its second passes, not up to a tick
// later; without a running round it is the wall clock's second.
import { onScopeDispose, ref, type Ref } from "vue";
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

export interface ClockBeat {
  /// The wall clock, refreshed at the instants `phase + k × periodMs`
  /// (`periodMs` divides 1000); `stop` takes the ticker off the beat.
  ticker(periodMs: number): { now: Ref<number>; stop(): void };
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
  function fire() {
    timer = null;
    const t = timers.now();
    for (const k of tickers) if (k.next <= t) k.now.value = t;
    schedule();
  }
  return {
    ticker(periodMs) {
      const k: Ticker = { period: periodMs, now: ref(timers.now()), next: Infinity };
      tickers.add(k);
      schedule();
      return {
        now: k.now,
        stop() {
          if (tickers.delete(k)) schedule();
        },
      };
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
  }
  const { now, stop } = pageBeat.ticker(periodMs);
  onScopeDispose(stop);
  return now;
}
