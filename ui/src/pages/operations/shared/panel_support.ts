// Small pieces the mode panels share.
import { computed, ref, watch, type ComputedRef, type WatchSource } from "vue";
import type { RuntimeClockSnapshot } from "../../../bridge/runtime_snapshot";
import { useBeat } from "../../../stores/clock_beat";
import { activeTabToTab } from "../../../stores/tabs";
import { useAppStore } from "../../../stores/app";
import { mergedAnchors, type LibraryAnchor } from "../../../domain/preset_record";

export interface PanelAnchor {
  id: string;
  name: string;
  avatar: string | null;
}

/// The preset's anchors as a panel shows them: completed from the account's
/// (mergedAnchors), an avatar only when it is a web address, none without id.
export function panelAnchors(preset: unknown, accountAnchors: LibraryAnchor[]): PanelAnchor[] {
  return mergedAnchors(preset, accountAnchors)
    .map((a) => ({ id: a.id, name: a.name ?? "", avatar: typeof a.avatar === "string" && /^https?:/i.test(a.avatar) ? a.avatar : null }))
    .filter((a) => a.id !== "");
}

/// Seconds left in the round: from the clock's end while it runs, else its stored countdown.
export function remainingSeconds(
  snapshot: { roundClock?: RuntimeClockSnapshot | null; roundStatus?: string; countdown?: number } | null | undefined,
  nowMs: number, durationSeconds: number): number {
  const clock = snapshot?.roundClock;
  if (clock && typeof clock.endsAt === "number" && snapshot?.roundStatus === "running")
    return Math.max(0, (clock.endsAt - nowMs) / 1000);
  if (clock && typeof clock.remainingSeconds === "number") return Math.max(0, clock.remainingSeconds);
  if (typeof snapshot?.countdown === "number") return Math.max(0, snapshot.countdown);
  return durationSeconds;
}

/// Where a round's countdown sits at zero: "paused" when the round is
/// paused there (the free part says so itself when it knows, else the
/// countdown reads 0), "running" when it runs with nothing left, else none.
/// The auto-pause switch is locked at zero and, paused there, says the
/// next round pauses the same way.
export function countdownAtZero(
  snapshot: { roundClock?: RuntimeClockSnapshot | null; roundStatus?: string; countdown?: number; free?: { autoPausedAtZero?: boolean } | null } | null | undefined,
  nowMs: number): "paused" | "running" | null {
  const status = snapshot?.roundStatus;
  if (status !== "running" && status !== "paused") return null;
  const zero = remainingSeconds(snapshot, nowMs, Number.POSITIVE_INFINITY) <= 0;
  if (status === "paused") return (typeof snapshot?.free?.autoPausedAtZero === "boolean" ? snapshot.free.autoPausedAtZero : zero) ? "paused" : null;
  return zero ? "running" : null;
}

/// The wall clock, refreshed every `ms` while the scope lives, on the
/// page's one beat (the status bar's clock turns in the same frame), and at
/// once whenever `freshOn` changes (a panel passes its runtime state): a
/// countdown that reaches its next second as a state comes then moves in
/// the frame that draws the state, not in a frame of its own a moment later.
export function useTicker(ms: number, freshOn?: WatchSource<unknown>) {
  const now = useBeat(ms);
  if (freshOn) watch(freshOn, () => (now.value = Date.now()), { flush: "sync" });
  return now;
}

/// Whether the room counts score adjustments toward progress and round
/// results (the record spells the setting either way; off by default).
// Untyped: the vendor's room JSON, of which only the one flag is read.
export function adjustmentsAffectProgress(room: any): boolean {
  return Boolean(room?.ticketAdjustmentAffectsProgress ?? room?.ticket_adjustment_affects_progress);
}

type Status = "idle" | "running" | "paused" | "ended";
const STATUS_KEYS: Record<Status, string> = {
  running: "operationPanel.common.inProgress",
  paused: "operationPanel.common.paused",
  ended: "operationPanel.common.ended",
  idle: "operationPanel.common.notStarted",
};
/// The message key of the round pill's status.
export const roundStatusKey = (status: Status, prepared: boolean) => (prepared ? "operationPanel.common.standby" : STATUS_KEYS[status]);
/// The message key of the main button: pause while running, resume while paused, else start.
export const mainActionKey = (status: Status) =>
  status === "running" ? "operationPanel.common.pause" : status === "paused" ? "operationPanel.common.resume" : "operationPanel.common.start";

// Whether the window shows the page at all (not minimised or hidden), kept
// by one listener for every panel.
const pageVisible = ref(true);
let watchingVisibility = false;
function watchVisibility() {
  if (watchingVisibility || typeof document === "undefined") return;
  watchingVisibility = true;
  const look = () => (pageVisible.value = document.visibilityState !== "hidden");
  document.addEventListener("visibilitychange", look);
  look();
}

/// Whether the home page, and with it the deck, is the page shown in a
/// window that is itself shown. The deck stays mounted behind the other
/// pages and in a minimised window, so its rounds, their automatic end and
/// the score carry-over go on; what only serves the eye (its lists, the
/// loads that refresh them) waits until it is shown again.
export function useDeckShown(): ComputedRef<boolean> {
  const store = useAppStore();
  watchVisibility();
  return computed(() => pageVisible.value && activeTabToTab(store.activeTab) === "home");
}
