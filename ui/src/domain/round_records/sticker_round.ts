// The body that ends a sticker round on the vendor's side: the round's
// active anchors in leaderboard order with their scores and exclusive
// gifts, and the configuration's gameplay gifts with their counts.
import type { RuntimeSnapshot, StickerGiftDetail } from "../../bridge/runtime_snapshot";

type Obj = Record<string, unknown>;

export function stickerRoundRecord(snapshot: RuntimeSnapshot | null, config: Obj): Record<string, unknown> {
  const part = snapshot?.sticker;
  const record = part?.roundRecords?.[0];
  const ended = snapshot?.roundStatus === "ended" && record && Number(record.roundNumber) === Number(snapshot?.currentRound) ? record : null;
  const board = ended ? ended.anchorLeaderboard : part?.currentRoundAnchorLeaderboard ?? [];
  const active = new Set(ended?.activeAnchorIds ?? part?.activeAnchorIds ?? board.map((e) => e.id));
  const slots = (part?.pages ?? []).flatMap((p) => p.slots);
  const participants = board
    .filter((e) => active.has(e.id))
    .map((e) => {
      const slot = slots.find((s) => s.sourceType === "anchor_exclusive" && s.anchorId === e.id);
      return {
        anchorId: e.id,
        anchorName: e.name,
        giftScore: e.giftScore,
        commentVotes: e.commentVotes,
        likeVotes: e.likeVotes,
        exclusiveGiftId: slot?.giftId ?? null,
        exclusiveGiftIcon: slot?.giftIcon ?? null,
        exclusiveGiftQuantity: e.exclusiveGiftQuantity,
      };
    });
  const counts = ended ? ended.gameplayGiftQuantities : part?.currentRoundGameplayGiftQuantities;
  const details: StickerGiftDetail[] = ended ? ended.giftDetails : part?.currentRoundGiftDetails ?? [];
  const gifts = (Array.isArray(config.gameplayGifts) ? config.gameplayGifts : []) as Obj[];
  const gameplayGifts = gifts.map((g) => {
    const id = String(g?.giftId ?? "");
    const counted = counts?.[id];
    const quantity =
      typeof counted === "number"
        ? counted
        : details.filter((d) => d.sourceType === "gameplay" && (d.gameplayGiftId ?? d.giftId) === id).reduce((s, d) => s + d.displayQuantity, 0);
    return { giftId: id, giftIcon: typeof g?.giftIcon === "string" ? g.giftIcon : null, quantity };
  });
  return { gameMode: "sticker", detailJson: JSON.stringify({ participants, gameplayGifts }) };
}
