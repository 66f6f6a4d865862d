// Small pieces the mode panels share.
import { onScopeDispose, ref } from "vue";

export interface PanelAnchor {
  id: string;
  name: string;
  avatar: string | null;
}

/// The preset's anchors, each completed from the account's anchor of the same id.
export function mergedAnchors(preset: any, accountAnchors: any[]): PanelAnchor[] {
  const list: any[] = Array.isArray(preset?.anchors) ? preset.anchors : [];
  return list
    .map((a) => {
      const id = String(a?.id ?? a?.anchorId ?? "");
      const own = accountAnchors.find((x) => String(x?.id) === id) ?? {};
      const avatar = a?.avatar ?? a?.avatarUrl ?? own.avatar ?? own.avatarUrl ?? null;
      return { id, name: a?.name ?? own.name ?? "", avatar: typeof avatar === "string" && /^https?:/i.test(avatar) ? avatar : null };
    })
    .filter((a) => a.id !== "");
}

/// Seconds left in the round: from the clock's end while it runs, else its stored countdown.
export function remainingSeconds(snapshot: any, nowMs: number, durationSeconds: number): number {
  const clock = snapshot?.roundClock;
  if (clock && typeof clock.endsAt === "number" && snapshot?.roundStatus === "running")
    return Math.max(0, (clock.endsAt - nowMs) / 1000);
  if (clock && typeof clock.remainingSeconds === "number") return Math.max(0, clock.remainingSeconds);
  if (typeof snapshot?.countdown === "number") return Math.max(0, snapshot.countdown);
  return durationSeconds;
}

/// The wall clock, refreshed every `ms` while the scope lives.
export function useTicker(ms: number) {
  const now = ref(Date.now());
  const id = setInterval(() => (now.value = Date.now()), ms);
  onScopeDispose(() => clearInterval(id));
  return now;
}
