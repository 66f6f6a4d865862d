// The bodies a round posts to the vendor, by mode: the round record that
// ends it and the context that starts it, read off the runtime's snapshot.
// The deck posts them as its rounds run; a configuration page posts the end
// body when deleting a preset ends its open session.
import type { FreeRoundRecord, RuntimeSnapshot } from "../../bridge/runtime_snapshot";
import type { MultiPkConfig, PanelConfig, PkConfig, SoloConfig, Stored, StoredModeConfig } from "../../domain/mode_configs";
import type { Mode } from "../../domain/session";
import { stickerRoundRecord } from "./sticker_round";
import { multiPkWinners, pkWinnerOf } from "./round_winners";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function anchorName(snapshot: RuntimeSnapshot | null, id: string | null | undefined): string {
  if (!id) return "";
  const anchor = (snapshot?.anchors ?? []).find((a) => String(a?.id) === String(id));
  return anchor?.name ?? "";
}

function endedRecord(snapshot: RuntimeSnapshot | null): FreeRoundRecord | null {
  const record = snapshot?.free?.roundRecords?.[0];
  if (snapshot?.roundStatus === "ended" && record && Number(record.roundNumber) === Number(snapshot.currentRound)) return record;
  return null;
}

function participants(snapshot: RuntimeSnapshot | null, record: FreeRoundRecord | null) {
  const votes = record
    ? { commentVotes: record.commentVotes, likeVotes: record.likeVotes }
    : snapshot?.free?.interactiveVote ?? null;
  if (!votes || typeof votes !== "object") return undefined;
  const id = record?.anchorId ?? snapshot?.activeAnchorId ?? null;
  if (!id) return undefined;
  // Older engines sent the votes per anchor as a map.
  const pick = (map: unknown) => (map && typeof map === "object" ? num((map as Record<string, unknown>)[id]) : num(map));
  return [
    { anchorId: id, anchorName: record?.anchorName ?? anchorName(snapshot, id), commentVotes: pick(votes.commentVotes), likeVotes: pick(votes.likeVotes) },
  ];
}

/// The body of end-current for a mode, from the mode's part of the preset's
/// configuration (or a record holding it under the mode's key).
export function roundRecordOf(mode: Mode, snapshot: RuntimeSnapshot | null, config: StoredModeConfig | PanelConfig = {}): Record<string, unknown> {
  const keyed = config as PanelConfig;
  if (mode === "sticker") return stickerRoundRecord(snapshot, keyed?.sticker ?? config ?? {});
  if (mode === "pk") return pkRoundRecordOf(snapshot, config as Stored<PkConfig>);
  if (mode === "multi_pk") return multiPkRoundRecordOf(snapshot, config as Stored<MultiPkConfig>);
  const record = endedRecord(snapshot);
  const id = record?.anchorId ?? snapshot?.activeAnchorId ?? null;
  const name = record?.anchorName ?? anchorName(snapshot, id);
  const people = participants(snapshot, record);
  if (mode === "solo") {
    const solo: Stored<SoloConfig> = keyed?.solo ?? (config as Stored<SoloConfig>) ?? {};
    const stage = snapshot?.solo?.subMode === "stage" || solo.subMode === "stage";
    const score = record ? num(record.score) : num(snapshot?.free?.currentRoundScore);
    const detail: Record<string, unknown> = {
      anchorId: id,
      anchorName: name,
      subMode: stage ? "stage" : "free",
      lv1Score: stage ? num(solo.stage?.level1Score) : 0,
      lv2Score: stage ? num(solo.stage?.level2Score) : num(solo.free?.level2Score),
      lv3Score: stage ? num(solo.stage?.level3Score) : num(solo.free?.level3Score),
      giftScore: score,
      phaseAtEnd: record?.phaseAtEnd ?? snapshot?.solo?.phase ?? null,
    };
    if (people) detail.participants = people;
    return { anchorId: id, anchorName: name, gameMode: "solo", detailJson: JSON.stringify(detail) };
  }
  const enabled = record ? Boolean(record.targetScoreEnabled) : Boolean(snapshot?.free?.targetScoreEnabled);
  const target = record ? num(record.targetScore) : num(snapshot?.free?.targetScore);
  const giftScore = record ? num(record.score) : num(snapshot?.free?.currentRoundScore);
  const votes = people ? people.reduce((s, p) => s + p.commentVotes + p.likeVotes, 0) : 0;
  const detail: Record<string, unknown> = {
    anchorId: id,
    anchorName: name,
    targetScoreEnabled: enabled,
    targetScore: target,
    giftScore,
    progressAtEnd: record ? record.progressAtEnd ?? snapshot?.progress ?? null : snapshot?.progress ?? null,
    targetReached: enabled && target > 0 ? giftScore + votes >= target : true,
  };
  if (people) detail.participants = people;
  return { anchorId: id, anchorName: name, gameMode: "free", detailJson: JSON.stringify(detail) };
}

/// The body of start-current for a mode (multi-PK and sticker send none).
export function roundContextOf(mode: Mode, snapshot: RuntimeSnapshot | null): Record<string, unknown> | undefined {
  if (mode === "multi_pk" || mode === "sticker") return undefined;
  if (mode === "pk") {
    const defender = snapshot?.pk?.defenderIds?.[0] ?? null;
    const attacker = snapshot?.pk?.attackerIds?.[0] ?? null;
    return {
      anchorId: defender,
      anchorName: anchorName(snapshot, defender) || snapshot?.pk?.defenderAnchorName || "",
      gameMode: "pk",
      attackerAnchorId: attacker,
      attackerAnchorName: anchorName(snapshot, attacker) || snapshot?.pk?.attackerAnchorName || "",
    };
  }
  const id = snapshot?.activeAnchorId ?? null;
  return { anchorId: id, anchorName: anchorName(snapshot, id), gameMode: mode };
}

// The round's ended record of a PK part, when the snapshot holds it.
function endedOf<T extends { roundNumber: number }>(snapshot: RuntimeSnapshot | null, records: T[] | undefined): T | null {
  const record = records?.[0];
  return snapshot?.roundStatus === "ended" && record && Number(record.roundNumber) === Number(snapshot.currentRound) ? record : null;
}

// A round the host ends is posted before the runtime settles it: its
// winner is then the one the scores and the advantage rule give.
function pkRoundRecordOf(snapshot: RuntimeSnapshot | null, config: Stored<PkConfig>): Record<string, unknown> {
  const pk = snapshot?.pk;
  const record = endedOf(snapshot, pk?.roundRecords);
  const defender = record ? record.defenderAnchorId : pk?.defenderIds?.[0] ?? null;
  const attacker = record ? record.attackerAnchorId : pk?.attackerIds?.[0] ?? null;
  const defenderName = record?.defenderAnchorName || anchorName(snapshot, defender);
  const attackerName = record?.attackerAnchorName || anchorName(snapshot, attacker);
  const defenderScore = record ? num(record.defenderScore) : num(pk?.defenderScore);
  const attackerScore = record ? num(record.attackerScore) : num(pk?.attackerScore);
  const winner = record?.winner ?? pk?.winner ?? (pk ? pkWinnerOf(defenderScore, attackerScore, config?.advantage) : null);
  const method = record?.scoringMethod;
  const live = snapshot?.roundStatus === "running" || snapshot?.roundStatus === "paused";
  const streak = record?.defenderWinStreakAtStart ?? (live ? pk?.defenderWinStreak : undefined);
  const detail: Record<string, unknown> = {
    defenderAnchorId: defender,
    defenderAnchorName: defenderName,
    attackerAnchorId: attacker,
    attackerAnchorName: attackerName,
    defenderTargetGifts: pk?.defenderTargetGifts ?? [],
    attackerTargetGifts: pk?.attackerTargetGifts ?? [],
    defenderGiftScore: defenderScore,
    attackerGiftScore: attackerScore,
    winnerAnchorId: winner === "defender" ? defender : winner === "attacker" ? attacker : null,
  };
  if (method === "split" || method === "defender") detail.scoringMethod = method;
  if (streak !== undefined) detail.defenderWinStreakAtStart = streak;
  return {
    anchorId: defender,
    anchorName: defenderName,
    attackerAnchorId: attacker,
    attackerAnchorName: attackerName,
    defenderScore,
    attackerScore,
    gameMode: "pk",
    detailJson: JSON.stringify(detail),
  };
}

function multiPkRoundRecordOf(snapshot: RuntimeSnapshot | null, config: Stored<MultiPkConfig>): Record<string, unknown> {
  const part = snapshot?.multiPk;
  const record = endedOf(snapshot, part?.roundRecords);
  const positions = record ? record.positions : part?.positions ?? [];
  const participants = positions
    .filter((p) => p.anchorId)
    .map((p) => ({
      anchorId: p.anchorId,
      anchorName: anchorName(snapshot, p.anchorId) || p.label,
      giftScore: num(record ? p.score : (p as { roundScore?: number }).roundScore),
    }));
  const configured = Math.floor(Number(config?.winnerCount));
  const winnerCount = Math.max(1, num(record?.winnerCount) || (configured >= 1 ? configured : 1));
  // A live round's winners are the ones its scores give, as the runtime settles them.
  const winners = record
    ? record.winnerAnchorIds
    : multiPkWinners(participants.map((p) => ({ anchorId: String(p.anchorId), score: p.giftScore })), winnerCount);
  const detail: Record<string, unknown> = { participants };
  if (winners?.length) detail.winnerAnchorIds = winners;
  detail.winnerCount = winnerCount;
  return { gameMode: "multi_pk", detailJson: JSON.stringify(detail) };
}
