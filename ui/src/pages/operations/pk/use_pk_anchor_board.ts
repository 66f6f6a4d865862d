// The anchor leaderboard of the PK panel: each anchor's score (the
// runtime's, else the preset's) with its corrections, its rounds and points
// on either side, ranked by score, then wins, then the preset's order.
import { computed, type Ref } from "vue";
import type { RuntimePkRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import type { PanelPreset } from "../../../domain/preset_record";
import { pkAdjustmentTotals, pkSideStats, type PkAdjustedRound } from "./pk_roster";
import type { PkConfig, Stored } from "../../../domain/mode_configs";

export interface PkAnchorBoardOptions {
  preset: Readonly<Ref<PanelPreset | null>>;
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  pk: Readonly<Ref<NonNullable<RuntimeSnapshot["pk"]> | null>>;
  /// The preset's PK configuration (its scoring method).
  config: Readonly<Ref<Stored<PkConfig>>>;
  records: Readonly<Ref<RuntimePkRoundRecord[]>>;
  running: Readonly<Ref<boolean>>;
  currentRound: Readonly<Ref<number>>;
  anchorIds: Readonly<Ref<string[]>>;
  nameOf: (id: string | null | undefined) => string;
  /// The session's score corrections.
  adjustments: Readonly<Ref<Parameters<typeof pkAdjustmentTotals>[0]>>;
}

export function usePkAnchorBoard(options: PkAnchorBoardOptions) {
  const { preset, snap, pk, config, records, running, currentRound, anchorIds, nameOf, adjustments } = options;
  // The corrections by anchor: a "split" or "defender" round shares its two
  // sides' corrections by its rule (the running round by the configuration's).
  const adjustmentTotals = computed(() => {
    const rounds: PkAdjustedRound[] = records.value.map((r) => ({
      roundNumber: r.roundNumber, defenderId: r.defenderAnchorId, attackerId: r.attackerAnchorId, scoringMethod: r.scoringMethod,
    }));
    if (running.value && !rounds.some((r) => r.roundNumber === currentRound.value))
      rounds.push({ roundNumber: currentRound.value, defenderId: pk.value?.defenderIds?.[0] ?? null, attackerId: pk.value?.attackerIds?.[0] ?? null,
        scoringMethod: config.value.scoringMethod });
    return pkAdjustmentTotals(adjustments.value, rounds);
  });
  // An anchor's score: the runtime's, else the one the preset keeps.
  const presetScore = (id: string) =>
    Number(((preset.value?.anchors ?? []) as { id?: unknown; anchorId?: unknown; totalScore?: unknown }[]).find((a) => String(a?.id ?? a?.anchorId ?? "") === id)?.totalScore) || 0;
  // Each anchor's rounds and points on either side, the round being played included.
  const sideStats = computed(() =>
    pkSideStats(records.value, running.value ? { defenderId: pk.value?.defenderIds?.[0] ?? null, attackerId: pk.value?.attackerIds?.[0] ?? null,
      defenderScore: Number(pk.value?.defenderScore) || 0, attackerScore: Number(pk.value?.attackerScore) || 0 } : null),
  );
  const board = computed(() => {
    const rows = anchorIds.value.map((id, order) => {
      const live = snap.value?.anchors?.find((a) => String(a.id) === id);
      const stats = sideStats.value[id] ?? { defenderRounds: 0, defenderTotal: 0, attackerRounds: 0, attackerTotal: 0, wins: 0, rounds: 0 };
      const score = live ? Number(live.score) || 0 : presetScore(id);
      return { id, name: nameOf(id), score: score + (adjustmentTotals.value[id] ?? 0), ...stats, order };
    });
    rows.sort((a, b) => b.score - a.score || b.wins - a.wins || a.order - b.order);
    return rows.map((r, i) => ({ ...r, rank: i + 1, gap: i ? rows[i - 1].score - r.score : 0 }));
  });

  return board;
}
