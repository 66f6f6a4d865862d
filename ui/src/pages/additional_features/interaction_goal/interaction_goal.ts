// The interaction goal's records: three targets (gift senders, likes, new
// followers) with their display settings, the counts the native side keeps,
// and the number rules of the goal cards.
import { clampInt } from "../kit/panel_kit";

export const GOAL_KINDS = ["gift", "like", "follow"] as const;
export type GoalKind = (typeof GOAL_KINDS)[number];
export const TARGET_MAX = 999_999_999;
export const GOAL_TEXT_MAX = 20;
const DEFAULT_TARGETS: Record<GoalKind, number> = { gift: 20, like: 10_000, follow: 20 };

export interface Goal {
  enabled: boolean;
  target: number;
  text: string;
}
export interface GoalConfig {
  direction: "vertical" | "horizontal";
  opacity: number;
  continue_counting: boolean;
  goals: Record<GoalKind, Goal>;
}

/// At most `max` UTF-16 units, never cutting a character in two.
export function cutUnits(text: string, max: number): string {
  let out = "";
  for (const ch of text) {
    if (out.length + ch.length > max) break;
    out += ch;
  }
  return out;
}

const floorTarget = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(TARGET_MAX, Math.max(1, Math.floor(value))) : fallback;

export function normalizeGoalConfig(raw: Record<string, unknown>): GoalConfig {
  const goals = (raw.goals && typeof raw.goals === "object" ? raw.goals : {}) as Record<string, unknown>;
  const read = (kind: GoalKind): Goal => {
    const g = (goals[kind] && typeof goals[kind] === "object" ? goals[kind] : {}) as Record<string, unknown>;
    return {
      enabled: g.enabled == null ? true : g.enabled !== false,
      target: floorTarget(g.target, DEFAULT_TARGETS[kind]),
      text: cutUnits(typeof g.text === "string" ? g.text.trim() : "", GOAL_TEXT_MAX),
    };
  };
  const continued = raw.continue_counting ?? raw.continueCounting;
  return {
    direction: raw.direction === "horizontal" ? "horizontal" : "vertical",
    opacity: clampInt(raw.opacity, 0, 100, 100),
    continue_counting: continued !== false,
    goals: { gift: read("gift"), like: read("like"), follow: read("follow") },
  };
}

/// The body a write sends.
export const goalBody = (config: GoalConfig) => ({
  direction: config.direction,
  opacity: config.opacity,
  continueCounting: config.continue_counting,
  goals: config.goals,
});

export interface GoalState {
  status: 0 | 1 | 2;
  current: Record<GoalKind, number>;
  restoring: boolean;
}
export function readGoalState(raw: unknown): GoalState | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const goals = (r.goals && typeof r.goals === "object" ? r.goals : {}) as Record<string, { current?: unknown }>;
  const current = (kind: GoalKind) => {
    const n = goals[kind]?.current;
    return typeof n === "number" && Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  };
  return {
    status: r.status === 1 || r.status === 2 ? r.status : 0,
    current: { gift: current("gift"), like: current("like"), follow: current("follow") },
    restoring: r.restore_state === "restoring",
  };
}

/// A typed current value: null restores the shown one; without
/// continue-counting a value past both the target and the present count is
/// lowered to the larger of the two.
export function readCurrentEntry(text: string, target: number, present: number, continueCounting: boolean): number | null {
  const trimmed = text.trim();
  if (!trimmed || !/^\d+(\.\d+)?$/.test(trimmed)) return null;
  let value = Math.min(TARGET_MAX, Math.floor(Number(trimmed)));
  if (!continueCounting && target > 0 && value > target && value > present) value = Math.max(target, present);
  return value;
}

/// Like numbers from 1000 on: two decimals and K, M or B, trailing zeros dropped.
export function likeNumber(n: number): string {
  const units: [number, string][] = [
    [1_000_000_000, "B"],
    [1_000_000, "M"],
    [1_000, "K"],
  ];
  for (const [size, unit] of units) {
    if (n >= size) return `${Math.floor((n * 100) / size) / 100}${unit}`;
  }
  return String(n);
}

/// The fill of a goal's track, 0..100.
export const goalFill = (current: number, target: number) => (target > 0 ? Math.min(100, Math.max(0, (current / target) * 100)) : 0);
